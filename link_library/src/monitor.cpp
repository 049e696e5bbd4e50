// The monitor thread: finds, identifies and opens the camera, notices when it is unplugged,
// and resumes a requested stream when it comes back.
#include <atomic>
#include <chrono>

#include "library_state.h"
#include "vendor_request.h"

namespace korvel {

namespace {

constexpr auto kMonitorPoll = std::chrono::milliseconds(50);

std::atomic<CameraPresence> last_presence{CameraPresence::kAbsent};

}  // namespace

CameraPresence LastProbePresence() { return last_presence.load(); }

ConnectionState& Connection() {
    // Never destroyed: threads the caller forgot to stop with Korvel_Term must not outlive it.
    static ConnectionState* connection = new ConnectionState;
    return *connection;
}

int DeviceProbe() {
    auto& s = Connection();
    if (s.device_open.load()) return 0;
    if (!s.device) return 1;
    bool inaccessible = false;
    for (int n = 0;; ++n) {
        if (!s.device->Open(n)) {
            // A device busy in another program, or without permission for this user, is passed
            // by: another camera behind it may still be usable.
            if (s.device->LastOpenFailure() == usb::OpenFailure::kNotAccessible) {
                inaccessible = true;
                continue;
            }
            last_presence.store(inaccessible ? CameraPresence::kNotAccessible
                                             : CameraPresence::kAbsent);
            return 1;
        }
        if (s.device->VendorId() != protocol::kVendorId ||
            s.device->ProductId() != protocol::kProductId) {
            s.device->Close();
            continue;
        }
        protocol::IdentReply reply{};
        const usb::SetupPacket setup{protocol::kVendorIn, protocol::kRequestIdentify, 0, 0,
                                     protocol::kIdentReplyLength};
        if (VendorRequest(setup, reply.data(), RequireOpen::kNo) != 0) {
            s.device->Close();
            continue;
        }
        if (protocol::IdentifiesAsCamera(reply)) {
            s.firmware_version.store(protocol::FirmwareVersion(reply));
            s.driver_version.store(s.device->DriverVersion());
            s.device_open.store(true);
            last_presence.store(CameraPresence::kOpen);
            return 0;
        }
        s.firmware_version.store(0);
        s.driver_version.store(0);
        s.device->Close();
    }
}

void CloseDevice() {
    auto& s = Connection();
    if (!s.device_open.load()) return;
    // Clear the flag first, then wait: a request raises the in-flight count before it looks at
    // the flag, so none can slip in between the wait and the close.
    s.device_open.store(false);
    while (s.in_flight.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.device->Close();
}

void MonitorThread() {
    auto& s = Connection();
    s.monitor_running.store(true);
    s.connected.store(false);
    while (s.monitor_keep_running.load()) {
        if (!s.connected.load()) {
            if (DeviceProbe() == 0) {
                s.connected.store(true);
                // Back after an unplug with a stream wanted: resume it with the same size.
                StreamResume();
            }
        } else if (!s.device || s.device->DeviceCount() == 0) {
            StreamStopOnUnplug();
            CloseDevice();
            s.connected.store(false);
        }
        std::this_thread::sleep_for(kMonitorPoll);
    }
    if (s.connected.load()) {
        CloseDevice();
        s.connected.store(false);
    }
    s.monitor_running.store(false);
}

}  // namespace korvel
