// The viewer's process: start-up, the control panel's run, shut-down.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace korvel::halvex {

class ControlPanel;
class LiveWindow;

// The whole program: makes the QApplication, starts up, runs the control panel until it
// closes, shuts down. Returns the process's exit code (0).
int RunHalvex(int argc, char** argv);

// Start-up up to the shown control panel, for RunHalvex and the GUI tests (which need a
// QApplication): reads the parameter file of the current directory, starts the library, makes
// the bitmaps and buffers, starts the link thread, shows the live window and the control panel.
void StartViewer();
// Runs the event loop until the control panel has ended.
void RunControlPanel();
// Shut-down once the control panel has ended, ending with the parameter file written. A file
// that was there at start but could not be read is left alone instead. Either way, settings not
// saved are reported on standard error and, when the user closed the window (not a signal), in
// a message box. Returns the exit code: 0, or 1 when the settings were not saved.
int ShutDownViewer();

// Shows the shell's own messages, which no window is left to own (the desktop's message box by
// default; tests record them).
using ShellMessageHandler =
    std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
void SetShellMessageHandler(ShellMessageHandler handler);

// The run's windows (user-interface thread; nullptr outside a run).
ControlPanel* Panel();
LiveWindow* Live();

}  // namespace korvel::halvex
