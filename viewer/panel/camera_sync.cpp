#include "panel/camera_sync.h"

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

std::int32_t WriteAllToCamera(const ViewerSettings& s) {
    std::int32_t r = 0;
    if ((r = Korvel_SetStillTimer(CountOfPosition(s.stillIntervalIndex.load()))) != 0) return r;
    if ((r = Korvel_SetShutterSpeed(s.shutterSpeedCode.load())) != 0) return r;
    // AE mode 0 included: "OFF" from the list sends the AGC mode instead, this does not.
    const std::int32_t aeMode = s.aeMode.load();
    if ((r = Korvel_SetAE(aeMode)) != 0) return r;
    if ((r = Korvel_SetAETarget(s.aeTarget.load())) != 0) return r;
    if ((r = Korvel_SetFlickerless(s.flickerlessMode.load())) != 0) return r;
    if (aeMode == 0) {
        if ((r = Korvel_SetAGC(s.agcMode.load())) != 0) return r;
    }
    if ((r = Korvel_SetGain(s.gainIndex.load())) != 0) return r;
    if ((r = Korvel_SetBacklightingAdjustment(s.blcMode.load())) != 0) return r;
    const std::int32_t mirror = s.mirrorMode.load();
    if ((r = Korvel_SetMirror(mirror & 1, mirror & 2)) != 0) return r;
    if ((r = Korvel_SetAutoContrast(s.autoContrastMode.load())) != 0) return r;
    if ((r = Korvel_SetAWB(s.whiteBalanceMode.load())) != 0) return r;
    if ((r = Korvel_SetWB(s.redLevel.load(), s.blueLevel.load())) != 0) return r;
    if ((r = Korvel_SetDVIResolution(s.dviResolutionCode.load())) != 0) return r;
    if ((r = Korvel_SetSharp(s.sharpness.load())) != 0) return r;
    if ((r = Korvel_SetColorDensity(s.colorDensity.load())) != 0) return r;
    if ((r = Korvel_SaveSettings()) != 0) return r;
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
    const std::int32_t r = Korvel_SetStillCount(CountOfPosition(settings.stillCountIndex.load()));
    if (r != 0) return r;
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
