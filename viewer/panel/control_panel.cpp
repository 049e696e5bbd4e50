#include "panel/control_panel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>

#include "camera_sync/camera_sync.h"
#include "console/device_control_panel.h"
#include "control_id.h"
#include "dialog_fit.h"
#include "panel/panel_ids.h"
#include "panel/value_text.h"
#include "ui_control_panel.h"
#include "unfocused_wheel.h"

namespace korvel::halvex {

namespace id = panel_id;

ControlPanel::ControlPanel(PanelHost& host, ViewerSettings& settings, QWidget* parent)
    : CloseBoxDialog(parent),
      host_(host),
      settings_(settings),
      ui_(std::make_unique<Ui::ControlPanel>()),
      platform_(DesktopPanelPlatform()) {
    ui_->setupUi(this);
    // A popup with caption, system menu and minimise box; no help button, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ConnectControls();
    AddDeviceControlPanelAction();
    ExplainDeviceControlPanel();
    one_push_timer_ = new QTimer(this);
    one_push_timer_->setInterval(std::chrono::milliseconds(100));
    connect(one_push_timer_, &QTimer::timeout, this, [this] { PollOnePushWhiteBalance(); });

    gain_labels_ = BuildGainLabels();
    FillLists();
    FillPositionLists();
    FitToFont();  // to the lists' items and the value boxes' texts (the gain labels among them)
    ShowAllSettings();
    UpdateEnables();
    StartCameraSync();
}

ControlPanel::~ControlPanel() {
    sync_stop_.store(true);
    if (sync_thread_.joinable()) sync_thread_.join();
    if (sync_cursor_) QGuiApplication::restoreOverrideCursor();
    // Deleting a focused value box sends it a focus-out; that must not reach a half-gone panel.
    for (QLineEdit* box : findChildren<QLineEdit*>()) box->removeEventFilter(this);
}

// Labels and combo boxes fit as in every dialog; each button and value box fits all the texts
// it can show.
void ControlPanel::FitToFont() {
    FitLabelsAndCombos(this);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        QStringList texts = {button->text()};
        if (ControlIdOf(button) == id::kMovie) texts << QStringLiteral("Stop");  // while recording
        FitTexts(button, texts);
    }
    for (const ControlRow& row : ControlTable()) {
        QLineEdit* box = row.IsTrackbar() ? Box(row.value_box_id) : nullptr;
        if (!box) continue;
        QStringList texts;
        for (int position = row.minimum; position <= row.maximum; ++position) {
            texts << PositionText(row, position);
        }
        FitTexts(box, texts);
    }
}

void ControlPanel::ConnectControls() {
    for (QWidget* control : findChildren<QWidget*>()) {
        const int control_id = ControlIdOf(control);
        if (control_id == 0) continue;
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // Only a confirmed selection is a command; filling and showing select silently.
            connect(combo, &QComboBox::activated, this,
                    [this, control_id] { Command(control_id, id::kNotifySelectionEndOk); });
            IgnoreWheelUnlessFocused(combo);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            // clicked, not toggled: Movie's state changes by code must not issue a command.
            connect(button, &QPushButton::clicked, this,
                    [this, control_id] { Command(control_id, id::kNotifyClicked); });
        } else if (auto* slider = qobject_cast<QSlider*>(control)) {
            // Like the platform's trackbar, Up and PageUp (and the wheel forward) lower the value.
            slider->setInvertedControls(true);
            slider->setSingleStep(1);
            // Every step of the thumb goes to the camera, and the final position once more when
            // the drag ends. At actionTriggered the new position is in sliderPosition() only.
            connect(slider, &QSlider::actionTriggered, this,
                    [this, control_id] { ApplyTrackbar(control_id); });
            connect(slider, &QSlider::sliderReleased, this,
                    [this, control_id] { ApplyTrackbar(control_id); });
            IgnoreWheelUnlessFocused(slider);
        } else if (auto* box = qobject_cast<QLineEdit*>(control);
                   box && id::IsValueBox(control_id)) {
            // Enter applies the box; losing the focus does too, as a command (eventFilter).
            // Not editingFinished: it skips an unchanged box and fires twice.
            connect(box, &QLineEdit::returnPressed, this,
                    [this, control_id] { ApplyValueBox(control_id); });
            box->installEventFilter(this);
        }
    }
}

