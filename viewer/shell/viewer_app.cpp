#include "shell/viewer_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "capture/still_capture.h"
#include "korvel_api.h"
#include "panel/control_panel.h"
#include "panel/panel_host.h"
#include "shell/gui_bridge.h"
#include "shell/live_window.h"
#include "shell/viewer_state.h"
#include "shell/worker_threads.h"
#include "viewer_settings/parameter_file.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::halvex {

namespace {

// The control panel's "Still" button: the display thread hands the panel its command when the
// camera holds still pictures.
constexpr int kStillButton = 1002;

// The panel's view of the shell.
class ShellPanelHost final : public PanelHost {
  public:
    void StopDisplayThread() override { korvel::halvex::StopDisplayThread(); }
    void RestartDisplayThread() override { korvel::halvex::RestartDisplayThread(); }
    void StartRecordingThread() override { korvel::halvex::StartRecordingThread(); }
    void StopRecordingThread() override { korvel::halvex::StopRecordingThread(); }
    bool RecordingAlive() const override { return State().recording.alive.load() == 1; }
    void ShootStills(bool continuous) override { korvel::halvex::ShootStills(continuous); }
    void StopStills() override { RequestStillCaptureStop(); }
    void PostCloseLiveWindow() override {
        if (LiveWindow* live = Live())
            QMetaObject::invokeMethod(live, "close", Qt::QueuedConnection);
    }
};

// What one run of the viewer owns on the user-interface thread.
struct ViewerRun {
    ShellPanelHost host;
    std::unique_ptr<GuiBridge> bridge;
    std::unique_ptr<LiveWindow> live;
    std::unique_ptr<ControlPanel> panel;
};

std::unique_ptr<ViewerRun>& Run() {
    static std::unique_ptr<ViewerRun> run;
    return run;
}

// The start-up read of the parameter file, which decides whether shut-down may write it.
std::int32_t g_startReadResult = kParameterFileMissing;
// The control panel was closed by SIGINT or SIGTERM: nobody is at the window to answer a box.
bool g_closedBySignal = false;

void ShowDesktopMessage(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.exec();
}

ShellMessageHandler& MessageHandler() {
    static ShellMessageHandler handler = ShowDesktopMessage;
    return handler;
}

// Reports settings that were not saved; returns the exit code.
int ReportUnsavedSettings(const std::string& text) {
    std::fprintf(stderr, "halvex: %s\n", text.c_str());
    if (!g_closedBySignal && MessageHandler()) {
        MessageHandler()(QMessageBox::Warning, QStringLiteral("Error"),
                         QString::fromLocal8Bit(text.c_str()));
    }
    return 1;
}

}  // namespace

ControlPanel* Panel() {
    return Run() ? Run()->panel.get() : nullptr;
}
LiveWindow* Live() {
    return Run() ? Run()->live.get() : nullptr;
}

void StartViewer() {
    ViewerSettings& settings = ViewerSettingsRecord();
    Run() = std::make_unique<ViewerRun>();
    ViewerRun& run = *Run();

    g_closedBySignal = false;
    int readError = 0;
    g_startReadResult = ReadViewerParameterFile(settings, &readError);
    if (!ViewerParameterFileWritable(g_startReadResult)) {
        std::fprintf(stderr,
                     "halvex: cannot read %s (%s): starting with the built-in settings; the "
                     "file will be left as it is\n",
                     kViewerParameterFileName,
                     ParameterFileResultText(g_startReadResult, readError).c_str());
    }
    // Numbers in captions and gain labels use the user's decimal separator.
    std::setlocale(LC_ALL, "");

    // Qt's windows close the program through the control panel's end alone.
    QApplication::setQuitOnLastWindowClosed(false);
    run.bridge = std::make_unique<GuiBridge>();

    Korvel_Init();
    CreateDisplayBitmaps();
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    State().data_semaphore.store(semaphore);
    AllocateFrameBuffers();
    Korvel_RegisterBuffer(kFrameBufferCount, State().frame_buffers.data());

    StartLinkThread();

    run.live = std::make_unique<LiveWindow>(*run.bridge, settings);
    run.bridge->AttachLiveWindow(run.live.get());
    run.live->show();

    run.panel = std::make_unique<ControlPanel>(run.host, settings);
    run.bridge->SetStillHandler([] {
        if (ControlPanel* panel = Panel()) panel->Command(kStillButton, 0);
    });
    run.bridge->SetRecordingEndedHandler([](const QString& why) {
        if (ControlPanel* panel = Panel()) panel->RecordingEndedByItself(why);
    });
    run.live->SetOnClosed([] {
        if (ControlPanel* panel = Panel(); panel && panel->isVisible()) panel->close();
    });
    run.panel->show();
}

void RunControlPanel() {
    ControlPanel* panel = Panel();
    if (!panel || !panel->isVisible()) return;
    // Not exec(): an application-modal panel would block the live window.
    QEventLoop loop;
    QObject::connect(panel, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void SetShellMessageHandler(ShellMessageHandler handler) {
    MessageHandler() = std::move(handler);
}

int ShutDownViewer() {
    ViewerRun& run = *Run();
    run.bridge->SetStillHandler({});
    run.bridge->SetRecordingEndedHandler({});
    if (run.live) {
        run.bridge->DetachLiveWindow();
        run.live->hide();
    }
    if (run.panel) run.panel->hide();

    StopLinkThread();
    JoinWorkerThreads();
    DeleteDisplayBitmaps();
    Korvel_UnregisterBuffer();
    FreeFrameBuffers();
    Korvel_Term();
    State().data_semaphore.store(nullptr);

    // Windows go only now that no worker can call into them.
    run.panel.reset();
    run.live.reset();
    run.bridge.reset();
    Run().reset();

    const std::string file = kViewerParameterFileName;
    if (!ViewerParameterFileWritable(g_startReadResult)) {
        // What it holds is unknown: replacing it could destroy settings the user keeps.
        return ReportUnsavedSettings(file +
                                     " could not be read at start, so it was left as it "
                                     "is: the settings of this run are not saved.");
    }
    int error = 0;
    const std::int32_t written = WriteViewerParameterFile(ViewerSettingsRecord(), &error);
    if (written != kParameterFileOk) {
        return ReportUnsavedSettings("The settings could not be saved in " + file + ": " +
                                     ParameterFileResultText(written, error) + ".");
    }
    return 0;
}

namespace {

// SIGINT and SIGTERM close the control panel as its close box does, so that a viewer stopped
// from a terminal or a session manager still shuts down in order and keeps its settings. The
// handler only writes a byte; the user-interface thread does the rest.
int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_signalsReceived{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

// The first signal asks for the orderly close; should that hang, a second one ends the program
// as the signal's default action does.
void OnTerminationSignal(int signal) {
    if (g_signalsReceived.fetch_add(1) > 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Message boxes and choosers wait for an answer that nobody gives after a signal: they are
// dismissed, so the command that opened them returns and the close can run.
void DismissOpenDialogs() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (!dialog || dialog == Panel() || !dialog->isVisible()) continue;
        if (dialog->isModal() || dialog->windowModality() != Qt::NonModal) {
            dialog->done(QDialog::Rejected);
        }
    }
}

void CloseOnTerminationSignals(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
        g_closedBySignal = true;
        DismissOpenDialogs();
        if (ControlPanel* panel = Panel(); panel && panel->isVisible()) panel->close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int RunHalvex(int argc, char** argv) {
    QApplication app(argc, argv);
    CloseOnTerminationSignals(&app);
    StartViewer();
    RunControlPanel();
    return ShutDownViewer();
}

}  // namespace korvel::halvex
