// The control panel, dialog 101 "ZQ880 Control Panel": the viewer's main window. It shows the
// viewer settings in combo boxes and trackbars with value boxes and hands every change to the
// camera. Everything here runs on the user-interface thread.
//
// The shell runs it with show() and a QEventLoop that quits on finished(); the panel ends
// through its close box only (closeEvent), never through reject() or a key.
#pragma once

#include <QDialog>
#include <memory>

#include "panel/control_table.h"
#include "panel/panel_host.h"
#include "viewer_settings/viewer_settings.h"

class QComboBox;
class QLineEdit;
class QSlider;

namespace Ui {
class ControlPanel;
}

namespace halvex {

class ControlPanel : public QDialog {
    Q_OBJECT

  public:
    // Builds the panel and initialises it: gain labels, item lists, the synchronisation with
    // the camera by the priority setting, then shows the settings and sets the enabled states.
    ControlPanel(PanelHost& host, ViewerSettings& settings, QWidget* parent = nullptr);
    ~ControlPanel() override;

    // A command as a control sends it: the control id and its notification code (panel_ids.h).
    // UpdateEnables follows every command, whatever it did.
    void Command(int controlId, int notification);

    // Refills the control-table combo boxes and trackbar ranges: every row, or only the row of
    // `controlId` when it is not 0. Combo boxes are left without selection.
    void FillLists(int controlId = 0);
    // Puts every control-table setting into its trackbar (and value box) or combo box.
    void ShowTableSettings();
    // ShowTableSettings, the three list-position combo boxes and the data folder box.
    void ShowAllSettings();
    // Takes a trackbar's position into its setting and the camera, and echoes it in its box.
    void ApplyTrackbar(int controlId);
    // Takes a value box's text into its trackbar, then as ApplyTrackbar.
    void ApplyValueBox(int valueBoxId);
    // Enables and disables the controls whose use depends on the AE, AGC and white balance
    // modes and on a running one-push white balance.
    void UpdateEnables();

    const GainLabels& GainLabelTexts() const { return gainLabels_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  public slots:
    void reject() override;

  private:
    void FitToFont();
    void ConnectControls();
    void FillPositionLists();
    void WidenPopup(QComboBox* combo);
    void SelectPosition(int controlId, std::int32_t position);
    QString PositionText(const ControlRow& row, int position) const;
    void SetEnabled(int controlId, bool enabled);

    QComboBox* Combo(int controlId);
    QSlider* Slider(int controlId);
    QLineEdit* Box(int controlId);

    PanelHost& host_;
    ViewerSettings& settings_;
    std::unique_ptr<Ui::ControlPanel> ui_;
    GainLabels gainLabels_;
    // 1 from an accepted one-push white balance start until its result has been read.
    bool onePushBusy_ = false;
    bool closing_ = false;
};

}  // namespace halvex
