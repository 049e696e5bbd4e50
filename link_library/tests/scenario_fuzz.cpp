// Feeds arbitrary text to the simulated camera's scenario parser, as KORVEL_SIMULATE or a
// scenario file may hold it: it must accept or refuse with a message, never crash, and whatever
// it accepts must give schedules that can be asked about any moment of a long session.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "usb/sim_scenario.h"

namespace {

void CheckSchedule(const std::optional<korvel::sim::Schedule>& schedule) {
    if (!schedule) return;
    using korvel::sim::ScenarioMs;
    // Moments up to a year into the session, around the schedule's own times.
    const int64_t year = 365LL * 24 * 3600 * 1000;
    const int64_t around[] = {0, schedule->at.count(),
                              schedule->at.count() + schedule->every.count(),
                              schedule->at.count() + schedule->length.count(), year};
    for (int64_t t : around) {
        for (int64_t d : {-1, 0, 1}) {
            const ScenarioMs when{std::max<int64_t>(0, t + d)};
            const uint64_t moments = schedule->MomentsBy(when);
            if (schedule->count != 0 && moments > schedule->count) std::abort();
            if (schedule->Inside(when) && moments == 0) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto scenario = korvel::sim::ParseScenario(text, size % 2 ? "fuzz.scenario" : "", &error);
    if (!scenario) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    CheckSchedule(scenario->unplug);
    CheckSchedule(scenario->stall);
    CheckSchedule(scenario->trigger);
    return 0;
}
