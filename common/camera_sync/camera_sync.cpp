#include "camera_sync/camera_sync.h"

#include <chrono>
#include <limits>
#include <thread>

#include "korvel_api.h"

namespace halvex {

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

}  // namespace

std::int32_t ReadAllFromCamera(ViewerSettings& s) {
    std::int32_t r = 0;
    // The still timer reads 1..256 (a byte + 1), so the index never overflows.
    if ((r = ReadInto(s.stillIntervalIndex, Korvel_GetStillTimer, -1)) != 0) return r;
    if ((r = ReadInto(s.shutterSpeedCode, Korvel_GetShutterSpeed)) != 0) return r;
    if ((r = ReadInto(s.aeMode, Korvel_GetAE)) != 0) return r;
    if ((r = ReadInto(s.aeTarget, Korvel_GetAETarget)) != 0) return r;
    if ((r = ReadInto(s.flickerlessMode, Korvel_GetFlickerless)) != 0) return r;
    if ((r = ReadInto(s.agcMode, Korvel_GetAGC)) != 0) return r;
    // With the camera's automatic gain on, the panel shows AE "OFF" whatever AE mode it has.
    if (s.agcMode.load() != 0) s.aeMode.store(0);
    if ((r = ReadInto(s.blcMode, Korvel_GetBacklightingAdjustment)) != 0) return r;
    {
        std::int32_t horizontal = 0;
        std::int32_t vertical = 0;
        if ((r = Korvel_GetMirror(&horizontal, &vertical)) != 0) return r;
        s.mirrorMode.store((horizontal != 0 ? 1 : 0) + (vertical != 0 ? 2 : 0));
    }
    if ((r = ReadInto(s.autoContrastMode, Korvel_GetAutoContrast)) != 0) return r;
    if ((r = ReadInto(s.whiteBalanceMode, Korvel_GetAWB)) != 0) return r;
    if ((r = ReadInto(s.dviResolutionCode, Korvel_GetDVIResolution)) != 0) return r;
    if ((r = ReadInto(s.gainIndex, Korvel_GetGain)) != 0) return r;
    if ((r = ReadInto(s.sharpness, Korvel_GetSharp)) != 0) return r;
    if ((r = ReadInto(s.colorDensity, Korvel_GetColorDensity)) != 0) return r;
    {
        std::int32_t red = s.redLevel.load();
        std::int32_t blue = s.blueLevel.load();
        if ((r = Korvel_GetWB(&red, &blue)) != 0) return r;
        s.redLevel.store(red);
        s.blueLevel.store(blue);
    }
    return 0;
}

std::vector<CameraWrite> AllWriteCalls(const ViewerSettings& s) {
    const std::int32_t interval = CountOfPosition(s.stillIntervalIndex.load());
    const std::int32_t shutter = s.shutterSpeedCode.load();
    const std::int32_t ae = s.aeMode.load();
    const std::int32_t target = s.aeTarget.load();
    const std::int32_t flickerless = s.flickerlessMode.load();
    const std::int32_t agc = s.agcMode.load();
    const std::int32_t gain = s.gainIndex.load();
    const std::int32_t blc = s.blcMode.load();
    const std::int32_t mirror = s.mirrorMode.load();
    const std::int32_t contrast = s.autoContrastMode.load();
    const std::int32_t awb = s.whiteBalanceMode.load();
    const std::int32_t red = s.redLevel.load();
    const std::int32_t blue = s.blueLevel.load();
    const std::int32_t dvi = s.dviResolutionCode.load();
    const std::int32_t sharpness = s.sharpness.load();
    const std::int32_t density = s.colorDensity.load();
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
    const std::int32_t count = CountOfPosition(settings.stillCountIndex.load());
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
    settings.stillCountIndex.store(count - 1);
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

}  // namespace halvex