// The layout has no control for the device control panel, so its way in is spelt out: the
// context menu's entry shows its shortcut, and the panel's background (where the right-click
// opens that menu) says both as a tool tip.
void ControlPanel::ExplainDeviceControlPanel() {
    for (QAction* action : actions()) {
        if (action->shortcut().isEmpty()) continue;
        action->setShortcutVisibleInContextMenu(true);  // some desktops hide shortcuts there
        QString name = action->text();
        name.remove(QStringLiteral("..."));
        setToolTip(QStringLiteral("%1 (camera registers and register scripts): press %2, or "
                                  "right-click here")
                       .arg(name, action->shortcut().toString(QKeySequence::NativeText)));
    }
}

QComboBox* ControlPanel::Combo(int control_id) {
    return FindControl<QComboBox>(this, control_id);
}
QSlider* ControlPanel::Slider(int control_id) {
    return FindControl<QSlider>(this, control_id);
}
QLineEdit* ControlPanel::Box(int control_id) {
    return FindControl<QLineEdit>(this, control_id);
}
QPushButton* ControlPanel::Button(int control_id) {
    return FindControl<QPushButton>(this, control_id);
}

void ControlPanel::FillLists(int control_id) {
    for (const ControlRow& row : ControlTable()) {
        if (control_id != 0 && row.control_id != control_id) continue;
        if (row.IsTrackbar()) {
            if (QSlider* slider = Slider(row.control_id)) {
                slider->setRange(row.minimum, row.maximum);
                // The platform trackbar's page: a fifth of the range.
                slider->setPageStep(std::max(1, (row.maximum - row.minimum) / 5));
            }
            continue;
        }
        QComboBox* combo = Combo(row.control_id);
        if (!combo) continue;
        combo->clear();
        for (const ListItem& item : row.items) {
            combo->addItem(QString::fromLatin1(item.text), item.value);
        }
        if (row.control_id == id::kShutterSpeed &&
            settings_.sensor_size_code.load() == kShortShutterSensorSize) {
            for (int i = 0; i < kShortShutterDropped; ++i) combo->removeItem(0);
        }
        combo->setCurrentIndex(-1);
        WidenPopup(combo);
    }
}

// A 60-unit box cuts its longer items ("Center photometric"); its open list shows them whole.
void ControlPanel::WidenPopup(QComboBox* combo) {
    QAbstractItemView* view = combo->view();
    const int scrollBar = combo->count() > combo->maxVisibleItems()
                              ? view->style()->pixelMetric(QStyle::PM_ScrollBarExtent)
                              : 0;
    view->setMinimumWidth(view->sizeHintForColumn(0) +
                          2 * view->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + scrollBar);
}

void ControlPanel::FillPositionLists() {
    if (QComboBox* combo = Combo(id::kStillCount)) {
        for (const std::string& text : StillCountTexts())
            combo->addItem(QString::fromLocal8Bit(text));
    }
    if (QComboBox* combo = Combo(id::kStillInterval)) {
        for (const std::string& text : StillIntervalTexts()) {
            combo->addItem(QString::fromLocal8Bit(text));
        }
    }
    if (QComboBox* combo = Combo(id::kImageQuality)) {
        for (const char* text : kImageQualityTexts) combo->addItem(QString::fromLatin1(text));
    }
}

QString ControlPanel::PositionText(const ControlRow& row, int position) const {
    if (row.control_id == id::kGain) {
        // The trackbar's range is the label table's, so its position always names a label.
        if (position < 0 || position >= kGainIndexCount) return {};
        return QString::fromLocal8Bit(gain_labels_[position]);
    }
    return QString::fromLocal8Bit(NumberText(position));
}

void ControlPanel::ShowTableSettings() {
    for (const ControlRow& row : ControlTable()) {
        const std::int32_t value = (settings_.*row.setting).load();
        if (row.IsTrackbar()) {
            QSlider* slider = Slider(row.control_id);
            if (!slider) continue;
            slider->setValue(value);  // clamped into the range; sends nothing
            if (QLineEdit* box = Box(row.value_box_id)) {
                box->setText(PositionText(row, slider->value()));
            }
            continue;
        }
        QComboBox* combo = Combo(row.control_id);
        if (!combo) continue;
        // A value on no item leaves the selection as it was. The shortened shutter list holds
        // fewer items than its row.
        const int positions = std::min(static_cast<int>(row.items.size()), combo->count());
        for (int position = 0; position < positions; ++position) {
            if (combo->itemData(position).toInt() == value) {
                combo->setCurrentIndex(position);
                break;
            }
        }
    }
}

