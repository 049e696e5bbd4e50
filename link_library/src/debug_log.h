// The diagnostic log: what the library saw of a misbehaving camera, on standard error.
//
// Off unless KORVEL_DEBUG is 1 to 3 at Korvel_Init (as libusb reads LIBUSB_DEBUG). When off, a
// log call costs one relaxed load of the level: nothing is formatted. Each line is written with
// one write(2), so lines of different threads never mix, and carries the seconds since
// Korvel_Init:
//   korvel_api: [   1.234] camera opened: device 0 of 1, firmware 2.21
// Level 1: events (camera opened and gone, stream start and stop, watchdog port cycles) and
// failures as counts (control transfers, short frames and failed transfers, once a second).
// Level 2: also each failed control transfer and how the probe went through the devices.
// Level 3: also every control transfer and every short or failed frame.
// Never call it from a signal handler.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvel::log {

inline constexpr int kEvents = 1;
inline constexpr int kDetails = 2;
inline constexpr int kEverything = 3;

extern std::atomic<int> level;

inline bool Enabled(int at) {
    return level.load(std::memory_order_relaxed) >= at;
}

// Reads KORVEL_DEBUG (0 to 3; a larger number is 3, anything else 0) and starts the clock.
// Korvel_Init only, before any thread of the library runs.
void Start();

// One line, formatted like printf; a newline is added.
void Write(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The probe runs every 50 ms while no camera is open: its lines are gathered between ProbeBegin
// and ProbeEnd and written only when they differ from the last written probe's, at most three
// probes a second. Monitor thread only; a note outside a probe is written at once.
void ProbeBegin();
void ProbeNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ProbeEnd();
// After the camera was opened or lost: the next probe is written whatever it finds.
void ProbeForget();
// Writes the newest probe held back by the rate limit, if any: the monitor's last act.
void ProbeFlush();

// Failures counted for the once-a-second summary (level 1).
enum class Count { kControlFailed, kControlTimedOut, kShortFrame, kFailedTransfer, kCount };
void AddCount(Count what);
inline void Add(Count what) {
    if (Enabled(kEvents)) AddCount(what);
}
// Writes the counts gathered since the last summary when a second has passed and any is not
// zero (`now`: write them whatever the time). Monitor thread and Korvel_Term.
void Summarise(bool now = false);

// Milliseconds since Korvel_Init.
uint64_t NowMs();

}  // namespace korvel::log

// A log line at `at` (1 to 3); its arguments are evaluated only when the level is on.
#define KORVEL_LOG(at, ...)                                                \
    do {                                                                   \
        if (::korvel::log::Enabled(at)) ::korvel::log::Write(__VA_ARGS__); \
    } while (0)
#define KORVEL_PROBE_LOG(at, ...)                                              \
    do {                                                                       \
        if (::korvel::log::Enabled(at)) ::korvel::log::ProbeNote(__VA_ARGS__); \
    } while (0)
