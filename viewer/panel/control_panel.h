// The control panel, dialog 101 "ZQ880 Control Panel": the viewer's main window. It shows the
// viewer settings in combo boxes and trackbars with value boxes and hands every change to the
// camera. Everything here runs on the user-interface thread.
//
// The shell runs it with show() and a QEventLoop that quits on finished(); the panel ends
// through its close box only (closeEvent), never through reject() or a key.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "camera_sync/camera_sync.h"
#include "close_box_dialog.h"
#include "panel/control_table.h"
#include "panel/panel_host.h"
#include "panel/panel_platform.h"
#include "viewer_settings/viewer_settings.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace Ui {
class ControlPanel;
}

namespace korvel::halvex {

class DeviceControlPanel;

class ControlPanel : public CloseBoxDialog {
    Q_OBJECT

  public:
    // Builds the panel and initialises it: gain labels, item lists, the settings shown and the
    // enabled states set. The synchronisation with the camera by the priority setting then runs
    // on a worker thread, so that a slow camera holds no window: the panel's controls are
    // disabled and the wait cursor is up until it has ended and its values are shown.
    ControlPanel(PanelHost& host, ViewerSettings& settings, QWidget* parent = nullptr);
    ~ControlPanel() override;

    // A command as a control sends it: the control id and its notification code (panel_ids.h).
    // Combo boxes act on a confirmed selection only, buttons on any notification, value boxes
    // on losing the focus. UpdateEnables follows every command, whatever it did.
    void Command(int control_id, int notification);

    // A recording ended without the user (camera gone, disk full, no file): the "Movie" box
    // goes off and its handling runs as if the user had switched it off, then `why` is shown
    // in a message box, as the panel's other failures are. The shell calls it on the
    // user-interface thread.
    void RecordingEndedByItself(const QString& why);

    // Replaces the message boxes, choosers and pause the commands use (the desktop's by
    // default).
    void SetPlatform(PanelPlatform platform);

    // Refills the control-table combo boxes and trackbar ranges: every row, or only the row of
    // `control_id` when it is not 0. Combo boxes are left without selection.
    void FillLists(int control_id = 0);
    // Puts every control-table setting into its trackbar (and value box) or combo box.
    void ShowTableSettings();
    // ShowTableSettings, the three list-position combo boxes and the data folder box.
    void ShowAllSettings();
    // Takes a trackbar's position into its setting and the camera, and echoes it in its box.
    void ApplyTrackbar(int control_id);
    // Takes a value box's text into its trackbar, then as ApplyTrackbar.
    void ApplyValueBox(int value_box_id);
    // Enables and disables the controls whose use depends on the AE, AGC and white balance
    // modes and on a running one-push white balance.
    void UpdateEnables();

    const GainLabels& GainLabelTexts() const { return gain_labels_; }

    // The start-up synchronisation has not ended yet (its result not yet shown).
    bool CameraSyncRunning() const { return sync_thread_.joinable(); }

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FitToFont();
    void ConnectControls();
    void FillPositionLists();
    void WidenPopup(QComboBox* combo);
    void SelectPosition(int control_id, std::int32_t position);
    QString PositionText(const ControlRow& row, int position) const;
    void SetEnabled(int control_id, bool enabled);

    // The start-up synchronisation (the constructor starts it; its worker queues the end).
    void StartCameraSync();
    Q_INVOKABLE void FinishCameraSync();
    // Closing: asks the worker to stop after the call under way and waits for it, dispatching.
    void EndCameraSync();
    // Disables every control but `keep` while the panel waits for the camera, remembering their
    // states; false puts them back.
    void SetControlsBusy(bool busy, QWidget* keep = nullptr);

    // Commands (panel_commands.cpp).
    void AddDeviceControlPanelAction();
    void ExplainDeviceControlPanel();
    void ListSelection(int control_id);
    void ButtonCommand(int control_id);
    void ChangeSensorSize(std::int32_t code);
    void ToggleMovie();
    void StartMovie(QPushButton& movie);
    void StopMovie(QPushButton& movie);
    void ShootIfCameraPresent(bool continuous);
    void BrowseDataFolder();
    void StartOnePushWhiteBalance();
    void PollOnePushWhiteBalance();
    void OpenDeviceControlPanel();
    void LoadParameters();
    void SaveParameters();
    void RestartStreaming();
    void ReportCommunication(std::int32_t result);
    void ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text);

    QComboBox* Combo(int control_id);
    QSlider* Slider(int control_id);
    QLineEdit* Box(int control_id);
    QPushButton* Button(int control_id);

    PanelHost& host_;
    ViewerSettings& settings_;
    std::unique_ptr<Ui::ControlPanel> ui_;
    GainLabels gain_labels_;
    PanelPlatform platform_;
    // 1 from an accepted one-push white balance start until its result has been read.
    bool one_push_busy_ = false;
    // Polls the one-push result every 100 ms while one_push_busy_ is set.
    QTimer* one_push_timer_ = nullptr;
    // Created on the first request, deletes itself when closed.
    QPointer<DeviceControlPanel> device_control_panel_;
    bool closing_ = false;

    // The start-up synchronisation's worker works on its own copy of the settings; the user-
    // interface thread takes the result after joining it.
    std::thread sync_thread_;
    std::atomic<bool> sync_stop_{false};
    std::unique_ptr<ViewerSettings> sync_settings_;
    CameraSyncOutcome sync_outcome_;  // written by the worker before it ends
    // The controls disabled while the panel waits (the synchronisation, a capture), with their
    // states before; UpdateEnables leaves them alone meanwhile.
    std::vector<std::pair<QPointer<QWidget>, bool>> busy_disabled_;
    // A still capture runs (its waits dispatch events, so commands arrive meanwhile).
    bool capturing_ = false;
    bool sync_cursor_ = false;
};

}  // namespace korvel::halvex
