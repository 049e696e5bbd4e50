#include "shell/worker_threads.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "korvel_api.h"
#include "shell/viewer_state.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::halvex {

namespace {

// A wake-up lost between a waiter's test and its sleep costs at most this.
constexpr auto kWakeBound = std::chrono::milliseconds(50);

void SleepMilliseconds(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool OnUserInterfaceThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// An event that does nothing but wake the user-interface thread's dispatch.
QEvent::Type WakeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Wakes every thread waiting for workers: those asleep on the condition variable, and the
// user-interface thread asleep in its event dispatch, with an event posted to the application.
// (An event that Qt itself deletes, not a queued lambda whose slot object this program's code
// would free: the thread sanitizer cannot see Qt's locks.)
void NotifyWorkerWaiters() {
    ViewerState& state = State();
    // Taking the lock orders this after any waiter's test of its condition: a waiter either saw
    // the change or is asleep and gets the notification.
    { const std::lock_guard lock(state.worker_lock); }
    state.worker_changed.notify_all();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QCoreApplication::postEvent(app, new QEvent(WakeEventType()));
    }
}

// Waits until `done` holds, asleep and without dispatching anything.
void WaitAsleep(const std::function<bool()>& done) {
    ViewerState& state = State();
    std::unique_lock lock(state.worker_lock);
    while (!done()) state.worker_changed.wait_for(lock, kWakeBound);
}

// Joins the thread in `slot`, if there is one. Only for a thread whose alive flag has fallen
// (it makes no call into the windows any more) or that was never started.
void JoinHeld(std::thread& slot) {
    std::thread ended;
    {
        const std::lock_guard lock(State().threads_lock);
        ended = std::move(slot);
    }
    if (ended.joinable()) ended.join();
}

// Joins the display thread held, if it has given its ownership back (it is past its last call
// into the windows). A thread still owned is being started, or runs: its stop joins it.
void JoinEndedDisplayThread() {
    ViewerState& state = State();
    std::thread ended;
    {
        const std::lock_guard lock(state.threads_lock);
        if (state.display_thread_owned.load() == 0) ended = std::move(state.display_thread);
    }
    if (ended.joinable()) ended.join();
}

}  // namespace

void WaitDispatching(const std::function<bool()>& done) {
    if (!OnUserInterfaceThread()) {
        WaitAsleep(done);
        return;
    }
    // Asleep in the dispatch until an event comes: the worker's wake-up, or this bound's timer.
    QTimer bound;
    bound.start(kWakeBound);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void AnnounceAlive(WorkerFlags& flags, int alive) {
    flags.alive.store(alive);
    NotifyWorkerWaiters();
}

void StopDisplayThread() {
    ViewerState& state = State();
    state.display.run.store(0);
    WaitDispatching([&] { return state.display.alive.load() == 0; });
    JoinEndedDisplayThread();
}

void RestartDisplayThread() {
    ViewerState& state = State();
    StopDisplayThread();
    Korvel_StopTrans();
    Korvel_StartTrans(ViewerSettingsRecord().sensor_size_code.load());
    state.display.run.store(1);
    // The link thread and the user-interface thread may restart the display at the same time:
    // only the one that takes ownership starts a thread, so two never draw into one bitmap.
    std::int32_t free = 0;
    if (state.display_thread_owned.compare_exchange_strong(free, 1)) {
        const std::lock_guard lock(state.threads_lock);
        // A thread held still has given its ownership back: it has ended, or is returning.
        if (state.display_thread.joinable()) state.display_thread.join();
        try {
            state.display_thread = std::thread(DisplayThreadMain);
        } catch (const std::system_error&) {
            state.display_thread_owned.store(0);  // no thread: the live window stays still
        }
    }
    WaitAsleep(
        [&] { return state.display.alive.load() != 0 || state.display_thread_owned.load() == 0; });
}

void StartRecordingThread() {
    ViewerState& state = State();
    if (state.recording_thread.joinable()) StopRecordingThread();  // one recording at a time
    state.recording.run.store(1);
    {
        const std::lock_guard lock(state.threads_lock);
        state.recording_thread = std::thread(RecordingThreadMain);
    }
    // A stop from an event dispatched meanwhile ends the wait as well.
    WaitDispatching(
        [&] { return state.recording.alive.load() == 1 || state.recording.run.load() == 0; });
}

void StopRecordingThread() {
    ViewerState& state = State();
    state.recording.run.store(0);
    NotifyWorkerWaiters();  // a recording that ended by itself waits for this
    WaitDispatching([&] { return state.recording.alive.load() == 0; });
    JoinHeld(state.recording_thread);
}

void StartLinkThread() {
    ViewerState& state = State();
    if (state.link_thread.joinable()) StopLinkThread();
    state.link.run.store(1);
    state.link.alive.store(0);
    {
        const std::lock_guard lock(state.threads_lock);
        state.link_thread = std::thread(LinkThreadMain);
    }
    WaitAsleep([&] { return state.link.alive.load() != 0; });
}

void StopLinkThread() {
    ViewerState& state = State();
    state.link.run.store(0);
    WaitDispatching([&] { return state.link.alive.load() == 0; });
    JoinHeld(state.link_thread);
}

void JoinWorkerThreads() {
    ViewerState& state = State();
    StopRecordingThread();
    // A display thread started by a restart that a stop overtook ends by itself at once.
    state.display.run.store(0);
    WaitDispatching(
        [&] { return state.display.alive.load() == 0 && state.display_thread_owned.load() == 0; });
    JoinEndedDisplayThread();
}

void LinkThreadMain() {
    ViewerState& state = State();
    AnnounceAlive(state.link, 1);
    bool wasPresent = false;
    while (state.link.run.load() == 1) {
        std::uint32_t status = 0;
        const bool read = Korvel_GetInformation(0, &status) == 0;
        if (read) {
            const bool present = (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
            if (present) {
                // A display thread that ended by itself (it saw the camera gone, and nobody
                // stopped it: its run flag is still up) is restarted too: an unplug and re-plug
                // between two polls leaves the camera present at both, and the picture would
                // otherwise stay still.
                const bool displayEndedByItself = state.display.run.load() == 1 &&
                                                  state.display.alive.load() == 0 &&
                                                  state.display_thread_owned.load() == 0;
                if (!wasPresent || displayEndedByItself) RestartDisplayThread();
                std::uint8_t scratch[5] = {};
                Korvel_GetDevStatus(scratch);
            } else if (wasPresent) {
                StopDisplayThread();
                Korvel_StopTrans();
            }
            wasPresent = present;
        }
        SleepMilliseconds(50);
    }
    StopDisplayThread();
    Korvel_StopTrans();
    AnnounceAlive(state.link, 0);
}

}  // namespace korvel::halvex
