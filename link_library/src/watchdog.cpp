// The transfer watchdog: cycles the camera's port when no good frame has come for longer than
// the stall timeout, a limited number of times in a row, then reports it in the status word.
#include <chrono>

#include "clock.h"
#include "debug_log.h"
#include "korvel_api.h"
#include "library_state.h"

namespace korvel {

WatchdogState& Watchdog() {
    // Never destroyed: threads the caller forgot to stop with Korvel_Term must not outlive it.
    static WatchdogState* watchdog = new WatchdogState;
    return *watchdog;
}

namespace {

void SleepOneMs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A good frame is a completed slot of exactly the stream's frame size, seen while streaming.
bool NewestFrameIsGood(uint32_t counter) {
    const auto& s = Stream();
    const int32_t count = s.registered_count.load();
    if (count <= 0) return false;
    const uint32_t slot = (counter - 1) % static_cast<uint32_t>(count);
    return s.slot_data_size[slot].load() == protocol::FrameBytes(s.sensor_size_code.load()) &&
           s.streaming_active.load();
}

void CyclePort() {
    auto& s = Watchdog();
    const uint32_t cycle = s.reconnect_count.fetch_add(1) + 1;
    KORVEL_LOG(1, "watchdog: no good frame for %u ms: port cycle %u of %u", s.stall_timeout.load(),
               cycle, s.reconnect_limit.load());
    if (State().initialised.load())
        UseOpenDevice([](usb::Transport& device) { device.PortCycle(); });
    std::this_thread::yield();
    const uint32_t requested = MillisecondClock();
    const uint32_t wait = s.reconnect_wait.load();
    // The wait may be long (0xFFFFFFFF never ends by itself): Korvel_Term must not sit it out.
    do {
        SleepOneMs();
    } while (ElapsedMs(requested, MillisecondClock()) < wait && !Connection().connected.load() &&
             s.watchdog_keep_running.load());
}

// Returns when the limit drops to 0 (back to idle) or the thread is told to end.
void WatchLoop() {
    auto& s = Watchdog();
    uint32_t t0 = MillisecondClock();
    uint32_t last_seen = 0;
    while (s.reconnect_limit.load() != 0) {
        if (!s.watchdog_keep_running.load()) return;
        SleepOneMs();
        const uint32_t counter = Stream().frame_counter.load(std::memory_order_acquire);
        if (counter != last_seen) {
            last_seen = counter;
            if (NewestFrameIsGood(counter)) {
                t0 = MillisecondClock();
                s.reconnect_count.store(0);
            }
        }
        if (ElapsedMs(t0, MillisecondClock()) > s.stall_timeout.load()) {
            if (!s.reconnect_exhausted.load()) {
                if (s.reconnect_count.load() < s.reconnect_limit.load()) {
                    CyclePort();
                } else {
                    KORVEL_LOG(1,
                               "watchdog: %u port cycles brought no good frame: no more (status "
                               "word: reconnect exhausted)",
                               s.reconnect_count.load());
                    s.reconnect_exhausted.store(true);
                }
            }
            t0 = MillisecondClock();
        }
    }
}

}  // namespace

void WatchdogThread() {
    auto& s = Watchdog();
    s.watchdog_running.store(true);
    while (s.watchdog_keep_running.load()) {
        if (s.reconnect_limit.load() == 0 || !Stream().streaming_active.load()) {
            SleepOneMs();
            continue;
        }
        WatchLoop();
    }
    s.watchdog_running.store(false);
}

}  // namespace korvel

extern "C" {

KORVEL_API int32_t Korvel_AutoReconnect(uint32_t limit, uint32_t stall_timeout_ms) {
    auto& s = korvel::Watchdog();
    s.reconnect_limit.store(limit);
    s.stall_timeout.store(stall_timeout_ms);
    s.reconnect_count.store(0);
    s.reconnect_exhausted.store(false);
    return 0;
}

KORVEL_API int32_t Korvel_AutoReconnectWait(uint32_t wait_ms) {
    korvel::Watchdog().reconnect_wait.store(wait_ms);
    return 0;
}

}  // extern "C"
