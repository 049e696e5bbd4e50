#include "cli.h"

#include "camera_settings/camera_settings.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <thread>

#include "korvel_api.h"

namespace korvel::cli {

const char kUdevRule[] =
    "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"117b\", ATTR{idProduct}==\"0201\", TAG+=\"uaccess\"";

std::optional<uint32_t> ParseHex(const std::string& text, uint32_t max) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    if (value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string HexProblem(const std::string& text, uint32_t max) {
    char limit[16];
    std::snprintf(limit, sizeof limit, "%x", max);
    if (ParseHex(text)) return "'" + text + "' is above " + limit + " (hexadecimal)";
    return "'" + text + "' is not a hexadecimal number (0 to " + limit + ")";
}

std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<int32_t> ParseSize(const std::string& text) { return ParseSensorSize(text); }

std::string SizeList() { return SensorSizeList(); }

int UsageError(const std::string& message) {
    std::fprintf(stderr, "korvel: %s\nTry 'korvel --help'.\n", message.c_str());
    return kExitUsage;
}

bool Simulated() {
    const char* simulate = std::getenv("KORVEL_SIMULATE");
    return simulate != nullptr && simulate[0] != '\0' && std::strcmp(simulate, "0") != 0;
}

void ApplyEnvironment(const Options& options) {
    if (!options.simulate.empty()) setenv("KORVEL_SIMULATE", options.simulate.c_str(), 1);
    if (!options.device.empty()) setenv("KORVEL_DEVICE", options.device.c_str(), 1);
}

namespace {

// Says at once why no camera will come: none is plugged in, or (with KORVEL_DEVICE) none at
// that place. An unreadable USB leaves the decision to the wait.
bool ReportAbsentCamera() {
    std::vector<UsbCamera> cameras;
    std::string error;
    if (!ListUsbCameras(&cameras, &error, false)) return false;
    const char* selector = std::getenv("KORVEL_DEVICE");
    const std::string wanted = selector != nullptr ? selector : "";
    for (const UsbCamera& c : cameras) {
        if (wanted.empty() || c.place == wanted) return false;
    }
    if (wanted.empty()) {
        std::fprintf(stderr,
                     "korvel: no ZQ880 camera is plugged in (no USB device 117b:0201); "
                     "'korvel list' shows what is there\n");
    } else {
        std::fprintf(stderr,
                     "korvel: no ZQ880 camera at %s (KORVEL_DEVICE); 'korvel list' shows the "
                     "cameras and their places\n",
                     wanted.c_str());
    }
    return true;
}

// After the wait: a camera that is present but closed to this user gets the fix.
void ReportUnopenedCamera() {
    std::vector<UsbCamera> cameras;
    std::string error;
    if (!ListUsbCameras(&cameras, &error)) return;
    for (const UsbCamera& c : cameras) {
        if (!c.may_open) {
            std::fprintf(stderr,
                         "korvel: the camera at %s cannot be opened: %s\n"
                         "A udev rule gives the logged-in user access; as root, put\n  %s\n"
                         "into /etc/udev/rules.d/70-zq880.rules, run 'udevadm control --reload' "
                         "and plug the camera in again.\n",
                         c.place.c_str(), c.open_problem.c_str(), kUdevRule);
            return;
        }
    }
}

}  // namespace

bool StartCamera(const Options& options) {
    ApplyEnvironment(options);
    if (!Simulated() && ReportAbsentCamera()) return false;
    if (Korvel_Init() != 0) {
        std::fprintf(stderr, "korvel: the camera library could not start\n");
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.wait_ms);
    uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    while (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "korvel: no ZQ880 camera found within %d ms\n", options.wait_ms);
            Korvel_Term();
            if (!Simulated()) ReportUnopenedCamera();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void StopCamera() { Korvel_Term(); }

std::string ResultText(int32_t result) {
    switch (result) {
        case 0: return "ok";
        case -1: return "argument out of range";
        case 1: return "communication error";
        default: return std::to_string(result) + " requests failed";
    }
}

int FinishOutput(int exit_code) {
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) return exit_code;
    const int error = errno;
    std::fprintf(stderr, "korvel: writing standard output failed: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    return exit_code == kExitOk ? kExitFailure : exit_code;
}

}  // namespace korvel::cli
