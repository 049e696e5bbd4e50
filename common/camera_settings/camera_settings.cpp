/*
 * Keeps a table of the camera's adjustable settings and a smaller one of its picture sizes, and
 * turns user text into entries of either. Each setting pairs its value ranges with a function that
 * writes it and one that reads it back through the Korvel_ calls. A caller finds a setting by
 * name, has its values checked against the ranges, and only then passes them to the writing
 * function, which indexes them without a check of its own. Readings come back as a result code
 * with groups of numbers, or with a text where no number fits.
 */
#include "camera_settings/camera_settings.h"

#include <strings.h>

#include <array>
#include <cstdio>

#include "korvel_api.h"
#include "zq880_protocol.h"

namespace korvel {

namespace {

using Values = std::span<const std::int32_t>;

// On a failed call the values are dropped and only the code is kept, so the placeholders that the
// readers below start from never look like camera data.
SettingReading One(std::int32_t result, std::vector<std::int32_t> values) {
    SettingReading reading;
    reading.result = result;
    if (result == 0) reading.groups.push_back(std::move(values));
    return reading;
}

// The camera cannot report its gain index and the library only remembers the last one it set in
// this process, so the index is found from the camera's two gain bytes in the camera's gain
// table.
SettingReading ReadGain() {
    constexpr protocol::Register kGain = protocol::kGain;
    std::uint8_t bytes[kGain.length] = {};
    const std::int32_t result = Korvel_DeviceRead(kGain.device, kGain.address, kGain.length, bytes);
    // Leaving here keeps the zeroed bytes of a failed read from being looked up as if they were a
    // gain.
    if (result != 0) return {result, {}, {}};
    // Index 0 is a valid gain, so only a negative index means that the pair is not in the table.
    if (const int index = protocol::GainIndexOf(bytes[0], bytes[1]); index >= 0) {
        return One(0, {index});
    }
    char text[32];
    std::snprintf(text, sizeof text, "unknown (%02x %02x)", bytes[0], bytes[1]);
    // The read itself succeeded, so the result stays 0 and the text carries the bytes: 0x01 and
    // 0xa0 give "unknown (01 a0)".
    return {0, {}, text};
}

// A getter with one output.
template <std::int32_t (*Get)(std::int32_t*)>
SettingReading Single() {
    // The getter is a template argument, not a parameter, so each instantiation is a plain
    // function without arguments that can stand directly in the table.
    std::int32_t value = 0;
    const std::int32_t result = Get(&value);
    return One(result, {value});
}

// A getter with two outputs.
template <std::int32_t (*Get)(std::int32_t*, std::int32_t*)>
SettingReading Pair() {
    // Both outputs go into one group in the getter's order.
    std::int32_t a = 0, b = 0;
    const std::int32_t result = Get(&a, &b);
    return One(result, {a, b});
}

SettingReading ReadFlickerless() {
    std::int32_t mode = -1;  // the camera may hold a pattern that is no mode
    const std::int32_t result = Korvel_GetFlickerless(&mode);
    // Only a successful call that leaves a negative mode is "unknown"; a failed one goes on to
    // One, which keeps its error code.
    if (result == 0 && mode < 0) return {0, {}, "unknown"};
    return One(result, {mode});
}

SettingReading ReadTrigSettings() {
    SettingReading reading;
    // The loop also ends at the first failure, so that error code is not overwritten by a later
    // call.
    for (std::int32_t n = 0; n < 4 && reading.result == 0; ++n) {
        std::int32_t a = 0, b = 0, c = 0;
        reading.result = Korvel_GetTrigSetting(n, &a, &b, &c);
        // The number leads the group, giving the same order of four values that the trig-setting
        // writer takes.
        if (reading.result == 0) reading.groups.push_back({n, a, b, c});
    }
    // All or nothing: if number 2 fails, the groups already read for 0 and 1 are discarded too.
    if (reading.result != 0) reading.groups.clear();
    return reading;
}

const std::vector<CameraSetting>& Catalogue() {
    // Built on the first call and never changed afterwards, so pointers and spans into it stay
    // valid. Every row needs as many ranges as its writer indexes, as in wb with two ranges for
    // v[0] and v[1], because the count check relies on the ranges alone.
    static const std::vector<CameraSetting> settings = {
        {"shutter-speed",
         {{0, 255}},
         "code",
         [](Values v) { return Korvel_SetShutterSpeed(v[0]); },
         Single<Korvel_GetShutterSpeed>},
        {"gain",
         {{0, protocol::kGainSteps - 1}},
         "index",
         [](Values v) { return Korvel_SetGain(v[0]); },
         ReadGain},
        {"sharpness",
         {{0, 63}},
         "",
         [](Values v) { return Korvel_SetSharp(v[0]); },
         Single<Korvel_GetSharp>},
        {"auto-contrast",
         {{0, 3}},
         "mode",
         [](Values v) { return Korvel_SetAutoContrast(v[0]); },
         Single<Korvel_GetAutoContrast>},
        {"color-density",
         {{1, 127}},
         "",
         [](Values v) { return Korvel_SetColorDensity(v[0]); },
         Single<Korvel_GetColorDensity>},
        {"wb",
         {{0, 255}, {0, 255}},
         "red blue",
         [](Values v) { return Korvel_SetWB(v[0], v[1]); },
         Pair<Korvel_GetWB>},
        {"awb",
         {{0, 2}},
         "0 manual, 1 and 2 automatic",
         [](Values v) { return Korvel_SetAWB(v[0]); },
         Single<Korvel_GetAWB>},
        {"ae",
         {{0, 2}},
         "0 off, 1 and 2 automatic",
         [](Values v) { return Korvel_SetAE(v[0]); },
         Single<Korvel_GetAE>},
        {"ae-target",
         {{0, 255}},
         "",
         [](Values v) { return Korvel_SetAETarget(v[0]); },
         Single<Korvel_GetAETarget>},
        {"backlighting",
         {{0, 1}},
         "0 off, 1 on",
         [](Values v) { return Korvel_SetBacklightingAdjustment(v[0]); },
         Single<Korvel_GetBacklightingAdjustment>},
        {"agc",
         {{0, 1}},
         "0 off, 1 on",
         [](Values v) { return Korvel_SetAGC(v[0]); },
         Single<Korvel_GetAGC>},
        {"flickerless",
         {{0, 2}},
         "mode",
         [](Values v) { return Korvel_SetFlickerless(v[0]); },
         ReadFlickerless},
        {"mirror",
         {{0, 1}, {0, 1}},
         "horizontal vertical",
         [](Values v) { return Korvel_SetMirror(v[0], v[1]); },
         Pair<Korvel_GetMirror>},
        {"still-count",
         {{1, 10}},
         "",
         [](Values v) { return Korvel_SetStillCount(v[0]); },
         Single<Korvel_GetStillCount>},
        {"still-timer",
         {{1, 10}},
         "tenths of a second",
         [](Values v) { return Korvel_SetStillTimer(v[0]); },
         Single<Korvel_GetStillTimer>},
        {"still-select",
         {{1, 10}},
         "",
         [](Values v) { return Korvel_SetStillSelect(v[0]); },
         Single<Korvel_GetStillSelect>},
        {"trig-mode",
         {{0, 3}},
         "",
         [](Values v) { return Korvel_SetTrigMode(v[0]); },
         Single<Korvel_GetTrigMode>},
        {"trig-setting",
         {{0, 3}, {0, 255}, {0, 255}, {0, 255}},
         "number a b c",
         [](Values v) { return Korvel_SetTrigSetting(v[0], v[1], v[2], v[3]); },
         ReadTrigSettings},
        {"dvi-resolution",
         {{0, 3}},
         "code",
         [](Values v) { return Korvel_SetDVIResolution(v[0]); },
         Single<Korvel_GetDVIResolution>},
    };
    return settings;
}

// The camera's sizes by code, with the names the tools take and print.
constexpr SensorSize Named(std::int32_t code, const char* name) {
    // The code doubles as the index into the protocol's table, so the codes listed below must
    // follow that table's order.
    const auto size = protocol::kSensorSizes[static_cast<std::size_t>(code)];
    return {code, name, size.width, size.height};
}
constexpr SensorSize kSensorSizes[] = {
    Named(0, "QXGA"),
    Named(1, "XGA"),
    Named(2, "VGA"),
    Named(3, "1080p"),
};
// Stops the build when a size is added to the protocol's table without a name here.
static_assert(std::size(kSensorSizes) == protocol::kSensorSizes.size());

}  // namespace

std::span<const CameraSetting> CameraSettings() {
    return Catalogue();
}

// The match is exact, including case; an unknown name gives null.
const CameraSetting* FindCameraSetting(std::string_view name) {
    for (const CameraSetting& s : Catalogue()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

// For wb this gives "wb takes 2 decimal values (0 to 255, 0 to 255): red blue".
std::string DescribeSetting(const CameraSetting& s) {
    std::string text;
    for (const ValueRange& r : s.values) {
        text += (text.empty() ? "" : ", ") + std::to_string(r.min) + " to " + std::to_string(r.max);
    }
    text = std::string(s.name) + " takes " + std::to_string(s.values.size()) + " decimal value" +
           (s.values.size() > 1 ? "s" : "") + " (" + text + ")";
    if (s.meaning[0] != '\0') text += ": " + std::string(s.meaning);
    return text;
}

// Returns an empty string when the values fit, otherwise a message for the user. Values 0 and 2
// for mirror give "2 is out of range: mirror takes 2 decimal values (0 to 1, 0 to 1): horizontal
// vertical".
std::string CheckSettingValues(const CameraSetting& s, std::span<const std::int32_t> values) {
    // The count must be settled first, since the loop indexes both lists by the same i.
    if (values.size() != s.values.size()) return DescribeSetting(s);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < s.values[i].min || values[i] > s.values[i].max) {
            return std::to_string(values[i]) + " is out of range: " + DescribeSetting(s);
        }
    }
    return {};
}

// Every name has a space before it, the first included, so the list can directly follow a heading.
std::string SettingNames() {
    std::string names;
    for (const CameraSetting& s : Catalogue()) names += std::string(" ") + s.name;
    return names;
}

std::span<const SensorSize> SensorSizes() {
    return kSensorSizes;
}

std::optional<std::int32_t> ParseSensorSize(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    // strcasecmp needs a terminated string, which a string_view does not promise.
    const std::string word(text);
    for (const SensorSize& s : kSensorSizes) {
        const std::string dimensions = std::to_string(s.width) + "x" + std::to_string(s.height);
        // The code is compared as text, so "3" matches but "03" does not; names and dimensions
        // ignore case, so "1920X1080" also gives 3.
        if (word == std::to_string(s.code) || strcasecmp(word.c_str(), s.name) == 0 ||
            strcasecmp(word.c_str(), dimensions.c_str()) == 0) {
            return s.code;
        }
    }
    return std::nullopt;
}

// Searches by code instead of indexing, so a negative or too large code gives null.
const SensorSize* FindSensorSize(std::int32_t code) {
    for (const SensorSize& s : kSensorSizes) {
        if (s.code == code) return &s;
    }
    return nullptr;
}

// The list starts "0 QXGA 2048x1536, 1 XGA", showing all three forms that ParseSensorSize accepts.
std::string SensorSizeList() {
    std::string text;
    for (const SensorSize& s : kSensorSizes) {
        text += (text.empty() ? "" : ", ") + std::to_string(s.code) + " " + s.name + " " +
                std::to_string(s.width) + "x" + std::to_string(s.height);
    }
    return text;
}

}  // namespace korvel
