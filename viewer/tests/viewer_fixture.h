// The whole viewer on the simulated camera, for the GUI suites: each test runs it in a fresh
// working directory (where it reads and writes its parameter file) on a freshly powered camera.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "panel/control_panel.h"
#include "shell/gui_bridge.h"
#include "shell/live_window.h"
#include "shell/viewer_app.h"
#include "shell/viewer_state.h"
#include "usb/sim_camera.h"
#include "viewer_settings/parameter_file.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::halvex::testing {

namespace fs = std::filesystem;
using korvel::sim::Bus;

// Sanitizer builds run the pipeline several times slower, and CI runs suites side by side on
// two cores: every bound on waiting for the viewer stretches by this much there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kTimeScale = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr int kTimeScale = 4;
#else
inline constexpr int kTimeScale = 1;
#endif
#else
inline constexpr int kTimeScale = 1;
#endif

// Dispatches the user-interface thread's events until `condition` holds or `ms` (times the
// sanitizer scale) pass.
inline bool WaitUntil(const std::function<bool()>& condition, int ms = 5000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) * kTimeScale;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool CaptionShowsRates() {
    LiveWindow* live = Live();
    if (!live) return false;
    const QString title = live->windowTitle();
    return title.startsWith("Live ") && title.contains('/');
}

// The two figures of a "Live a/b" caption.
inline std::pair<double, double> CaptionRates() {
    const QString figures = Live()->windowTitle().mid(5);
    const QStringList parts = figures.split('/');
    return {parts.value(0).toDouble(), parts.value(1).toDouble()};
}

// Each test runs the viewer in a fresh working directory, where it reads and writes its
// parameter file, on a freshly powered simulated camera.
class ViewerRun : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("halvex_run_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
        setenv("KORVEL_SIMULATE", "1", 1);
        Bus::Instance().Reset();
        ResetViewerSettings(ViewerSettingsRecord());
        // No human answers a box here: the shell's own messages are recorded.
        shell_messages_.clear();
        SetShellMessageHandler([this](QMessageBox::Icon, const QString&, const QString& text) {
            shell_messages_.push_back(text);
        });
    }
    void TearDown() override {
        SetParameterFileReadFaultForTesting(0);
        if (running_) Stop();
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }
    // Starts the viewer; the panel's message boxes and choosers are recorded (no human answers
    // them here), which is in place before any event runs.
    void Start() {
        StartViewer();
        running_ = true;
        panel_messages_.clear();
        if (ControlPanel* panel = Panel()) {
            PanelPlatform platform;
            platform.show_message = [this](QWidget*, QMessageBox::Icon, const QString&,
                                           const QString& text) {
                panel_messages_.push_back(text);
            };
            platform.pause = [](std::chrono::milliseconds) {};
            panel->SetPlatform(platform);
        }
    }
    // Closes the control panel as its close box does, then shuts down.
    void Stop() {
        ASSERT_NE(Panel(), nullptr);
        Panel()->close();
        exit_code_ = ShutDownViewer();
        running_ = false;
    }
    static bool PictureShown() {
        GuiBridge* bridge = GuiBridge::Instance();
        return bridge && bridge->PictureSlot().HasPicture();
    }

    fs::path folder_;
    fs::path previous_;
    bool running_ = false;
    int exit_code_ = -1;                   // ShutDownViewer's result
    std::vector<QString> shell_messages_;  // the shell's message boxes, in order
    std::vector<QString> panel_messages_;  // the control panel's, in order
};

}  // namespace korvel::halvex::testing
