// The control panel on the simulated camera, with recording stand-ins for the rest of the viewer
// and for the desktop's message boxes, choosers and pause.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control_id.h"
#include "panel/control_panel.h"
#include "panel/panel_ids.h"
#include "panel/panel_platform.h"
#include "sim_fixture.h"

namespace korvel::halvex::testing {

using korvel::testing::Bus;

class RecordingHost : public PanelHost {
  public:
    void StopDisplayThread() override { Note("StopDisplayThread"); }
    void RestartDisplayThread() override { Note("RestartDisplayThread"); }
    void StartRecordingThread() override {
        recording = true;
        Note("StartRecordingThread");
    }
    void StopRecordingThread() override {
        recording = false;
        Note("StopRecordingThread");
    }
    bool RecordingAlive() const override { return recording; }
    void PostCloseLiveWindow() override { Note("PostCloseLiveWindow"); }
    void ShootStills(bool continuous) override {
        Note(continuous ? "ShootStills(true)" : "ShootStills(false)");
    }
    void StopStills() override { Note("StopStills"); }

    std::vector<std::string> calls;
    bool recording = false;
    // Runs inside every call, after it was noted: a test looks around or acts meanwhile, as
    // the real waits let other events run.
    std::function<void(const std::string& call)> during;

  private:
    void Note(const std::string& call) {
        calls.push_back(call);
        if (during) during(call);
    }
};

// Vendor requests of the library's register access.
inline constexpr uint8_t kDeviceRead = 24;
inline constexpr uint8_t kDeviceWrite = 25;
// The apply request every image processor setter sends after its register.
inline constexpr std::pair<int, int> kApply{2, 13};

// (device, address) of every register write the camera received, apply requests left out.
inline std::vector<std::pair<int, int>> RegisterWrites() {
    std::vector<std::pair<int, int>> writes;
    for (const auto& r : Bus().Log()) {
        const std::pair<int, int> target{r.wValue, r.wIndex};
        if (r.bRequest == kDeviceWrite && target != kApply) writes.push_back(target);
    }
    return writes;
}

// The first byte of every write to one register.
inline std::vector<int> BytesWrittenTo(int device, int address) {
    std::vector<int> bytes;
    for (const auto& r : Bus().Log()) {
        if (r.bRequest == kDeviceWrite && r.wValue == device && r.wIndex == address &&
            !r.data.empty()) {
            bytes.push_back(r.data[0]);
        }
    }
    return bytes;
}

struct ShownMessage {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    bool operator==(const ShownMessage&) const = default;
};

struct ChooserCall {
    QString caption;
    QStringList filters;
    QString start;  // the folder chooser's starting folder, the save chooser's initial name
    bool operator==(const ChooserCall&) const = default;
};

inline void PrintTo(const ShownMessage& m, std::ostream* os) {
    *os << "{icon " << m.icon << ", \"" << m.title.toStdString() << "\", \"" << m.text.toStdString()
        << "\"}";
}
inline void PrintTo(const ChooserCall& c, std::ostream* os) {
    *os << "{\"" << c.caption.toStdString() << "\", [" << c.filters.join(", ").toStdString()
        << "], \"" << c.start.toStdString() << "\"}";
}

class ControlPanelTest : public korvel::testing::SimulatedCamera {
  protected:
    void TearDown() override {
        panel_.reset();
        SimulatedCamera::TearDown();
    }

    // Builds the panel and waits until its start-up synchronisation has ended.
    ControlPanel& Open() {
        panel_ = std::make_unique<ControlPanel>(host_, settings_);
        panel_->SetPlatform(RecordingPlatform());
        EXPECT_TRUE(WaitForCameraSync()) << "the start-up synchronisation did not end";
        return *panel_;
    }

    // Dispatches events until the panel's start-up synchronisation has ended, at most `ms`.
    bool WaitForCameraSync(int ms = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (panel_->CameraSyncRunning()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Message boxes are recorded; every chooser answers `choice` (empty: cancelled); a pause
    // returns at once, noting whether the wait cursor was up.
    PanelPlatform RecordingPlatform() {
        PanelPlatform platform;
        platform.show_message = [this](QWidget*, QMessageBox::Icon icon, const QString& title,
                                       const QString& text) {
            messages_.push_back({icon, title, text});
        };
        platform.choose_file_to_load = [this](QWidget*, const QString& caption,
                                              const QStringList& filters) {
            load_choosers_.push_back({caption, filters, {}});
            return choice_;
        };
        platform.choose_file_to_save = [this](QWidget*, const QString& caption,
                                              const QStringList& filters, const QString& name) {
            save_choosers_.push_back({caption, filters, name});
            return choice_;
        };
        platform.choose_folder = [this](QWidget*, const QString& caption, const QString& start) {
            folder_choosers_.push_back({caption, {}, start});
            return choice_;
        };
        platform.pause = [this](std::chrono::milliseconds duration) {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            pauses_.emplace_back(duration.count(), cursor && cursor->shape() == Qt::WaitCursor);
        };
        return platform;
    }

    template <typename Widget>
    Widget* Control(int control_id) {
        Widget* widget = FindControl<Widget>(panel_.get(), control_id);
        EXPECT_NE(widget, nullptr) << "control " << control_id;
        return widget;
    }
    QComboBox* Combo(int control_id) { return Control<QComboBox>(control_id); }
    QSlider* Slider(int control_id) { return Control<QSlider>(control_id); }
    QLineEdit* Box(int control_id) { return Control<QLineEdit>(control_id); }
    QPushButton* Button(int control_id) { return Control<QPushButton>(control_id); }

    void TypeAndEnter(int boxId, const QString& text) {
        QLineEdit* box = Box(boxId);
        box->setText(text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    // The user picks an item in a list: it is selected, then confirmed.
    void Choose(int control_id, const QString& text) {
        QComboBox* combo = Combo(control_id);
        ASSERT_NE(combo, nullptr);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString() << " in " << control_id;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    RecordingHost host_;
    ViewerSettings settings_;
    std::unique_ptr<ControlPanel> panel_;
    std::vector<ShownMessage> messages_;
    std::vector<ChooserCall> load_choosers_;
    std::vector<ChooserCall> save_choosers_;
    std::vector<ChooserCall> folder_choosers_;
    QString choice_;
    std::vector<std::pair<long long, bool>> pauses_;  // milliseconds, wait cursor up
};

}  // namespace korvel::halvex::testing
