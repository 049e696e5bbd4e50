// list: the USB devices with the camera's IDs, where they are, how fast, whether they answer as
// the camera and whether this user may open them. Read with the library's own device listing and
// identification request (korvel_usb_probe), so the places and the order are the ones
// KORVEL_DEVICE and the library's probe use; the library itself only shows the camera it opened.
#include <algorithm>
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "korvel_api.h"
#include "zq880_protocol.h"

namespace korvel::cli {

bool ListUsbCameras(std::vector<UsbCamera>* cameras, std::string* error, bool probe) {
    return usb::ProbeDevices(cameras, error, probe);
}

int CommandList(const Options& options) {
    ApplyEnvironment(options);
    const char* kHeader = "%-12s %-8s %-6s %-7s %s\n";
    if (Simulated()) {
        // The simulated camera is no USB device; the library says whether it came up.
        Options quick = options;
        quick.wait_ms = std::min(options.wait_ms, 2000);
        const bool present = StartCamera(quick);
        if (present) StopCamera();
        std::printf(kHeader, "DEVICE", "ADDRESS", "SPEED", "CAMERA", "ACCESS");
        if (present) std::printf(kHeader, "simulated", "-", "high", "yes", "yes");
        std::printf("(KORVEL_SIMULATE is set: commands use the simulated camera)\n");
        return present ? kExitOk : kExitFailure;
    }
    std::vector<UsbCamera> cameras;
    std::string error;
    if (!ListUsbCameras(&cameras, &error)) {
        std::fprintf(stderr, "korvel: cannot read the USB devices: %s\n", error.c_str());
        return kExitFailure;
    }
    if (cameras.empty()) {
        std::fprintf(stderr, "korvel: no ZQ880 camera is plugged in (no USB device %04x:%04x)\n",
                     protocol::kVendorId, protocol::kProductId);
        return kExitFailure;
    }
    std::printf(kHeader, "DEVICE", "ADDRESS", "SPEED", "CAMERA", "ACCESS");
    bool closed = false;
    for (const UsbCamera& c : cameras) {
        const char* identifies = c.identifies == 1 ? "yes" : c.identifies == 0 ? "no" : "?";
        const std::string access = c.may_open ? "yes" : "no (" + c.open_problem + ")";
        std::printf(kHeader, c.place.c_str(), std::to_string(c.address).c_str(), c.speed.c_str(),
                    identifies, access.c_str());
        closed = closed || !c.may_open;
    }
    if (closed) {
        std::printf(
            "\nA device this user may not open needs a udev rule; as root, put\n  %s\n"
            "into /etc/udev/rules.d/70-zq880.rules, run 'udevadm control --reload' and "
            "plug the camera in again.\n",
            kUdevRule);
    }
    if (cameras.size() > 1) {
        std::printf(
            "\nSeveral cameras: choose one with 'korvel --device DEVICE' or "
            "KORVEL_DEVICE=DEVICE.\n");
    }
    return kExitOk;
}

void AddListCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    auto* list = app.add_subcommand(
        "list",
        "Every USB device with the camera's IDs (117b:0201): its place (BUS-PORT, for --device), "
        "address, speed, whether it answers as the camera and whether this user may open it. "
        "Exits 1 when there is none.");
    commands.push_back({list, [&options] { return CommandList(options); }});
}

}  // namespace korvel::cli
