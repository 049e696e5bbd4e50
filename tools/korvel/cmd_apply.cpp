// apply: a viewer parameter file's camera settings sent as the control panel's "All Write" sends
// them. The viewer's sequence lives with its Qt panel, which the tool may not link, so the same
// order is kept here; a change to one belongs in the other.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "korvel_api.h"
#include "viewer_settings/parameter_file.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::cli {

namespace {

constexpr int32_t kSaveRunning = 2;  // Korvel_GetSaveResult while the camera saves
constexpr auto kSavePollInterval = std::chrono::milliseconds(100);
// The panel waits for the save without a limit; a command line tool must end.
constexpr auto kSaveLimit = std::chrono::seconds(30);

struct Step {
    std::string text;  // what is sent, for the output and for a failure
    std::function<int32_t()> send;
};

// The still count, then the "All Write" sequence up to the save, from the file's values.
std::vector<Step> AllWriteSteps(const halvex::ViewerSettings& s) {
    const int32_t count = s.stillCountIndex.load() + 1;
    const int32_t interval = s.stillIntervalIndex.load() + 1;
    const int32_t shutter = s.shutterSpeedCode.load();
    const int32_t ae = s.aeMode.load();
    const int32_t target = s.aeTarget.load();
    const int32_t flickerless = s.flickerlessMode.load();
    const int32_t agc = s.agcMode.load();
    const int32_t gain = s.gainIndex.load();
    const int32_t blc = s.blcMode.load();
    const int32_t mirror = s.mirrorMode.load();
    const int32_t contrast = s.autoContrastMode.load();
    const int32_t awb = s.whiteBalanceMode.load();
    const int32_t red = s.redLevel.load();
    const int32_t blue = s.blueLevel.load();
    const int32_t dvi = s.dviResolutionCode.load();
    const int32_t sharpness = s.sharpness.load();
    const int32_t density = s.colorDensity.load();
    auto n = [](int32_t v) { return std::to_string(v); };
    std::vector<Step> steps = {
        {"still-count " + n(count), [=] { return Korvel_SetStillCount(count); }},
        {"still-timer " + n(interval), [=] { return Korvel_SetStillTimer(interval); }},
        {"shutter-speed " + n(shutter), [=] { return Korvel_SetShutterSpeed(shutter); }},
        // AE mode 0 included: the panel's "OFF" sends the AGC mode instead, All Write does not.
        {"ae " + n(ae), [=] { return Korvel_SetAE(ae); }},
        {"ae-target " + n(target), [=] { return Korvel_SetAETarget(target); }},
        {"flickerless " + n(flickerless), [=] { return Korvel_SetFlickerless(flickerless); }},
    };
    if (ae == 0) steps.push_back({"agc " + n(agc), [=] { return Korvel_SetAGC(agc); }});
    std::vector<Step> rest = {
        {"gain " + n(gain), [=] { return Korvel_SetGain(gain); }},
        {"backlighting " + n(blc), [=] { return Korvel_SetBacklightingAdjustment(blc); }},
        // Bit 1 goes as it is (2), as the panel sends it: the camera takes any non-zero as on.
        {"mirror " + n(mirror & 1) + " " + n(mirror & 2),
         [=] { return Korvel_SetMirror(mirror & 1, mirror & 2); }},
        {"auto-contrast " + n(contrast), [=] { return Korvel_SetAutoContrast(contrast); }},
        {"awb " + n(awb), [=] { return Korvel_SetAWB(awb); }},
        {"wb " + n(red) + " " + n(blue), [=] { return Korvel_SetWB(red, blue); }},
        {"dvi-resolution " + n(dvi), [=] { return Korvel_SetDVIResolution(dvi); }},
        {"sharpness " + n(sharpness), [=] { return Korvel_SetSharp(sharpness); }},
        {"color-density " + n(density), [=] { return Korvel_SetColorDensity(density); }},
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

}  // namespace

int CommandApply(const Options& options, const std::string& path, bool verify) {
    halvex::ViewerSettings settings;
    errno = 0;
    if (halvex::ReadParameterFile(path, settings) != halvex::kParameterFileOk) {
        std::fprintf(stderr, "korvel: cannot read the parameter file '%s': %s\n", path.c_str(),
                     errno != 0 ? std::strerror(errno) : "read error");
        return kExitFailure;
    }
    const std::vector<Step> steps = AllWriteSteps(settings);
    if (!StartCamera(options)) return kExitFailure;
    for (const Step& step : steps) {
        const int32_t result = step.send();
        if (result != 0) {
            StopCamera();
            std::fprintf(stderr, "korvel: %s: %s; the rest was not sent and nothing was saved\n",
                         step.text.c_str(), ResultText(result).c_str());
            return kExitFailure;
        }
        std::printf("%s: ok\n", step.text.c_str());
    }
    if (const int32_t result = Korvel_SaveSettings(); result != 0) {
        StopCamera();
        std::fprintf(stderr, "korvel: save: %s\n", ResultText(result).c_str());
        return kExitFailure;
    }
    const auto deadline = std::chrono::steady_clock::now() + kSaveLimit;
    bool saving = true;
    while ((saving = Korvel_GetSaveResult() == kSaveRunning) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kSavePollInterval);
    }
    if (saving) {
        StopCamera();
        std::fprintf(stderr, "korvel: the camera was still saving after 30 s\n");
        return kExitFailure;
    }
    std::printf("settings saved\n");
    const int exit_code = verify ? PrintSettings() : kExitOk;
    StopCamera();
    return exit_code;
}

}  // namespace korvel::cli
