// The monitor thread: finds, identifies and opens the camera, notices when it is unplugged,
// and resumes a requested stream when it comes back.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "debug_log.h"
#include "library_state.h"
#include "vendor_request.h"

namespace korvel {

namespace {

constexpr auto kMonitorPoll = std::chrono::milliseconds(50);

using namespace protocol;  // the identification reply

std::atomic<CameraPresence> last_presence{CameraPresence::kAbsent};

// The maker tag as the log shows it: a device may answer anything, so only printable ASCII.
std::string PrintableTag(const IdentReply& reply) {
    std::string tag;
    for (size_t i = kIdentMakerTag; i < kIdentMakerTag + kIdentMakerTagMax && reply[i] != 0; ++i) {
        const uint8_t c = reply[i];
        char text[5] = {char(c), 0};
        if (c < 0x20 || c >= 0x7F || c == '\\') std::snprintf(text, sizeof text, "\\x%02x", c);
        tag += text;
    }
    return tag;
}

// Why the probe passed devices by, for its summary line.
struct ProbeTally {
    int not_accessible = 0;
    int other_product = 0;
    int no_answer = 0;
    int not_ours = 0;
};

}  // namespace

CameraPresence LastProbePresence() {
    return last_presence.load();
}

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
    ProbeTally tally;
    log::ProbeBegin();
    for (int n = 0;; ++n) {
        if (!s.device->Open(n)) {
            // A device busy in another program, or without permission for this user, is passed
            // by: another camera behind it may still be usable.
            if (s.device->LastOpenFailure() == usb::OpenFailure::kNotAccessible) {
                KORVEL_PROBE_LOG(
                    2, "probe: device %d skipped: cannot be opened (busy or no permission)", n);
                ++tally.not_accessible;
                inaccessible = true;
                continue;
            }
            last_presence.store(inaccessible ? CameraPresence::kNotAccessible
                                             : CameraPresence::kAbsent);
            KORVEL_PROBE_LOG(1,
                             "probe: no camera opened: %d devices seen, %d not accessible (busy or "
                             "no permission), %d another product, %d no answer to the "
                             "identification, %d another maker or an invalid reply",
                             n, tally.not_accessible, tally.other_product, tally.no_answer,
                             tally.not_ours);
            log::ProbeEnd();
            return 1;
        }
        if (s.device->VendorId() != protocol::kVendorId ||
            s.device->ProductId() != protocol::kProductId) {
            KORVEL_PROBE_LOG(2, "probe: device %d skipped: another product %04x:%04x", n,
                             s.device->VendorId(), s.device->ProductId());
            ++tally.other_product;
            s.device->Close();
            continue;
        }
        IdentReply reply{};
        const usb::SetupPacket setup{kVendorIn, kRequestIdentify, 0, 0, kIdentReplyLength};
        if (VendorRequest(setup, reply.data(), RequireOpen::kNo) != 0) {
            KORVEL_PROBE_LOG(2, "probe: device %d skipped: no answer to the identification request",
                             n);
            ++tally.no_answer;
            s.device->Close();
            continue;
        }
        if (IdentifiesAsCamera(reply)) {
            s.firmware_version.store(FirmwareVersion(reply));
            s.driver_version.store(s.device->DriverVersion());
            s.device_open.store(true);
            last_presence.store(CameraPresence::kOpen);
            log::ProbeEnd();
            log::ProbeForget();
            KORVEL_LOG(1,
                       "camera opened: device %d, firmware %u.%u, %d devices passed by before it",
                       n, reply[kIdentFirmwareHigh], reply[kIdentFirmwareLow], n);
            return 0;
        }
        KORVEL_PROBE_LOG(2,
                         "probe: device %d skipped: identification validity %u, maker tag \"%s\"",
                         n, reply[kIdentValidity], PrintableTag(reply).c_str());
        ++tally.not_ours;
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
    uint64_t gone_at_ms = 0;
    bool was_connected = false;
    while (s.monitor_keep_running.load()) {
        if (!s.connected.load()) {
            if (DeviceProbe() == 0) {
                s.connected.store(true);
                if (was_connected)
                    KORVEL_LOG(1, "camera back after %llu ms away",
                               static_cast<unsigned long long>(log::NowMs() - gone_at_ms));
                was_connected = true;
                // Back after an unplug with a stream wanted: resume it with the same size.
                StreamResume();
            }
        } else if (!s.device || s.device->DeviceCount() == 0) {
            KORVEL_LOG(
                1, "camera gone (unplugged, or its port cycled)%s",
                Stream().streaming_requested.load() ? ": the stream stops until it is back" : "");
            gone_at_ms = log::NowMs();
            StreamStopOnUnplug();
            CloseDevice();
            s.connected.store(false);
        }
        log::Summarise();
        std::this_thread::sleep_for(kMonitorPoll);
    }
    if (s.connected.load()) {
        CloseDevice();
        s.connected.store(false);
    }
    log::ProbeFlush();
    s.monitor_running.store(false);
}

}  // namespace korvel
