// What the control panel's commands ask of the desktop: message boxes, the file and folder
// choosers, and the pause after a sensor size change. The panel holds one of these; the
// desktop's own is the default, and tests put in their own so that no human has to answer.
// Every function is called on the user-interface thread and may run a nested event loop.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class QWidget;

namespace korvel::halvex {

struct PanelPlatform {
    // Shows `text` in a message box with an OK button, window-modal over `parent`, and returns
    // when it has been dismissed.
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text)>
        show_message;
    // Lets the user pick an existing file; the path, or an empty string when cancelled. The
    // first filter is selected.
    std::function<QString(QWidget* parent, const QString& caption, const QStringList& filters)>
        choose_file_to_load;
    // Lets the user name a file to write, starting with `initialName`; an existing file is
    // replaced only after confirmation. The path as chosen (no suffix is added), or empty.
    std::function<QString(QWidget* parent, const QString& caption, const QStringList& filters,
                          const QString& initialName)>
        choose_file_to_save;
    // Lets the user pick a folder, starting at `start`; its path, or empty when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& start)>
        choose_folder;
    // Blocks the user-interface thread for `duration` (no events are handled meanwhile).
    std::function<void(std::chrono::milliseconds duration)> pause;
};

// QMessageBox and QFileDialog (Qt's own dialogs, never the platform's: they behave the same
// everywhere and never change the working directory) and a plain sleep.
PanelPlatform DesktopPanelPlatform();

}  // namespace korvel::halvex
