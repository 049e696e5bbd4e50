// apply: a viewer parameter file's camera settings sent as the control panel's "All Write" sends
// them, the same calls in the same order.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera_sync/camera_sync.h"
#include "cli.h"
#include "commands.h"
#include "korvel_api.h"
#include "viewer_settings/parameter_file.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::cli {

namespace {

constexpr int32_t kSaveRunning = 2;  // Korvel_GetSaveResult while the camera saves
// At this interval the loop in CommandApply asks about 300 times at most before kSaveLimit runs
// out.
constexpr auto kSavePollInterval = std::chrono::milliseconds(100);
// The panel waits for the save without a limit; a command line tool must end.
constexpr auto kSaveLimit = std::chrono::seconds(30);

}  // namespace

// The file is read and the whole list of calls built before the camera starts, so an unreadable
// file costs no wait for a camera. Once StartCamera has succeeded, each way out calls StopCamera
// first. Steps sent before a failing one are not taken back.
int CommandApply(const Options& options, const std::string& path, bool verify) {
    ViewerSettings settings;
    // Cleared so that a failure which sets no errno prints "read error" and not the stale reason
    // of some earlier call.
    errno = 0;
    if (ReadParameterFile(path, settings) != kParameterFileOk) {
        std::fprintf(stderr, "korvel: cannot read the parameter file '%s': %s\n", path.c_str(),
                     errno != 0 ? std::strerror(errno) : "read error");
        return kExitFailure;
    }
    std::vector<CameraWrite> steps = AllWriteCalls(settings);
    // The still count is not part of AllWriteCalls; it goes in front because the order of the list
    // is the order of sending.
    steps.insert(steps.begin(), StillCountCall(settings));
    if (!StartCamera(options)) return kExitFailure;
    for (const CameraWrite& step : steps) {
        const int32_t result = step.send();
        if (result != 0) {
            StopCamera();
            std::fprintf(stderr, "korvel: %s: %s; the rest was not sent and nothing was saved\n",
                         step.text.c_str(), ResultText(result).c_str());
            return kExitFailure;
        }
        std::printf("%s: ok\n", step.text.c_str());
    }
    // Reached only when every step returned 0, so a partly sent set of settings is not saved.
    if (const int32_t result = Korvel_SaveSettings(); result != 0) {
        StopCamera();
        std::fprintf(stderr, "korvel: save: %s\n", ResultText(result).c_str());
        return kExitFailure;
    }
    // The steady clock keeps a change of the system time from stretching or cutting the limit.
    const auto deadline = std::chrono::steady_clock::now() + kSaveLimit;
    bool saving = true;
    // The assignment comes before the time check, so `saving` holds the newest answer when the
    // loop ends. A save found finished just after the deadline is therefore not reported as a
    // timeout.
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
    // The settings are read back before StopCamera because PrintSettings needs a started camera.
    // If one read fails the command returns kExitFailure, although the save has already been
    // reported.
    const int exit_code = verify ? PrintSettings() : kExitOk;
    StopCamera();
    return exit_code;
}

void AddApplyCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    auto* sub = app.add_subcommand(
        "apply",
        "Send the camera settings of a viewer parameter file (Korvel_Viewer.dat or one saved "
        "with the control panel's Save...) as the panel's \"All Write\" does: the still "
        "count, then still interval, shutter speed, AE, AE target, flickerless, AGC (only "
        "with AE off), gain, backlight compensation, mirror, auto contrast, white balance "
        "mode and levels, DVI resolution, sharpness and colour density, then a save in the "
        "camera, awaited. The first failure ends it. The viewer's own options in the file "
        "(size, zoom, data folder, image quality) are not camera settings and are left.");
    // The parser fills these values in after this function has returned, so they live on the heap,
    // shared between the parser's options and the stored command. `options` is captured by
    // reference and must outlive `commands`.
    auto file = std::make_shared<std::string>();
    auto verify = std::make_shared<bool>(false);
    sub->add_option("FILE", *file, "Viewer parameter file")->required();
    sub->add_flag("--verify", *verify, "Read every setting back afterwards and print it");
    commands.push_back(
        {sub, [&options, file, verify] { return CommandApply(options, *file, *verify); }});
}

}  // namespace korvel::cli
