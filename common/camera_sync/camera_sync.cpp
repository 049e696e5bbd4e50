#include "camera_sync/camera_sync.h"

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "korvel_api.h"

namespace korvel {

namespace {

// Korvel_GetSaveResult while the camera is still saving.
constexpr std::int32_t kSaveRunning = 2;
constexpr auto kSavePollInterval = std::chrono::milliseconds(100);

// A list position as the count the camera takes (position + 1). A position that has no
// successor (only a damaged parameter file holds one) stays out of the library's range
// instead of overflowing; the library then refuses it.
std::int32_t CountOfPosition(std::int32_t position) {
    return position < std::numeric_limits<std::int32_t>::max() ? position + 1 : position;
}

// One getter whose value goes into a setting only when it succeeded.
template <typename Getter>
std::int32_t ReadInto(SettingWord& setting, Getter get, std::int32_t adjust = 0) {
    std::int32_t value = setting.load();
    const std::int32_t result = get(&value);
    if (result == 0) setting.store(value + adjust);
    return result;
}

// One step of the All Read sequence: the setting it fills, by name, and the call that fills it.
struct CameraRead {
    const char* name;
    std::function<std::int32_t()> read;
};

// The All Read sequence in its order, filling `s`. Each step changes its settings only when its
// getter succeeded.
std::vector<CameraRead> AllReadCalls(ViewerSettings& s) {
    return {
        // The still timer reads 1..256 (a byte + 1), so the index never overflows.
        {"shooting interval",
         [&s] { return ReadInto(s.still_interval_index, Korvel_GetStillTimer, -1); }},
        {"shutter speed", [&s] { return ReadInto(s.shutter_speed_code, Korvel_GetShutterSpeed); }},
        {"AE", [&s] { return ReadInto(s.ae_mode, Korvel_GetAE); }},
        {"AE target", [&s] { return ReadInto(s.ae_target, Korvel_GetAETarget); }},
        {"flickerless", [&s] { return ReadInto(s.flickerless_mode, Korvel_GetFlickerless); }},
        {"AGC",
         [&s] {
             const std::int32_t r = ReadInto(s.agc_mode, Korvel_GetAGC);
             // With the camera's automatic gain on, the panel shows AE "OFF" whatever AE mode it
             // has.
             if (r == 0 && s.agc_mode.load() != 0) s.ae_mode.store(0);
             return r;
         }},
        {"BLC", [&s] { return ReadInto(s.blc_mode, Korvel_GetBacklightingAdjustment); }},
        {"mirror",
         [&s] {
             std::int32_t horizontal = 0;
             std::int32_t vertical = 0;
             const std::int32_t r = Korvel_GetMirror(&horizontal, &vertical);
             if (r == 0) s.mirror_mode.store((horizontal != 0 ? 1 : 0) + (vertical != 0 ? 2 : 0));
             return r;
         }},
        {"auto contrast", [&s] { return ReadInto(s.auto_contrast_mode, Korvel_GetAutoContrast); }},
        {"white balance", [&s] { return ReadInto(s.white_balance_mode, Korvel_GetAWB); }},
        {"DVI resolution",
         [&s] { return ReadInto(s.dvi_resolution_code, Korvel_GetDVIResolution); }},
        {"gain", [&s] { return ReadInto(s.gain_index, Korvel_GetGain); }},
        {"sharpness", [&s] { return ReadInto(s.sharpness, Korvel_GetSharp); }},
        {"colour density", [&s] { return ReadInto(s.color_density, Korvel_GetColorDensity); }},
        {"red and blue levels",
         [&s] {
             std::int32_t red = s.red_level.load();
             std::int32_t blue = s.blue_level.load();
             const std::int32_t r = Korvel_GetWB(&red, &blue);
             if (r == 0) {
                 s.red_level.store(red);
                 s.blue_level.store(blue);
             }
             return r;
         }},
    };
}

bool CameraPresent() {
    std::uint32_t status = 0;
    return Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

// Tries `call` up to kCameraSyncTries times; 0 or the last result.
std::int32_t Try(const std::function<std::int32_t()>& call, const std::function<bool()>& stop) {
    std::int32_t r = 0;
    for (int attempt = 0; attempt < kCameraSyncTries; ++attempt) {
        if (attempt > 0 && stop && stop()) break;
        if ((r = call()) == 0) break;
    }
    return r;
}

}  // namespace

std::int32_t ReadAllFromCamera(ViewerSettings& s) {
    for (const CameraRead& step : AllReadCalls(s)) {
        if (const std::int32_t r = step.read(); r != 0) return r;
    }
    return 0;
}

std::vector<CameraWrite> AllWriteCalls(const ViewerSettings& s) {
    const std::int32_t interval = CountOfPosition(s.still_interval_index.load());
    const std::int32_t shutter = s.shutter_speed_code.load();
    const std::int32_t ae = s.ae_mode.load();
    const std::int32_t target = s.ae_target.load();
    const std::int32_t flickerless = s.flickerless_mode.load();
    const std::int32_t agc = s.agc_mode.load();
    const std::int32_t gain = s.gain_index.load();
    const std::int32_t blc = s.blc_mode.load();
    const std::int32_t mirror = s.mirror_mode.load();
    const std::int32_t contrast = s.auto_contrast_mode.load();
    const std::int32_t awb = s.white_balance_mode.load();
    const std::int32_t red = s.red_level.load();
    const std::int32_t blue = s.blue_level.load();
    const std::int32_t dvi = s.dvi_resolution_code.load();
    const std::int32_t sharpness = s.sharpness.load();
    const std::int32_t density = s.color_density.load();
    auto n = [](std::int32_t v) { return std::to_string(v); };
    std::vector<CameraWrite> calls = {
        {"still-timer " + n(interval), [=] { return Korvel_SetStillTimer(interval); }},
        {"shutter-speed " + n(shutter), [=] { return Korvel_SetShutterSpeed(shutter); }},
        // AE mode 0 included: "OFF" from the list sends the AGC mode instead, this does not.
        {"ae " + n(ae), [=] { return Korvel_SetAE(ae); }},
        {"ae-target " + n(target), [=] { return Korvel_SetAETarget(target); }},
        {"flickerless " + n(flickerless), [=] { return Korvel_SetFlickerless(flickerless); }},
    };
    if (ae == 0) calls.push_back({"agc " + n(agc), [=] { return Korvel_SetAGC(agc); }});
    std::vector<CameraWrite> rest = {
        {"gain " + n(gain), [=] { return Korvel_SetGain(gain); }},
        {"backlighting " + n(blc), [=] { return Korvel_SetBacklightingAdjustment(blc); }},
        // Bit 1 goes as it is (2): the camera takes any non-zero as on.
        {"mirror " + n(mirror & 1) + " " + n(mirror & 2),
         [=] { return Korvel_SetMirror(mirror & 1, mirror & 2); }},
        {"auto-contrast " + n(contrast), [=] { return Korvel_SetAutoContrast(contrast); }},
        {"awb " + n(awb), [=] { return Korvel_SetAWB(awb); }},
        {"wb " + n(red) + " " + n(blue), [=] { return Korvel_SetWB(red, blue); }},
        {"dvi-resolution " + n(dvi), [=] { return Korvel_SetDVIResolution(dvi); }},
        {"sharpness " + n(sharpness), [=] { return Korvel_SetSharp(sharpness); }},
        {"color-density " + n(density), [=] { return Korvel_SetColorDensity(density); }},
    };
    calls.insert(calls.end(), rest.begin(), rest.end());
    return calls;
}

CameraWrite StillCountCall(const ViewerSettings& settings) {
    const std::int32_t count = CountOfPosition(settings.still_count_index.load());
    return {"still-count " + std::to_string(count), [=] { return Korvel_SetStillCount(count); }};
}

std::int32_t WriteAllToCamera(const ViewerSettings& s) {
    for (const CameraWrite& call : AllWriteCalls(s)) {
        if (const std::int32_t r = call.send(); r != 0) return r;
    }
    if (const std::int32_t r = Korvel_SaveSettings(); r != 0) return r;
    // The camera answers 1 when the save has ended (or the read failed), 2 while it runs.
    while (Korvel_GetSaveResult() == kSaveRunning) std::this_thread::sleep_for(kSavePollInterval);
    return 0;
}

std::int32_t ReadStillCountAndAll(ViewerSettings& settings) {
    std::int32_t count = 0;
    // The count is a byte + 1, 1..256: its index never overflows.
    if (const std::int32_t r = Korvel_GetStillCount(&count); r != 0) return r;
    settings.still_count_index.store(count - 1);
    return ReadAllFromCamera(settings);
}

std::int32_t WriteStillCountAndAll(const ViewerSettings& settings) {
    if (const std::int32_t r = StillCountCall(settings).send(); r != 0) return r;
    return WriteAllToCamera(settings);
}

void SyncWithCamera(ViewerSettings& settings) {
    switch (settings.priority.load()) {
        case kPriorityPc:
            WriteStillCountAndAll(settings);
            break;
        case kPriorityCamera:
            ReadStillCountAndAll(settings);
            break;
        default:
            break;
    }
}

CameraSyncOutcome SyncWithCameraReporting(ViewerSettings& settings,
                                          const std::function<bool()>& stop) {
    CameraSyncOutcome outcome;
    const std::int32_t priority = settings.priority.load();
    if (priority != kPriorityPc && priority != kPriorityCamera) return outcome;
    // Runs one call; false when the synchronisation must end (stopped, or no camera answers).
    // The first call decides whether a camera is there at all: the status word may still say
    // "not connected" while the library connects, and the call then waits for the camera.
    auto step = [&](const std::string& name, const std::function<std::int32_t()>& call) {
        if (stop && stop()) {
            outcome.cancelled = true;
            return false;
        }
        const bool first = !outcome.attempted;
        if (Try(call, stop) == 0) {
            outcome.attempted = true;
            return true;
        }
        if (!CameraPresent()) {
            // No camera at the start is left alone, silently; one that went is reported.
            outcome.camera_lost = !first;
            return false;
        }
        outcome.attempted = true;
        outcome.failed.push_back(name);
        return true;
    };

    if (priority == kPriorityCamera) {
        std::vector<CameraRead> reads = {{"number of shoot", [&settings] {
                                              std::int32_t count = 0;
                                              const std::int32_t r = Korvel_GetStillCount(&count);
                                              if (r == 0)
                                                  settings.still_count_index.store(count - 1);
                                              return r;
                                          }}};
        for (CameraRead& read : AllReadCalls(settings)) reads.push_back(std::move(read));
        for (const CameraRead& read : reads) {
            if (!step(read.name, read.read)) break;
        }
        return outcome;
    }

    // A still count the camera refuses (a damaged file) sends nothing else, as before.
    const CameraWrite stillCount = StillCountCall(settings);
    if (!step(stillCount.text, stillCount.send) || !outcome.failed.empty()) return outcome;
    for (const CameraWrite& write : AllWriteCalls(settings)) {
        if (!step(write.text, write.send)) return outcome;
    }
    // The camera stores its settings only when it holds every one the panel sent.
    if (!outcome.failed.empty() || !step("save", Korvel_SaveSettings)) return outcome;
    if (!outcome.failed.empty()) return outcome;
    while (Korvel_GetSaveResult() == kSaveRunning) {
        if (stop && stop()) {
            outcome.cancelled = true;
            return outcome;
        }
        std::this_thread::sleep_for(kSavePollInterval);
    }
    outcome.saved = true;
    return outcome;
}

void CopyCameraSettings(const ViewerSettings& from, ViewerSettings& to) {
    for (SettingWord ViewerSettings::*word :
         {&ViewerSettings::still_count_index, &ViewerSettings::still_interval_index,
          &ViewerSettings::shutter_speed_code, &ViewerSettings::ae_mode, &ViewerSettings::ae_target,
          &ViewerSettings::flickerless_mode, &ViewerSettings::agc_mode, &ViewerSettings::blc_mode,
          &ViewerSettings::mirror_mode, &ViewerSettings::auto_contrast_mode,
          &ViewerSettings::white_balance_mode, &ViewerSettings::dvi_resolution_code,
          &ViewerSettings::gain_index, &ViewerSettings::sharpness, &ViewerSettings::color_density,
          &ViewerSettings::red_level, &ViewerSettings::blue_level}) {
        (to.*word).store((from.*word).load());
    }
}

}  // namespace korvel
