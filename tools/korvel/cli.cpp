/*
 * Gives the command line its shared groundwork: parsing numbers, escaping text for the terminal,
 * starting and stopping the camera, and ending with a fitting exit status. Parsers return an empty
 * optional on bad input and leave the message to the caller. Camera start-up passes options
 * through environment variables, which the later checks read back, so they must be set first.
 * Interrupts are only recorded in one atomic by the handler; commands poll it, and EndRun finally
 * acts on it. Output is flushed and checked at the end, so a failed write can turn success into
 * failure.
 */
#include "cli.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "camera_settings/camera_settings.h"
#include "korvel_api.h"

namespace korvel::cli {

// Shown to the user by ReportUnopenedCamera. Its IDs must match the 117b:0201 that
// ReportAbsentCamera names.
const char kUdevRule[] =
    "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"117b\", ATTR{idProduct}==\"0201\", TAG+=\"uaccess\"";

// The prefix comes off before the length check, so "0xFFFFFFFF" still counts as eight digits. A
// bare "0x" is too short to be stripped and fails at the 'x'.
std::optional<uint32_t> ParseHex(const std::string& text, uint32_t max) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    // Eight hexadecimal digits always fit in 64 bits, so the sum cannot wrap before it is compared
    // with max. "0x1F" gives 1, then 1 * 16 + 15 = 31.
    uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    if (value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Meant for text that ParseHex has already refused with this max. Parsing again with the default
// limit tells the two causes apart: with max 0xff, "1ff" parses and is reported as above ff, while
// "xyz" is reported as no number.
std::string HexProblem(const std::string& text, uint32_t max) {
    char limit[16];
    std::snprintf(limit, sizeof limit, "%x", max);
    if (ParseHex(text)) return "'" + text + "' is above " + limit + " (hexadecimal)";
    return "'" + text + "' is not a hexadecimal number (0 to " + limit + ")";
}

std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max) {
    // Twelve characters at most keep the value below 10^12, so the arithmetic cannot overflow an
    // int64_t. A lone "-" is refused next, and a leading "+" fails the digit test.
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

// Uses the same parser as the Python binding parse_size, so both accept the same spellings.
std::optional<int32_t> ParseSize(const std::string& text) {
    return ParseSensorSize(text);
}

std::string SizeList() {
    return SensorSizeList();
}

namespace {

// Holds the number of the last signal caught, or 0 for none. It must be lock-free because a
// handler may interrupt a thread at any point, even inside another access.
std::atomic<int> g_interrupt_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
struct sigaction g_previous_int {
}, g_previous_term{};

void OnInterrupt(int signal) {
    g_interrupt_signal.store(signal);
}

// Saves the current action first, for the destructor to restore. A signal the process was started
// to ignore, as under nohup, stays ignored.
void CatchUnlessIgnored(int signal, struct sigaction* previous) {
    sigaction(signal, nullptr, previous);
    if (previous->sa_handler == SIG_IGN) return;
    struct sigaction catching {};
    catching.sa_handler = OnInterrupt;
    sigemptyset(&catching.sa_mask);
    // Restarted: the library's threads need not see EINTR; the commands' waits are bounded.
    catching.sa_flags = SA_RESTART;
    sigaction(signal, &catching, nullptr);
}

}  // namespace

// Clears the record before installing the handlers; the other order could erase a signal that had
// just arrived. The saved actions are globals, so scopes must not overlap: an inner one would
// overwrite what the outer has to restore.
InterruptScope::InterruptScope() {
    g_interrupt_signal.store(0);
    CatchUnlessIgnored(SIGINT, &g_previous_int);
    CatchUnlessIgnored(SIGTERM, &g_previous_term);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
}

int InterruptSignal() {
    return g_interrupt_signal.load();
}

// Ends the process by the signal itself, so a parent shell sees an interrupted command rather than
// an ordinary exit. The default action must be back before the raise, or OnInterrupt would merely
// record it again. Streams are flushed first because death by signal skips stdio's own flush. For
// SIGINT (2) the fallback code is 130.
int EndRun(int exit_code) {
    const int signal = g_interrupt_signal.load();
    if (signal == 0) return exit_code;
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;  // only if the signal could not end the process
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            // Doubling a real backslash keeps it distinct from the start of an escape written
            // here.
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence of a character from U+00A0 on passes; anything else is escaped
        // byte by byte (C1 controls U+0080 to U+009F drive some terminals as ESC does).
        size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // Bytes from 0xF5 up fell into the three-byte case above, but no UTF-8 sequence starts
        // with them.
        if (c >= 0xF5) length = 0;
        // Keeps the lead byte's payload bits; each continuation byte adds six. C3 A9 gives 3, then
        // 3 * 64 + 41 = 233 (U+00E9), which passes. C2 9B gives U+009B, below the 0xA0 floor, so
        // it is escaped.
        uint32_t code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // The floors for three and four bytes refuse overlong forms, which spell a character in
        // more bytes than it needs. The next line also refuses surrogates and codes beyond
        // Unicode's end.
        const uint32_t least = length == 2 ? 0xA0 : length == 3 ? 0x800 : 0x10000;
        whole = whole && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (whole) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only one byte is consumed, so decoding resumes at the very next one and a valid
            // character after a broken lead byte survives.
            escape(c);
            ++i;
        }
    }
    return out;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "korvel: %s\nTry 'korvel --help'.\n", message.c_str());
    return kExitUsage;
}

// Unset, empty and exactly "0" mean a real camera; any other text means simulation.
bool Simulated() {
    const char* simulate = std::getenv("KORVEL_SIMULATE");
    return simulate != nullptr && simulate[0] != '\0' && std::strcmp(simulate, "0") != 0;
}

// A given option replaces the variable, while an empty one leaves the user's environment in force.
void ApplyEnvironment(const Options& options) {
    if (!options.simulate.empty()) setenv("KORVEL_SIMULATE", options.simulate.c_str(), 1);
    if (!options.device.empty()) setenv("KORVEL_DEVICE", options.device.c_str(), 1);
}

namespace {

// Says at once why no camera will come: none is plugged in, or (with KORVEL_DEVICE) none at
// that place. An unreadable USB leaves the decision to the wait.
bool ReportAbsentCamera() {
    // Returns true only after printing a reason, so StartCamera can stop without adding a message.
    // A failed listing returns false, and so does a camera at the wanted place.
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

// On true the library is left running until StopCamera; on false it is not, and the reason has
// been printed. The USB checks are skipped in simulation, where no device need exist.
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
    // The status is read before the deadline is tested, so a camera that is already connected
    // succeeds even with a wait of 0 ms.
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

void StopCamera() {
    Korvel_Term();
}

// Results other than 0, -1 and 1 are read as a count, so 3 becomes "3 requests failed".
std::string ResultText(int32_t result) {
    switch (result) {
        case 0:
            return "ok";
        case -1:
            return "argument out of range";
        case 1:
            return "communication error";
        default:
            return std::to_string(result) + " requests failed";
    }
}

int FinishOutput(int exit_code) {
    // Cleared so that an errno left by earlier work is not reported as the cause. ferror also
    // catches a write that failed before this flush, when errno may stay 0 and the generic text is
    // used.
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!failed) return exit_code;
    const int error = errno;
    std::fprintf(stderr, "korvel: writing standard output failed: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    // An earlier failure keeps its own code; only success is replaced.
    return exit_code == kExitOk ? kExitFailure : exit_code;
}

}  // namespace korvel::cli
