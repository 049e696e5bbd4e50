// The diagnostic log (debug_log.h): KORVEL_DEBUG, the line format and the probe's and the
// failure counts' thinning.
#include "debug_log.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::log {

std::atomic<int> level{0};

namespace {

// A line longer than this is cut; the log's lines are far shorter.
constexpr size_t kLineMax = 512;
constexpr uint64_t kSummaryPeriodMs = 1000;
constexpr uint32_t kProbesPerSecond = 3;

std::atomic<int64_t> epoch_ns{0};

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The whole line in one write: the kernel keeps it in one piece beside other threads' lines
// (a pipe up to PIPE_BUF bytes, a file or terminal always).
void WriteLine(const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // standard error is closed or full: the log is lost, nothing else
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteV(const char* format, va_list args) {
    std::array<char, kLineMax> line;
    const uint64_t ms = NowMs();
    int used = std::snprintf(line.data(), line.size(), "korvel_api: [%4llu.%03llu] ",
                             static_cast<unsigned long long>(ms / 1000),
                             static_cast<unsigned long long>(ms % 1000));
    if (used < 0) return;
    const int body = std::vsnprintf(line.data() + used, line.size() - size_t(used), format, args);
    if (body > 0) used += body;
    size_t length = std::min(static_cast<size_t>(used), line.size() - 2);
    // One call, one line: a line break or control character in a value (a scenario written
    // inline, a device's reply) must not start a line without the prefix.
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(line[i]) < 0x20) line[i] = ' ';
    }
    line[length++] = '\n';
    WriteLine(line.data(), length);
}

std::string FormatV(const char* format, va_list args) {
    std::array<char, kLineMax> text;
    const int n = std::vsnprintf(text.data(), text.size(), format, args);
    return n < 0 ? std::string() : std::string(text.data());
}

struct ProbeLines {
    std::mutex lock;
    bool open = false;
    std::vector<std::string> current;
    std::vector<std::string> last;
    bool last_valid = false;
    uint64_t window_start_ms = 0;  // the second in which written_in_window probes were written
    uint32_t written_in_window = 0;
    uint32_t not_shown = 0;         // probes since the last written one that found something else
    std::vector<std::string> held;  // the newest of them
};

// A probe's lines, in place of the last written ones. Called with the probe lock held.
void WriteProbeLocked(ProbeLines& probe, std::vector<std::string>& lines) {
    for (const std::string& line : lines) Write("%s", line.c_str());
    probe.last.swap(lines);
    probe.last_valid = true;
    probe.not_shown = 0;
    probe.held.clear();
}

// How many probes found something else than the last written one and were not written.
void WriteNotShownLocked(const ProbeLines& probe, const char* then) {
    if (probe.not_shown != 0) {
        Write("probe: %u probes with other findings not shown%s", probe.not_shown, then);
    }
}

ProbeLines& Probe() {
    static ProbeLines* probe = new ProbeLines;  // never destroyed, like the library state
    return *probe;
}

std::array<std::atomic<uint32_t>, static_cast<size_t>(Count::kCount)> counts{};
std::atomic<uint64_t> last_summary_ms{0};

}  // namespace

uint64_t NowMs() {
    const int64_t ns = MonotonicNs() - epoch_ns.load(std::memory_order_relaxed);
    return ns < 0 ? 0 : static_cast<uint64_t>(ns / 1'000'000);
}

void Start() {
    epoch_ns.store(MonotonicNs());
    int wanted = 0;
    if (const char* text = std::getenv("KORVEL_DEBUG"); text != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value > 0)
            wanted = value > kEverything ? kEverything : int(value);
    }
    for (auto& c : counts) c.store(0);
    last_summary_ms.store(0);
    {
        std::lock_guard<std::mutex> guard(Probe().lock);
        Probe().open = false;
        Probe().current.clear();
        Probe().last_valid = false;
        Probe().window_start_ms = 0;
        Probe().written_in_window = 0;
        Probe().not_shown = 0;
        Probe().held.clear();
    }
    level.store(wanted, std::memory_order_relaxed);
}

void Write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void ProbeBegin() {
    if (!Enabled(kEvents)) return;
    std::lock_guard<std::mutex> guard(Probe().lock);
    Probe().open = true;
    Probe().current.clear();
}

void ProbeNote(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ProbeLines& probe = Probe();
    std::unique_lock<std::mutex> guard(probe.lock);
    if (probe.open) {
        probe.current.push_back(FormatV(format, args));
    } else {
        guard.unlock();
        WriteV(format, args);
    }
    va_end(args);
}

void ProbeEnd() {
    if (!Enabled(kEvents)) return;
    ProbeLines& probe = Probe();
    std::lock_guard<std::mutex> guard(probe.lock);
    if (!probe.open) return;
    probe.open = false;
    if (probe.current.empty()) {  // the camera opened at once: its own line says so
        probe.last.clear();
        probe.last_valid = true;
        probe.not_shown = 0;
        probe.held.clear();
        return;
    }
    if (probe.last_valid && probe.current == probe.last) return;
    // A flaky device can change what every probe finds: then at most kProbesPerSecond probes a
    // second are written, the others counted, and the newest of them written when the monitor
    // ends. The first probe after the camera was opened is always written.
    const uint64_t now = NowMs();
    if (now - probe.window_start_ms >= kSummaryPeriodMs) {
        probe.window_start_ms = now;
        probe.written_in_window = 0;
    }
    if (probe.last_valid && probe.written_in_window >= kProbesPerSecond) {
        ++probe.not_shown;
        probe.held.swap(probe.current);
        return;
    }
    ++probe.written_in_window;
    WriteNotShownLocked(probe, "");
    WriteProbeLocked(probe, probe.current);
}

void ProbeFlush() {
    if (!Enabled(kEvents)) return;
    ProbeLines& probe = Probe();
    std::lock_guard<std::mutex> guard(probe.lock);
    if (probe.not_shown == 0) return;
    WriteNotShownLocked(probe, "; the newest:");
    WriteProbeLocked(probe, probe.held);
}

void ProbeForget() {
    if (!Enabled(kEvents)) return;
    std::lock_guard<std::mutex> guard(Probe().lock);
    Probe().last_valid = false;
    Probe().written_in_window = 0;
    Probe().not_shown = 0;
    Probe().held.clear();
}

void AddCount(Count what) {
    counts[static_cast<size_t>(what)].fetch_add(1, std::memory_order_relaxed);
}

void Summarise(bool now) {
    if (!Enabled(kEvents)) return;
    const uint64_t ms = NowMs();
    if (!now && ms - last_summary_ms.load() < kSummaryPeriodMs) return;
    const uint64_t since = last_summary_ms.exchange(ms);
    std::array<uint32_t, static_cast<size_t>(Count::kCount)> n{};
    bool any = false;
    for (size_t i = 0; i < n.size(); ++i) {
        n[i] = counts[i].exchange(0);
        any = any || n[i] != 0;
    }
    if (!any) return;
    // Integers only: a program's locale would write the decimal point as a comma.
    const uint64_t span = ms - since;
    Write(
        "in the last %llu.%03llu s: %u control transfers failed (%u timed out), %u short "
        "frames, %u failed frame transfers",
        static_cast<unsigned long long>(span / 1000), static_cast<unsigned long long>(span % 1000),
        n[static_cast<size_t>(Count::kControlFailed)],
        n[static_cast<size_t>(Count::kControlTimedOut)], n[static_cast<size_t>(Count::kShortFrame)],
        n[static_cast<size_t>(Count::kFailedTransfer)]);
}

}  // namespace korvel::log
