/*
 * Connects the control panel's requests to Qt's dialogs and a plain sleep. Each dialog returns
 * only once the user has answered, so the panel gets the answer as a plain return value. The two
 * file choosers share one helper and differ in accept mode and suggested name.
 */
#include "panel/panel_platform.h"

#include <QFileDialog>
#include <thread>

namespace korvel::halvex {

namespace {

void ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                    const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Must precede exec(), which would otherwise pick the modality itself; a window-modal box
    // blocks just its parent's chain of windows.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

// Both parameter file choosers: Qt's dialog, no starting folder (the working directory), the
// first filter selected, and a typed name taken as typed.
QString ChooseParameterFile(QWidget* parent, const QString& caption, const QStringList& filters,
                            QFileDialog::AcceptMode mode, const QString& initialName) {
    QFileDialog dialog(parent, caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    // Saving needs AnyFile, since ExistingFile would refuse a name not yet on disk.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QString());
    if (!initialName.isEmpty()) dialog.selectFile(initialName);
    // Cancelling yields a null string, for which isEmpty() is true.
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace

PanelPlatform DesktopPanelPlatform() {
    PanelPlatform platform;
    platform.show_message = ShowMessageBox;
    platform.choose_file_to_load = [](QWidget* parent, const QString& caption,
                                      const QStringList& filters) {
        return ChooseParameterFile(parent, caption, filters, QFileDialog::AcceptOpen, {});
    };
    platform.choose_file_to_save = [](QWidget* parent, const QString& caption,
                                      const QStringList& filters, const QString& initialName) {
        return ChooseParameterFile(parent, caption, filters, QFileDialog::AcceptSave, initialName);
    };
    platform.choose_folder = [](QWidget* parent, const QString& caption, const QString& start) {
        // Passing options replaces the default argument, ShowDirsOnly, so that flag is repeated
        // here.
        return QFileDialog::getExistingDirectory(
            parent, caption, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    };
    platform.pause = [](std::chrono::milliseconds duration) {
        // Clicks made during the sleep stay queued and arrive afterwards.
        std::this_thread::sleep_for(duration);
    };
    return platform;
}

}  // namespace korvel::halvex
