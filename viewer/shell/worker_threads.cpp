#include "shell/worker_threads.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>

#include "korvel_api.h"
#include "shell/viewer_state.h"
#include "viewer_settings/viewer_settings.h"

namespace halvex {

namespace {

void SleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool OnUserInterfaceThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

void WaitDispatching(const std::function<bool()>& done) {
    const bool dispatch = OnUserInterfaceThread();
    while (!done()) {
        if (dispatch) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            std::this_thread::yield();
        }
    }
}

void StopDisplayThread() {
    ViewerState& state = State();
    if (state.display.run.load() == 0) return;
    state.display.run.store(0);
    if (state.display.alive.load() == 0) return;
    WaitDispatching([&] { return state.display.alive.load() == 0; });
}

void RestartDisplayThread() {
    ViewerState& state = State();
    StopDisplayThread();
    Korvel_StopTrans();
    Korvel_StartTrans(ViewerSettingsRecord().sensorSizeCode.load());
    state.display.run.store(1);
    // The link thread and the user-interface thread may restart the display at the same time:
    // only the one that takes ownership starts a thread, so two never draw into one bitmap.
    std::int32_t free = 0;
    if (state.displayThreadOwned.compare_exchange_strong(free, 1)) {
        std::thread(DisplayThreadMain).detach();
    }
    while (state.display.alive.load() == 0 && state.displayThreadOwned.load() == 1) {
        SleepMilliseconds(1);
    }
}

void StartRecordingThread() {
    ViewerState& state = State();
    state.recording.run.store(1);
    std::thread(RecordingThreadMain).detach();
    WaitDispatching([&] { return state.recording.alive.load() == 1; });
}

void StopRecordingThread() {
    ViewerState& state = State();
    state.recording.run.store(0);
    if (state.recording.alive.load() == 0) return;
    WaitDispatching([&] { return state.recording.alive.load() == 0; });
}

void StartLinkThread() {
    ViewerState& state = State();
    state.link.run.store(1);
    state.link.alive.store(0);
    std::thread(LinkThreadMain).detach();
    while (state.link.alive.load() == 0) SleepMilliseconds(1);
}

void StopLinkThread() {
    ViewerState& state = State();
    state.link.run.store(0);
    WaitDispatching([&] { return state.link.alive.load() == 0; });
}

void LinkThreadMain() {
    ViewerState& state = State();
    state.link.alive.store(1);
    bool wasPresent = false;
    while (state.link.run.load() == 1) {
        std::uint32_t status = 0;
        const bool read = Korvel_GetInformation(0, &status) == 0;
        if (read) {
            const bool present = (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
            if (present) {
                if (!wasPresent) RestartDisplayThread();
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
    state.link.alive.store(0);
}

}  // namespace halvex
