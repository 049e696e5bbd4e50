// list: the USB devices with the camera's IDs, where they are, how fast, whether they answer as
// the camera and whether this user may open them. Read with libusb directly, as lsusb does: the
// library only ever shows the one camera it opened.
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "korvel_api.h"

namespace korvel::cli {

namespace {

constexpr uint16_t kVendorId = 0x117B;
constexpr uint16_t kProductId = 0x0201;
// The identification request: vendor, device to host, request 16, a 24-byte reply whose first
// byte is 1 and whose bytes 16 on hold the maker's tag.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kRequestIdentify = 16;
constexpr uint16_t kIdentReplyLength = 24;
constexpr size_t kIdentMakerTag = 16;
constexpr char kMakerTag[] = "KVL";
constexpr unsigned kIdentifyTimeoutMs = 1000;

const char* SpeedName(int speed) {
    switch (speed) {
        case LIBUSB_SPEED_LOW: return "low";
        case LIBUSB_SPEED_FULL: return "full";
        case LIBUSB_SPEED_HIGH: return "high";
        case LIBUSB_SPEED_SUPER: return "super";
        default: return "unknown";
    }
}

std::string PlaceOf(libusb_device* device, std::vector<uint8_t>* path) {
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string place = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < depth; ++i) {
        place += (i > 0 ? "." : "") + std::to_string(ports[i]);
        path->push_back(ports[i]);
    }
    return place;
}

// Opens the device without claiming it (a program streaming from it keeps it) and asks it to
// identify itself.
void Probe(libusb_device* device, UsbCamera* camera) {
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc != 0) {
        camera->may_open = false;
        camera->open_problem = rc == LIBUSB_ERROR_ACCESS ? "permission denied"
                                                         : libusb_strerror(static_cast<libusb_error>(rc));
        return;
    }
    camera->may_open = true;
    uint8_t reply[kIdentReplyLength] = {};
    const int n = libusb_control_transfer(handle, kVendorIn, kRequestIdentify, 0, 0, reply,
                                          kIdentReplyLength, kIdentifyTimeoutMs);
    if (n == kIdentReplyLength) {
        camera->identifies = reply[0] == 1 && std::strncmp(reinterpret_cast<const char*>(
                                                               reply + kIdentMakerTag),
                                                           kMakerTag, 8) == 0;
    }
    libusb_close(handle);
}

}  // namespace

bool ListUsbCameras(std::vector<UsbCamera>* cameras, std::string* error, bool probe) {
    cameras->clear();
    libusb_context* context = nullptr;
    if (const int rc = libusb_init(&context); rc != 0) {
        *error = libusb_strerror(static_cast<libusb_error>(rc));
        return false;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        *error = libusb_strerror(static_cast<libusb_error>(count));
        libusb_exit(context);
        return false;
    }
    std::vector<std::pair<std::pair<int, std::vector<uint8_t>>, UsbCamera>> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
        if (descriptor.idVendor != kVendorId || descriptor.idProduct != kProductId) continue;
        UsbCamera camera;
        std::vector<uint8_t> path;
        camera.place = PlaceOf(list[i], &path);
        camera.address = libusb_get_device_address(list[i]);
        camera.speed = SpeedName(libusb_get_device_speed(list[i]));
        if (probe) Probe(list[i], &camera);
        found.push_back({{libusb_get_bus_number(list[i]), path}, camera});
    }
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    // The library's order: bus, then port path.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found) cameras->push_back(std::move(f.second));
    return true;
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
        std::fprintf(stderr, "korvel: no ZQ880 camera is plugged in (no USB device 117b:0201)\n");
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
        std::printf("\nA device this user may not open needs a udev rule; as root, put\n  %s\n"
                    "into /etc/udev/rules.d/70-zq880.rules, run 'udevadm control --reload' and "
                    "plug the camera in again.\n",
                    kUdevRule);
    }
    if (cameras.size() > 1) {
        std::printf("\nSeveral cameras: choose one with 'korvel --device DEVICE' or "
                    "KORVEL_DEVICE=DEVICE.\n");
    }
    return kExitOk;
}

}  // namespace korvel::cli