void ControlPanel::SelectPosition(int control_id, std::int32_t position) {
    QComboBox* combo = Combo(control_id);
    if (!combo) return;
    combo->setCurrentIndex(position >= 0 && position < combo->count() ? position : -1);
}

void ControlPanel::ShowAllSettings() {
    ShowTableSettings();
    SelectPosition(id::kStillCount, settings_.still_count_index.load());
    SelectPosition(id::kStillInterval, settings_.still_interval_index.load());
    SelectPosition(id::kImageQuality, settings_.image_quality.load());
    if (QLineEdit* folder = Box(id::kDataFolder)) {
        folder->setText(QString::fromLocal8Bit(settings_.data_folder.Get()));
    }
}

void ControlPanel::ApplyTrackbar(int control_id) {
    const ControlRow* row = FindRowByControl(control_id);
    if (!row || !row->IsTrackbar()) return;
    QSlider* slider = Slider(control_id);
    if (!slider) return;
    const int position = slider->sliderPosition();
    (settings_.*row->setting).store(position);
    row->sendToCamera(settings_);  // a failure leaves the camera at its old value, silently
    if (QLineEdit* box = Box(row->value_box_id)) box->setText(PositionText(*row, position));
}

void ControlPanel::ApplyValueBox(int value_box_id) {
    const ControlRow* row = FindRowByValueBox(value_box_id);
    if (!row) return;
    QSlider* slider = Slider(row->control_id);
    QLineEdit* box = Box(value_box_id);
    if (!slider || !box) return;
    const QByteArray text = box->text().toLocal8Bit();
    const std::string_view bytes(text.constData(), static_cast<std::size_t>(text.size()));
    if (row->control_id == id::kGain) {
        // A text that is no label leaves the trackbar, so the current gain goes out again and
        // its label comes back.
        if (const std::optional<int> index = FindGainLabel(gain_labels_, bytes)) {
            slider->setValue(*index);
        }
    } else {
        slider->setValue(ParseValueBoxNumber(bytes));  // clamped into the range
    }
    ApplyTrackbar(row->control_id);
}

void ControlPanel::SetEnabled(int control_id, bool enabled) {
    if (QWidget* control = FindControl(this, control_id)) control->setEnabled(enabled);
}

void ControlPanel::UpdateEnables() {
    if (!busy_disabled_.empty()) return;  // the end of the wait puts every control right
    const bool manualWb = settings_.white_balance_mode.load() == 0;
    const bool aeOff = settings_.ae_mode.load() == 0;
    const bool agcOff = settings_.agc_mode.load() == 0;
    SetEnabled(id::kRed, manualWb && !one_push_busy_);
    SetEnabled(id::kBlue, manualWb && !one_push_busy_);
    SetEnabled(id::kWhiteBalance, !one_push_busy_);
    SetEnabled(id::kOnePushAuto, !one_push_busy_ && manualWb);
    SetEnabled(id::kGain, agcOff && aeOff);
    SetEnabled(id::kShutterSpeed, aeOff);
    SetEnabled(id::kAgc, aeOff);
    SetEnabled(id::kFlickerless, !aeOff);
    SetEnabled(id::kAeTarget, !aeOff || !agcOff);
    SetEnabled(id::kBlc, !aeOff || !agcOff);
}

bool ControlPanel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // A control without a tip of its own passes the request up to the panel. The panel's
        // tip belongs to its background, labels and frame: over a control it would pop up at
        // every pause of the mouse.
        const auto* help = static_cast<QHelpEvent*>(event);
        QWidget* under = childAt(help->pos());
        while (under && under->parentWidget() != this) under = under->parentWidget();
        if (under && !qobject_cast<QLabel*>(under) && !qobject_cast<QGroupBox*>(under)) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
    }
    return CloseBoxDialog::event(event);
}

bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        // A context menu borrows the focus for a moment; the box is not being left.
        const auto* focus = static_cast<QFocusEvent*>(event);
        const int control_id = ControlIdOf(watched);
        if (focus->reason() != Qt::PopupFocusReason && id::IsValueBox(control_id)) {
            Command(control_id, id::kNotifyKillFocus);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ControlPanel::closeEvent(QCloseEvent* event) {
    event->accept();
    // Stopping a recording keeps events flowing, so the close box can be pressed again meanwhile;
    // the panel closes once.
    if (closing_) return;
    closing_ = true;
    // The library ends after the panel: no call of the synchronisation may still run then.
    EndCameraSync();
    // A capture under way ends after its picture in hand, once this event has been handled.
    if (capturing_) host_.StopStills();
    // The panel's timer ends with it, as a window's timers end with the window.
    one_push_timer_->stop();
    if (host_.RecordingAlive()) host_.StopRecordingThread();
    host_.PostCloseLiveWindow();
    if (device_control_panel_) device_control_panel_->close();
    done(0);
}

// The camera's answers may take seconds each: the worker makes the library calls on a copy of
// the settings, and the user-interface thread, which alone touches widgets and the panel's
// settings, takes the result when the worker's queued end arrives.
void ControlPanel::StartCameraSync() {
    sync_settings_ = std::make_unique<ViewerSettings>();
    sync_settings_->priority.store(settings_.priority.load());
    CopyCameraSettings(settings_, *sync_settings_);
    SetControlsBusy(true);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    sync_cursor_ = true;
    sync_thread_ = std::thread([this] {
        sync_outcome_ =
            SyncWithCameraReporting(*sync_settings_, [this] { return sync_stop_.load(); });
        // Dropped by Qt if the panel is gone; the destructor joins this thread first. By name,
        // as the bridge's calls: nothing of this thread's making crosses with the call.
        QMetaObject::invokeMethod(this, "FinishCameraSync", Qt::QueuedConnection);
    });
}

void ControlPanel::FinishCameraSync() {
    if (!sync_thread_.joinable()) return;
    sync_thread_.join();
    if (sync_cursor_) QGuiApplication::restoreOverrideCursor();
    sync_cursor_ = false;
    if (closing_) return;
    if (settings_.priority.load() == kPriorityCamera && sync_outcome_.attempted) {
        CopyCameraSettings(*sync_settings_, settings_);
    }
    SetControlsBusy(false);
    ShowAllSettings();
    UpdateEnables();
    const CameraSyncOutcome& outcome = sync_outcome_;
    if (outcome.failed.empty() && !outcome.camera_lost) return;
    const bool reading = settings_.priority.load() == kPriorityCamera;
    QStringList names;
    for (const std::string& name : outcome.failed) names << QString::fromStdString(name);
    QString text;
    if (outcome.camera_lost) {
        text = reading ? QStringLiteral("The camera went away while its settings were read.\n")
                       : QStringLiteral("The camera went away while the settings were sent.\n");
    }
    if (!names.isEmpty()) {
        text += reading ? QStringLiteral("These settings could not be read from the camera: %1.\n")
                              .arg(names.join(QStringLiteral(", ")))
                        : QStringLiteral("These settings could not be sent to the camera: %1.\n")
                              .arg(names.join(QStringLiteral(", ")));
    }
    text += reading ? QStringLiteral("The panel shows the previous values where it has no reading.")
                    : QStringLiteral("The camera did not store the panel's settings.");
    ShowMessage(QMessageBox::Warning, QStringLiteral("Error"), text);
}

void ControlPanel::EndCameraSync() {
    if (!sync_thread_.joinable()) return;
    sync_stop_.store(true);
    // The worker's queued end wakes the dispatch; at most the call under way is waited for.
    while (sync_thread_.joinable()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The panel's own controls, not the panel: its close box must keep working meanwhile.
void ControlPanel::SetControlsBusy(bool busy, QWidget* keep) {
    if (busy) {
        busy_disabled_.clear();
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child == keep) continue;
            busy_disabled_.emplace_back(child, child->isEnabled());
            child->setEnabled(false);
        }
        return;
    }
    std::vector<std::pair<QPointer<QWidget>, bool>> disabled;
    disabled.swap(busy_disabled_);
    for (auto& [child, wasEnabled] : disabled) {
        if (child) child->setEnabled(wasEnabled);
    }
}

}  // namespace korvel::halvex
