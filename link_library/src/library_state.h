// The library's state, in one part for each module that writes it: the library's lifetime
// (Korvel_Init and Korvel_Term), the connection (the monitor thread), the stream (the stream
// module: the caller threads' stream calls and the transfer thread) and the watchdog. Each part
// lives in the module that writes it and is read through its accessor by the others.
//
// Every word that more than one thread touches is atomic. Flags hold 0 or 1 as bools.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "data_semaphore.h"
#include "usb/transport.h"
#include "zq880_protocol.h"

namespace korvel {

inline constexpr int kMaxBuffers = 128;

// The library's lifetime (library_state.cpp). Written by Korvel_Init and Korvel_Term only.
struct LibraryState {
    std::atomic<bool> initialised{false};
};
LibraryState& State();

// The camera connection (monitor.cpp). Written by the monitor thread; the transport and the
// monitor's thread handle by Korvel_Init and Korvel_Term while no library thread runs.
struct ConnectionState {
    std::unique_ptr<usb::Transport> device;  // changed only by Init/Term with no thread running
    std::atomic<bool> monitor_keep_running{false};  // raised by Init, cleared by Term
    std::atomic<bool> monitor_running{false};       // the monitor thread's own
    std::atomic<bool> connected{false};
    std::atomic<bool> device_open{false};
    // Raised for as long as any thread uses the open device (InFlight): vendor requests of the
    // caller threads, the transfer thread, the watchdog's port cycle.
    std::atomic<int32_t> in_flight{0};
    std::atomic<uint32_t> firmware_version{0};
    std::atomic<uint32_t> driver_version{0};
    std::thread monitor_thread;
};
ConnectionState& Connection();

// The stream (stream.cpp). Written by the caller threads' stream and buffer calls, under the
// stream lock or the buffers lock, by the monitor's resumption and stop (through the stream
// module's functions, under the stream lock), and by the transfer thread; the data semaphore is
// opened and closed by Korvel_Init and Korvel_Term.
struct StreamState {
    DataSemaphore data_semaphore;
    std::atomic<bool> streaming_requested{false};
    std::atomic<bool> streaming_active{false};  // the transfer thread's own
    std::atomic<bool> transfer_keep_running{false};
    std::atomic<bool> transfer_running{false};  // the transfer thread's own
    std::atomic<uint32_t> transfer_starts{0};   // the start event: raised by each new thread
    std::atomic<uint32_t> sensor_size_code{0};
    // The registered list is changed and read as a whole under buffers_lock, so a stream start
    // takes its ring from one consistent view; the count is also read alone, without the lock,
    // by the slot query and the watchdog.
    std::mutex buffers_lock;
    std::atomic<int32_t> registered_count{0};
    std::array<std::atomic<uint8_t*>, kMaxBuffers> registered{};
    std::atomic<uint32_t> ring_capacity{0};
    std::array<uint8_t*, kMaxBuffers> ring{};  // the transfer thread's own copy
    std::array<std::atomic<uint32_t>, kMaxBuffers> slot_data_size{};
    std::atomic<uint32_t> write_position{0};
    std::atomic<uint32_t> frame_counter{0};
    std::atomic<uint32_t> frame_bytes{0};
    // Raised by every frame query: a consumer that asks again has finished with the frames it
    // took before, and the transfer thread reads it before it zeroes a slot, so the hand-back
    // of a slot is ordered for the thread checkers too.
    std::atomic<uint32_t> consumer_epoch{0};
    // Serialises the stream start and stop of caller threads and the monitor, and guards
    // transfer_thread, the handle of the last transfer thread, and the ring copy.
    std::mutex stream_lock;
    std::thread transfer_thread;
};
StreamState& Stream();

// The transfer watchdog (watchdog.cpp). Its settings are written by the caller threads' watchdog
// calls (and reset by Korvel_Init), its count and exhaustion by the watchdog thread.
struct WatchdogState {
    std::atomic<bool> watchdog_keep_running{false};  // raised by Init, cleared by Term
    std::atomic<bool> watchdog_running{false};       // the watchdog thread's own
    std::atomic<uint32_t> reconnect_count{0};
    std::atomic<uint32_t> reconnect_limit{0};
    std::atomic<uint32_t> stall_timeout{0};
    std::atomic<uint32_t> reconnect_wait{1000};
    std::atomic<bool> reconnect_exhausted{false};
    std::thread watchdog_thread;
};
WatchdogState& Watchdog();

// Monitor thread and the device probe (monitor.cpp).
void MonitorThread();
int DeviceProbe();
void CloseDevice();

// Watchdog thread (watchdog.cpp).
void WatchdogThread();

// Streaming (stream.cpp): the stream start that the monitor thread runs after a re-plug (only
// if the stream is still wanted once it holds the stream lock), and the stop of a running
// transfer thread.
void StreamResume();
void StreamStopOnUnplug();
void StopTransferThread();
void JoinTransferThread();

}  // namespace korvel

namespace korvel {

// Holds the in-flight count raised for as long as it lives: the device is not closed under it.
class InFlight {
  public:
    explicit InFlight(std::atomic<int32_t>& count) : count_(count) { count_.fetch_add(1); }
    ~InFlight() { count_.fetch_sub(1); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    std::atomic<int32_t>& count_;
};

// Runs `use` on the open device under the in-flight count, as a vendor request does; false, with
// nothing done, when no device is open. The port reset and cycle go through here: the monitor
// may close the device at any moment, and a reset of a closed handle would touch freed memory.
template <typename Use>
bool UseOpenDevice(Use use) {
    auto& s = Connection();
    if (!s.device) return false;
    InFlight in_flight(s.in_flight);
    if (!s.device_open.load()) return false;
    use(*s.device);
    return true;
}

}  // namespace korvel
