// Scenarios for the simulated ZQ880: unplugs, stalls, short frames, failing or slow control
// transfers, the stream rate, devices in front of the camera and presses of its still trigger,
// chosen from outside through KORVEL_SIMULATE.
//
// KORVEL_SIMULATE holds "1" for the plain camera, a scenario written inline, or the path of a
// scenario file. A scenario is a list of entries KEY=VALUE, separated by ';' or line breaks; a
// value is a list of items separated by ','; '#' starts a comment that runs to the end of the
// line; blanks around words are ignored. Text with an '=' is an inline scenario, anything else
// other than "1" is the path of a file (read only, at most kMaxScenarioFile bytes).
//
//   unplug=at:T,every:P,count:N,off:D   the camera leaves the bus at T (default P), then every P,
//                                       at most N times (0 or none: no limit), for D each time;
//                                       it comes back powered on with its saved settings
//   stall=at:T,every:P,count:N,for:D    the stream sends nothing for D, the camera stays attached
//   trigger=at:T,every:P,count:N        the still trigger input: the camera freezes, takes its
//                                       stills and raises the still-ready byte; a press while
//                                       it is already frozen does nothing
//   short-frames=every:N | P%           every N-th frame, or a share P of the frames, ends halfway
//   fail-control=every:N | P%           every N-th control transfer, or a share P of them, fails
//   slow-control=D | D1..D2             each control transfer takes D longer (or D1 to D2)
//   rate=usb | max | Nfps               the modelled USB 2.0 bulk rate (default), as fast as
//                                       possible, or N frames per second
//   front=foreign,invalid,silent,other  devices plugged in front of the camera, in this order:
//                                       another maker's tag, an invalid identification reply, a
//                                       device with the camera's identifiers that answers no
//                                       request, a device of another product
//   seed=S                              the random choices (shares, slow-control ranges) follow S
//
// Times count from Korvel_Init. Durations are a number with "ms" or "s" (2s, 1.5s, 250ms), at
// most one day; shares are 0% to 100% with up to three decimals. Each key may appear once. The
// same scenario and seed give the same sequence of failed transfers and short frames.
//
// The library's monitor looks at the bus every 50 ms: an unplug shorter than that may pass
// unseen, as a real one would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::sim {

enum class DeviceKind;  // sim_camera.h

inline constexpr size_t kMaxScenarioFile = 64 * 1024;  // bytes
inline constexpr size_t kMaxFrontDevices = 4;

using ScenarioMs = std::chrono::milliseconds;

// Moments at `at`, then every `every` (zero: once), at most `count` of them (zero: no limit);
// each opens a window of `length` (zero for the trigger's presses).
struct Schedule {
    ScenarioMs at{0};
    ScenarioMs every{0};
    uint32_t count = 0;
    ScenarioMs length{0};

    // Moments that have come by `t`.
    uint64_t MomentsBy(ScenarioMs t) const;
    // True while `t` lies inside a window.
    bool Inside(ScenarioMs t) const;
};

// Which of a sequence of events (frames, control transfers) are hit: every n-th, or a share
// drawn from the seed.
struct Share {
    uint32_t every = 0;
    uint32_t per_million = 0;
    bool Any() const { return every != 0 || per_million != 0; }
};

enum class StreamRate { kUsb, kMax, kFramesPerSecond };

struct Scenario {
    std::optional<Schedule> unplug;
    std::optional<Schedule> stall;
    std::optional<Schedule> trigger;
    Share short_frames;
    Share fail_control;
    ScenarioMs slow_min{0};
    ScenarioMs slow_max{0};
    StreamRate rate = StreamRate::kUsb;
    uint32_t frames_per_second = 0;
    std::vector<DeviceKind> front;
    uint64_t seed = 0;
};

// Parses scenario text. `origin` names the source in messages ("" for inline text, else the
// file's path). On a fault: nullopt and *error like `unknown key "unplg" at 1:1`.
std::optional<Scenario> ParseScenario(std::string_view text, std::string_view origin,
                                      std::string* error);

// What a KORVEL_SIMULATE value asks for: "1" the plain camera (an empty scenario), text with
// '=' an inline scenario, anything else a scenario file.
std::optional<Scenario> LoadScenario(std::string_view setting, std::string* error);

// Plays a scenario against time and the events the camera meets. The bus owns one and calls
// it under its lock only.
class ScenarioRunner {
  public:
    using Clock = std::chrono::steady_clock;

    void Start(const Scenario& scenario, Clock::time_point now);
    void Stop() { *this = ScenarioRunner{}; }
    const Scenario& Get() const { return scenario_; }

    bool Unplugged(Clock::time_point now) const;
    bool Stalled(Clock::time_point now) const;
    uint64_t TriggerPresses(Clock::time_point now) const;
    // Each call is the next event of its kind.
    bool NextControlFails();
    ScenarioMs NextControlDelay();
    bool NextFrameShort();

  private:
    ScenarioMs Since(Clock::time_point now) const;
    bool Hit(const Share& share, uint64_t* count, uint64_t* random);

    Scenario scenario_;
    bool running_ = false;
    Clock::time_point start_{};
    uint64_t controls_ = 0;
    uint64_t frames_ = 0;
    // One random sequence per kind of event, so that the threads' interleaving cannot change
    // which transfer or frame is hit.
    uint64_t control_random_ = 0;
    uint64_t delay_random_ = 0;
    uint64_t frame_random_ = 0;
};

}  // namespace korvel::sim
