// The camera's settings by name: the one catalogue of what each setting is called, what values
// it takes and how it is read and written over the library's exports. The korvel tool's get, set
// and load, the GStreamer element's properties and the Python module's properties all draw on
// it, so that a name or a range is written down once.
//
// The calls go through the library's exports; the program that links this chooses the library
// build (the shared one, or the tests' simulator build).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct ValueRange {
    std::int32_t min, max;
};

// One reading of a setting through the library's exports.
struct SettingReading {
    std::int32_t result = 0;  // the library's result; 0 when read
    // One group of values for each line `korvel get` prints: a trigger setting has four groups
    // ("number a b c"), every other setting one.
    std::vector<std::vector<std::int32_t>> groups;
    // Set when the camera holds a pattern that is no value of the setting ("unknown (12 34)" for
    // gain bytes outside the gain table); groups is empty then.
    std::string unknown;
};

struct CameraSetting {
    const char* name;                // as `korvel get` prints it
    std::vector<ValueRange> values;  // what a write takes, in order (wb: red, blue)
    const char* meaning;             // what the values are, for help texts; may be ""
    std::int32_t (*write)(std::span<const std::int32_t> values);  // the library's result
    SettingReading (*read)();
};

// Every setting, in the order `korvel get` prints them.
std::span<const CameraSetting> CameraSettings();
// The setting of that name, or null.
const CameraSetting* FindCameraSetting(std::string_view name);
// "gain takes 1 decimal value (0 to 66): index".
std::string DescribeSetting(const CameraSetting& setting);
// Empty when `values` fit the setting's count and ranges; otherwise what is wrong and what the
// setting takes.
std::string CheckSettingValues(const CameraSetting& setting, std::span<const std::int32_t> values);
// " shutter-speed gain ..." for messages about an unknown name.
std::string SettingNames();

// The camera's sensor sizes, by code; the library's buffer sizes follow the same codes.
struct SensorSize {
    std::int32_t code;
    const char* name;
    std::uint32_t width, height;
};
std::span<const SensorSize> SensorSizes();
// A size code from "0".."3", a name ("1080p", "XGA", any case) or "WxH"; nothing for anything
// else, the empty text included.
std::optional<std::int32_t> ParseSensorSize(std::string_view text);
// The size of a code, or null.
const SensorSize* FindSensorSize(std::int32_t code);
// "0 QXGA 2048x1536, 1 XGA 1024x768, ..." for help texts and messages.
std::string SensorSizeList();

}  // namespace korvel
