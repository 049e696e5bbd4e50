// The control panel's commands: what a list selection, a button, the one-push poll, the
// device control panel's shortcut and the end of a recording do. All on the user-interface
// thread, with synchronous library calls.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "camera_sync/camera_sync.h"
#include "console/device_control_panel.h"
#include "korvel_api.h"
#include "panel/control_panel.h"
#include "panel/panel_ids.h"
#include "viewer_settings/parameter_file.h"

namespace korvel::halvex {

namespace id = panel_id;

namespace {

// The system's texts.
const QString kInfoCaption = QStringLiteral("info");
const QString kErrorCaption = QStringLiteral("Error");
const QString kCommunicationError = QStringLiteral("Communication Error");
const QString kShutterSpeedChanged = QStringLiteral("Shutter speed was changed.");
const QString kParameterCaption = QStringLiteral("Parameter");
const QString kSaved = QStringLiteral("Saved.");
const QString kSaveFailed = QStringLiteral("Save failed.");
const QString kLoadFailed = QStringLiteral("Load failed.");
const QString kLoadCaption = QStringLiteral("Select filename to load.");
const QString kSaveCaption = QStringLiteral("Select filename to save.");
const QString kSaveInitialName = QStringLiteral("untitled.dat");
const QString kSelectDataFolder = QStringLiteral("Select data folder");
const QString kMovieText = QStringLiteral("Movie");
const QString kStopText = QStringLiteral("Stop");
const QString kDeviceControlPanelEntry = QStringLiteral("Device Control Panel...");
const QString kFolderTooLong = QStringLiteral(
    "The path of this folder is longer than the 259 bytes a parameter file can hold.\n"
    "The data folder was not changed.");

QStringList ParameterFileFilters() {
    // "*", not "*.*": names without a dot are files too.
    return {QStringLiteral("Parameter Files (*.dat)"), QStringLiteral("All Files (*)")};
}

// The camera settles at a new frame size before the panel takes input again.
constexpr auto kSensorSizeSettle = std::chrono::milliseconds(2000);

// The camera is there and answers: the status word reads and its not-connected bit is clear.
bool CameraPresent() {
    std::uint32_t status = 0;
    return Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

std::filesystem::path FileSystemPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool IsListControl(int control_id) {
    if (control_id == id::kStillCount || control_id == id::kStillInterval ||
        control_id == id::kImageQuality) {
        return true;
    }
    const ControlRow* row = FindRowByControl(control_id);
    return row && !row->IsTrackbar();
}

}  // namespace

void ControlPanel::SetPlatform(PanelPlatform platform) {
    platform_ = std::move(platform);
}

// The layout has no control for the device control panel: a shortcut and the panel's context
// menu open it.
void ControlPanel::AddDeviceControlPanelAction() {
    auto* action = new QAction(kDeviceControlPanelEntry, this);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this,
            [this] { Command(id::kDeviceControlPanel, id::kNotifyClicked); });
    addAction(action);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ControlPanel::Command(int control_id, int notification) {
    if (id::IsValueBox(control_id)) {
        if (notification == id::kNotifyKillFocus) ApplyValueBox(control_id);
    } else if (IsListControl(control_id)) {
        if (notification == id::kNotifySelectionEndOk) ListSelection(control_id);
    } else {
        ButtonCommand(control_id);
    }
    UpdateEnables();
}

void ControlPanel::RecordingEndedByItself(const QString& why) {
    // A call queued before the panel closed: closing has stopped the recording already.
    if (closing_) return;
    QPushButton* movie = Button(id::kMovie);
    if (!movie) return;
    movie->setChecked(false);  // no signal reaches Command: clicked only comes from the user
    Command(id::kMovie, id::kNotifyClicked);
    if (!why.isEmpty()) ShowMessage(QMessageBox::Warning, kErrorCaption, why);
}

// Every selection stores the new value before the camera hears of it: after a failure the
// panel shows and keeps the new value while the camera keeps its old one.
void ControlPanel::ListSelection(int control_id) {
    QComboBox* combo = Combo(control_id);
    if (!combo || combo->currentIndex() < 0) return;
    const int position = combo->currentIndex();
    const std::int32_t value = combo->currentData().toInt();
    switch (control_id) {
        case id::kSensorSize:
            ChangeSensorSize(value);
            break;
        case id::kDviResolution:
            settings_.dvi_resolution_code.store(value);
            ReportCommunication(Korvel_SetDVIResolution(value));
            break;
        case id::kStillCount:
            settings_.still_count_index.store(position);
            break;
        case id::kStillInterval:
            settings_.still_interval_index.store(position);
            break;
        case id::kShutterSpeed:
            settings_.shutter_speed_code.store(value);
            ReportCommunication(Korvel_SetShutterSpeed(value));
            break;
        case id::kImageQuality:
            settings_.image_quality.store(position);
            break;
        case id::kAe:
            settings_.ae_mode.store(value);
            // "OFF" leaves the exposure to the AGC setting: the camera takes it instead of an
            // AE mode 0.
            ReportCommunication(value != 0 ? Korvel_SetAE(value)
                                           : Korvel_SetAGC(settings_.agc_mode.load()));
            break;
        case id::kZoom:
            settings_.zoom_mode.store(value);
            // A recording keeps its stream; the display follows at the next restart.
            if (!host_.RecordingAlive()) RestartStreaming();
            break;
        case id::kZoomQuality:
            settings_.zoom_quality.store(value);  // the display thread takes it at its next frame
            break;
        case id::kAutoContrast:
            settings_.auto_contrast_mode.store(value);
            ReportCommunication(Korvel_SetAutoContrast(value));
            break;
        // The remaining selections fail silently.
        case id::kWhiteBalance:
            settings_.white_balance_mode.store(value);
            Korvel_SetAWB(value);
            break;
        case id::kMirror:
            settings_.mirror_mode.store(value);
            Korvel_SetMirror(value & 1, value & 2);
            break;
        case id::kFlickerless:
            settings_.flickerless_mode.store(value);
            Korvel_SetFlickerless(value);
            break;
        case id::kAgc:
            settings_.agc_mode.store(value);
            Korvel_SetAGC(value);
            break;
        case id::kPriority:
            settings_.priority.store(value);  // it decides at the next start only
            break;
        case id::kBlc:
            settings_.blc_mode.store(value);
            Korvel_SetBacklightingAdjustment(value);
            break;
        default:
            break;
    }
}

void ControlPanel::ButtonCommand(int control_id) {
    switch (control_id) {
        case id::kStill:
            // Also posted by the display thread when the camera holds stills, recording or not.
            ShootIfCameraPresent(false);
            break;
        case id::kContinuousShoot:
            ShootIfCameraPresent(true);
            break;
        case id::kMovie:
            ToggleMovie();
            break;
        case id::kBrowse:
            BrowseDataFolder();
            break;
        case id::kOnePushAuto:
            StartOnePushWhiteBalance();
            break;
        case id::kDeviceControlPanel:
            OpenDeviceControlPanel();
            break;
        case id::kAllRead:
            ReadStillCountAndAll(settings_);
            // Whatever was read before a failure is shown, and so is everything else.
            ShowAllSettings();
            break;
        case id::kAllWrite:
            // No message either way, and the controls stay as they are.
            WriteStillCountAndAll(settings_);
            break;
        case id::kLoad:
            LoadParameters();
            break;
        case id::kSave:
            SaveParameters();
            break;
        default:
            break;
    }
}

// The shutter list depends on the sensor size: keep the shutter speed if the new list has it,
// otherwise take the list's first speed and say so. Then the stream restarts at the new size,
// unless a movie is being recorded.
void ControlPanel::ChangeSensorSize(std::int32_t code) {
    settings_.sensor_size_code.store(code);
    QComboBox* shutter = Combo(id::kShutterSpeed);
    if (shutter) {
        std::optional<int> previous;
        if (shutter->currentIndex() >= 0) previous = shutter->currentData().toInt();
        FillLists(id::kShutterSpeed);
        const int kept = previous ? shutter->findData(*previous) : -1;
        if (kept >= 0) {
            shutter->setCurrentIndex(kept);
        } else if (shutter->count() > 0) {
            shutter->setCurrentIndex(0);
            const std::int32_t first = shutter->itemData(0).toInt();
            settings_.shutter_speed_code.store(first);
            Korvel_SetShutterSpeed(first);  // result not examined
            ShowMessage(QMessageBox::Information, kInfoCaption, kShutterSpeedChanged);
        }
    }
    if (host_.RecordingAlive()) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    RestartStreaming();
    if (platform_.pause) platform_.pause(kSensorSizeSettle);
    QGuiApplication::restoreOverrideCursor();
}

void ControlPanel::RestartStreaming() {
    host_.StopDisplayThread();
    Korvel_StopTrans();
    host_.RestartDisplayThread();  // streams at the current sensor size code
}

// A capture's waits take the window's events: meanwhile every control but the Continuous
// Shoot button, which reads "Stop" and ends a capture of several pictures, is disabled.
void ControlPanel::ShootIfCameraPresent(bool continuous) {
    if (capturing_) {
        if (continuous) host_.StopStills();
        return;
    }
    // A Still posted by the display thread while the start-up synchronisation still holds the
    // controls waits for the camera's next one.
    if (CameraSyncRunning() || !CameraPresent()) return;
    capturing_ = true;
    QPushButton* shoot = continuous ? Button(id::kContinuousShoot) : nullptr;
    const QString shootText = shoot ? shoot->text() : QString();
    SetControlsBusy(true, shoot);
    if (shoot) shoot->setText(kStopText);
    host_.ShootStills(continuous);
    if (shoot) shoot->setText(shootText);
    SetControlsBusy(false);
    capturing_ = false;
}

// The box has already changed its state when the command arrives.
void ControlPanel::ToggleMovie() {
    QPushButton* movie = Button(id::kMovie);
    if (!movie) return;
    if (movie->isChecked()) {
        StartMovie(*movie);
    } else {
        StopMovie(*movie);
    }
}

void ControlPanel::StartMovie(QPushButton& movie) {
    if (!CameraPresent()) {
        movie.setChecked(false);
        return;
    }
    movie.setText(kStopText);
    SetEnabled(id::kStill, false);
    SetEnabled(id::kContinuousShoot, false);
    // The recording takes its pictures from the display thread, so that must run first.
    RestartStreaming();
    // The waits above let other events run: the box may have been switched off (its handling
    // has run) or the panel closed meanwhile. A recording started now would outlive both.
    if (closing_ || !movie.isChecked()) return;
    host_.StartRecordingThread();
}

void ControlPanel::StopMovie(QPushButton& movie) {
    host_.StopRecordingThread();
    RestartStreaming();
    movie.setText(kMovieText);
    SetEnabled(id::kStill, true);
    SetEnabled(id::kContinuousShoot, true);
}

// The data folder goes into parameter files, whose field holds 259 bytes: a longer path is
// refused rather than cut, which would send captures to another folder than the one chosen.
void ControlPanel::BrowseDataFolder() {
    if (!platform_.choose_folder) return;
    const QString chosen = platform_.choose_folder(
        this, kSelectDataFolder, QString::fromLocal8Bit(settings_.data_folder.Get()));
    if (chosen.isEmpty()) return;  // cancelled, or an item without a file-system path
    const QByteArray path = QFile::encodeName(chosen);
    if (path.size() > static_cast<qsizetype>(kDataFolderMaxLength)) {
        ShowMessage(QMessageBox::Warning, kErrorCaption, kFolderTooLong);
        return;
    }
    settings_.data_folder.Set(
        std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
    if (QLineEdit* folder = Box(id::kDataFolder)) {
        folder->setText(QString::fromLocal8Bit(settings_.data_folder.Get()));
    }
}

void ControlPanel::StartOnePushWhiteBalance() {
    if (Korvel_Start1PushAWB() != 0) return;  // the panel stays as it was
    one_push_timer_->start();
    one_push_busy_ = true;
}

// No time-out and no cancel: the panel waits as long as the camera keeps working.
void ControlPanel::PollOnePushWhiteBalance() {
    std::int32_t red = 0;
    std::int32_t blue = 0;
    if (Korvel_Get1PushAWBResult(&red, &blue) != 0) return;  // still running, or failed
    settings_.red_level.store(red);
    settings_.blue_level.store(blue);
    ShowTableSettings();  // the camera's levels, not sent back
    one_push_busy_ = false;
    UpdateEnables();
    one_push_timer_->stop();
}

void ControlPanel::OpenDeviceControlPanel() {
    if (!device_control_panel_) device_control_panel_ = new DeviceControlPanel(this);
    device_control_panel_->show();
}

// Loading only replaces the settings: nothing goes to the camera, the stream keeps its size
// and the shutter list stays as it is until All Write or a restart.
void ControlPanel::LoadParameters() {
    if (!platform_.choose_file_to_load) return;
    const QString path = platform_.choose_file_to_load(this, kLoadCaption, ParameterFileFilters());
    if (path.isEmpty()) return;
    if (ReadParameterFile(FileSystemPath(path), settings_) != kParameterFileOk) {
        ShowMessage(QMessageBox::Warning, kErrorCaption, kLoadFailed);
        return;
    }
    ShowAllSettings();
}

void ControlPanel::SaveParameters() {
    if (!platform_.choose_file_to_save) return;
    const QString path =
        platform_.choose_file_to_save(this, kSaveCaption, ParameterFileFilters(), kSaveInitialName);
    if (path.isEmpty()) return;
    if (WriteParameterFile(FileSystemPath(path), settings_) == kParameterFileOk) {
        ShowMessage(QMessageBox::Information, kParameterCaption, kSaved);
    } else {
        ShowMessage(QMessageBox::Warning, kErrorCaption, kSaveFailed);
    }
}

void ControlPanel::ReportCommunication(std::int32_t result) {
    if (result != 0) ShowMessage(QMessageBox::NoIcon, kInfoCaption, kCommunicationError);
}

void ControlPanel::ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text) {
    if (platform_.show_message) platform_.show_message(this, icon, title, text);
}

}  // namespace korvel::halvex
