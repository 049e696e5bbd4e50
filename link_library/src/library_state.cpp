// Starting and ending the library, the status word, versions and the two USB recovery calls.
#include "library_state.h"

#include <chrono>

#include "debug_log.h"
#include "korvel_api.h"
#include "korvel_version.h"

namespace korvel {

// The public header's size codes are the camera's own.
static_assert(protocol::kSensorSizes[KORVEL_SIZE_2048x1536].width == 2048 &&
              protocol::kSensorSizes[KORVEL_SIZE_2048x1536].height == 1536);
static_assert(protocol::kSensorSizes[KORVEL_SIZE_1024x768].width == 1024 &&
              protocol::kSensorSizes[KORVEL_SIZE_1024x768].height == 768);
static_assert(protocol::kSensorSizes[KORVEL_SIZE_640x480].width == 640 &&
              protocol::kSensorSizes[KORVEL_SIZE_640x480].height == 480);
static_assert(protocol::kSensorSizes[KORVEL_SIZE_1920x1080].width == 1920 &&
              protocol::kSensorSizes[KORVEL_SIZE_1920x1080].height == 1080);
static_assert(protocol::kSizeCodeMax == KORVEL_SIZE_1920x1080);

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

LibraryState& State() {
    // Never destroyed: threads the caller forgot to stop with Korvel_Term must not outlive it.
    static LibraryState* state = new LibraryState;
    return *state;
}

}  // namespace korvel

using korvel::Connection;
using korvel::State;
using korvel::Stream;
using korvel::Watchdog;

extern "C" {

KORVEL_API int32_t Korvel_Init(void) {
    auto& s = State();
    auto& connection = Connection();
    auto& stream = Stream();
    auto& watchdog = Watchdog();
    if (s.initialised.load()) return 1;
    korvel::log::Start();
    KORVEL_LOG(1, "Korvel_Init: diagnostic log level %d, library %s", korvel::log::level.load(),
               KORVEL_VERSION_STRING);
    // A simulated camera scenario that cannot be read is refused here, with its fault on
    // standard error. A missing transport does not stop the start: every request then fails
    // and the status word keeps saying that no camera is connected.
    auto transport = korvel::usb::CreateTransport();
    if (transport.refused) return 1;

    stream.streaming_requested.store(false);
    watchdog.reconnect_count.store(0);
    watchdog.reconnect_limit.store(0);
    watchdog.stall_timeout.store(0);
    watchdog.reconnect_wait.store(1000);
    watchdog.reconnect_exhausted.store(false);

    if (!stream.data_semaphore.Open()) return 1;
    s.initialised.store(true);

    connection.device = std::move(transport.transport);
    if (!connection.device) KORVEL_LOG(1, "no USB transport: no camera will be found");
    connection.in_flight.store(0);

    connection.monitor_running.store(false);
    watchdog.watchdog_running.store(false);
    connection.monitor_keep_running.store(true);
    watchdog.watchdog_keep_running.store(true);
    connection.monitor_thread = std::thread(korvel::MonitorThread);
    watchdog.watchdog_thread = std::thread(korvel::WatchdogThread);
    while (!connection.monitor_running.load() || !watchdog.watchdog_running.load()) {
        korvel::SleepMs(1);
    }
    return 0;
}

KORVEL_API int32_t Korvel_Term(void) {
    auto& s = State();
    auto& connection = Connection();
    auto& watchdog = Watchdog();
    if (!s.initialised.load()) return 1;

    Korvel_StopTrans();
    korvel::JoinTransferThread();
    connection.monitor_keep_running.store(false);
    watchdog.watchdog_keep_running.store(false);
    while (connection.connected.load() || connection.monitor_running.load() ||
           watchdog.watchdog_running.load()) {
        korvel::SleepMs(1);
    }
    // The threads have cleared their running flags as their last act; join them so that
    // nothing of theirs outlives the transport.
    if (connection.monitor_thread.joinable()) connection.monitor_thread.join();
    if (watchdog.watchdog_thread.joinable()) watchdog.watchdog_thread.join();

    connection.device.reset();
    Stream().data_semaphore.Close();
    s.initialised.store(false);
    korvel::log::Summarise(true);
    KORVEL_LOG(1, "Korvel_Term: library ended");
    return 0;
}

KORVEL_API int32_t Korvel_GetInformation(int32_t selector, uint32_t* out) {
    if (out == nullptr) return 1;
    switch (selector) {
        case 0: {
            uint32_t status = 0;
            if (!Connection().connected.load()) status |= KORVEL_STATUS_NOT_CONNECTED;
            if (Stream().streaming_active.load()) status |= KORVEL_STATUS_STREAMING;
            if (Watchdog().reconnect_exhausted.load()) status |= KORVEL_STATUS_RECONNECT_EXHAUSTED;
            *out = status;
            return 0;
        }
        case 1:
            *out = Watchdog().reconnect_count.load();
            return 0;
        default:
            return 1;
    }
}

KORVEL_API int32_t Korvel_GetVersion(int32_t selector, uint32_t* out) {
    if (out == nullptr) return 1;
    const auto& s = Connection();
    switch (selector) {
        case 0:
            // The project version (1.0.1 reads 0x00010001), generated from the build.
            *out = KORVEL_VERSION_NUMBER;
            return 0;
        case 1:
            if (!s.connected.load()) return 1;
            *out = s.driver_version.load();
            return 0;
        case 2:
            if (!s.connected.load()) return 1;
            *out = s.firmware_version.load();
            return 0;
        default:
            return 1;
    }
}

// Both ask the open camera only: with no camera open there is nothing to reset, and the outcome
// is not examined either way.
KORVEL_API int32_t Korvel_Reset(void) {
    if (!State().initialised.load()) return 1;
    KORVEL_LOG(1, "Korvel_Reset: port reset asked");
    korvel::UseOpenDevice([](korvel::usb::Transport& device) { device.PortReset(); });
    return 0;
}

KORVEL_API int32_t Korvel_Reconnect(void) {
    if (!State().initialised.load()) return 1;
    KORVEL_LOG(1, "Korvel_Reconnect: port cycle asked");
    korvel::UseOpenDevice([](korvel::usb::Transport& device) { device.PortCycle(); });
    return 0;
}

}  // extern "C"
