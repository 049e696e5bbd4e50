// The device control panel, dialog 103 "Device Control Panel": the register console. Single
// registers of the image processor (device 1, "KX-3") and of the banked resolution
// transformation unit (device 4) are read and written by hand, and register scripts run from it
// one line per tick of its script timer, their output appended to its output box.
//
// The control panel owns it: it creates the panel on its command 1035 (at most one at a time,
// kept in a QPointer), shows it, and close()s it when it closes itself. The panel is modeless and
// deletes itself when closed, which stops its script timer and abandons a running script (its
// file is closed). Everything here runs on the user-interface thread.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>

#include "close_box_dialog.h"

class QTimer;

namespace Ui {
class DeviceControlPanel;
}

namespace korvel::halvex {

class DeviceControlPanel : public CloseBoxDialog {
    Q_OBJECT

  public:
    // Builds the panel with `owner` (the control panel) as its owner window, bank 0 selected,
    // empty boxes, and the script interpreter reset to idle and bound to this panel.
    explicit DeviceControlPanel(QWidget* owner);
    ~DeviceControlPanel() override;

    // Starts the register script at `path`, as "Load script" does with the file its chooser
    // returns: ScriptOpen's result (kScriptOpened, then the script timer runs; kScriptBusy while
    // a script runs, nothing changes; kScriptOpenFailed when the file cannot be opened).
    std::int32_t RunScript(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // One register unit: its boxes, device number, and whether register 0 selects the bank of
    // its other registers.
    struct RegisterUnit {
        int address_box;
        int data_box;
        std::uint32_t device;
        bool banked;
    };

    void FitToFont();
    void ConnectControls();
    void ReadRegister(const RegisterUnit& unit);
    void WriteRegister(const RegisterUnit& unit);
    void SelectBank();
    void LoadScript();
    void ScriptTick();
    void AppendOutputText(std::string_view text);
    // Shows "Communication Error" and waits for OK. False when the panel was closed meanwhile
    // (the control panel may close it from a nested event): the caller must not touch it.
    bool ShowCommunicationError();

    std::unique_ptr<Ui::DeviceControlPanel> ui_;
    QTimer* script_timer_ = nullptr;
};

}  // namespace korvel::halvex
