// The recording thread. Until movie recording lands it only keeps the start and stop
// handshake, so the panel's Movie toggle and closing find a thread that starts and ends.
#include <chrono>
#include <thread>

#include "shell/viewer_state.h"
#include "shell/worker_threads.h"

namespace halvex {

void RecordingThreadMain() {
    ViewerState& state = State();
    state.recording.alive.store(1);
    while (state.recording.run.load() == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.recording.alive.store(0);
}

}  // namespace halvex
