#include "shell/viewer_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <memory>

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

namespace halvex {

namespace {

// The control panel's "Still" button: the display thread hands the panel its command when the
// camera holds still pictures.
constexpr int kStillButton = 1002;

// The panel's view of the shell.
class ShellPanelHost final : public PanelHost {
  public:
    void StopDisplayThread() override { halvex::StopDisplayThread(); }
    void RestartDisplayThread() override { halvex::RestartDisplayThread(); }
    void StartRecordingThread() override { halvex::StartRecordingThread(); }
    void StopRecordingThread() override { halvex::StopRecordingThread(); }
    bool RecordingAlive() const override { return State().recording.alive.load() == 1; }
    void ShootStills(bool continuous) override { halvex::ShootStills(continuous); }
    void PostCloseLiveWindow() override {
        if (LiveWindow* live = Live()) QMetaObject::invokeMethod(live, "close", Qt::QueuedConnection);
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

}  // namespace

ControlPanel* Panel() { return Run() ? Run()->panel.get() : nullptr; }
LiveWindow* Live() { return Run() ? Run()->live.get() : nullptr; }

void StartViewer() {
    ViewerSettings& settings = ViewerSettingsRecord();
    Run() = std::make_unique<ViewerRun>();
    ViewerRun& run = *Run();

    ReadViewerParameterFile(settings);
    // Numbers in captions and gain labels use the user's decimal separator.
    std::setlocale(LC_ALL, "");

    // Qt's windows close the program through the control panel's end alone.
    QApplication::setQuitOnLastWindowClosed(false);
    run.bridge = std::make_unique<GuiBridge>();

    Korvel_Init();
    CreateDisplayBitmaps();
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    State().dataSemaphore.store(semaphore);
    AllocateFrameBuffers();
    Korvel_RegisterBuffer(kFrameBufferCount, State().frameBuffers.data());

    StartLinkThread();

    run.live = std::make_unique<LiveWindow>(*run.bridge, settings);
    run.bridge->AttachLiveWindow(run.live.get());
    run.live->show();

    run.panel = std::make_unique<ControlPanel>(run.host, settings);
    run.bridge->SetStillHandler([] {
        if (ControlPanel* panel = Panel()) panel->Command(kStillButton, 0);
    });
    run.bridge->SetRecordingEndedHandler([] {
        if (ControlPanel* panel = Panel()) panel->RecordingEndedByItself();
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

void ShutDownViewer() {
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
    State().dataSemaphore.store(nullptr);

    // Windows go only now that no worker can call into them.
    run.panel.reset();
    run.live.reset();
    run.bridge.reset();
    Run().reset();

    WriteViewerParameterFile(ViewerSettingsRecord());
}

namespace {

// SIGINT and SIGTERM close the control panel as its close box does, so that a viewer stopped
// from a terminal or a session manager still shuts down in order and keeps its settings. The
// handler only writes a byte; the user-interface thread does the rest.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void CloseOnTerminationSignals(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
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
    ShutDownViewer();
    return 0;
}

}  // namespace halvex
