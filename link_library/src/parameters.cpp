// The camera's settings: each export gives one setting a name, a range and an encoding.
//
// Every setting is a few bytes in one of three register spaces, moved with Korvel_DeviceRead and
// Korvel_DeviceWrite. Image processor settings only take effect once the camera is told which
// group to apply; the camera controller and the still unit take their bytes at once.
//
// Most settings share one of two shapes (write a value and apply it; read a value and decode
// it), so one table describes them and two functions run them. The rest are the
// read-modify-write settings of the shared exposure register and a few with two outputs.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "korvel_api.h"
#include "library_state.h"
#include "zq880_protocol.h"

namespace korvel {
namespace {

using namespace protocol;  // the register map, the apply groups and the gain table

constexpr uint32_t kNoApply = 0;

// The last gain index set, for Korvel_GetGain: the camera cannot tell it back. Written by any
// caller thread.
std::atomic<int32_t> last_gain_index{0};

// Auto contrast mode to register byte, and back.
constexpr std::array<uint8_t, 4> kAutoContrastBytes{0x00, 0x10, 0x18, 0x1F};

using Bytes = std::array<uint8_t, 3>;

int32_t Write(const Register& r, const Bytes& bytes) {
    return Korvel_DeviceWrite(r.device, r.address, r.length, bytes.data());
}

int32_t Read(const Register& r, Bytes& bytes) {
    return Korvel_DeviceRead(r.device, r.address, r.length, bytes.data());
}

int32_t Apply(uint32_t mask) {
    if (mask == kNoApply) return 0;
    return Write(kApplyRequest, {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                                 static_cast<uint8_t>(mask >> 16)});
}

// Ranges are compared unsigned, so a negative value is out of range.
bool InRange(int32_t value, uint32_t min, uint32_t max) {
    const auto v = static_cast<uint32_t>(value);
    return v >= min && v <= max;
}

uint8_t Low(int32_t value) {
    return static_cast<uint8_t>(value);
}

// ---- Settings of one value -------------------------------------------------------------------

struct ValueSetting {
    Register write;
    uint32_t min, max;  // accepted values
    uint32_t apply;     // group to apply after the write, or kNoApply
    Bytes (*encode)(uint32_t value);
    Register read;
    bool clear_first;  // the getter sets its output to 0 before it reads
    std::optional<int32_t> (*decode)(const Bytes& bytes);  // nullopt: output left as it was
};

constexpr uint32_t kAny = 0xFFFFFFFFu;

Bytes OneByte(uint32_t v) {
    return {static_cast<uint8_t>(v)};
}
std::optional<int32_t> FirstByte(const Bytes& b) {
    return b[0];
}
// The still unit takes a count as two bytes, 0 and count - 1.
Bytes CountMinusOne(uint32_t v) {
    return {0x00, static_cast<uint8_t>(v - 1)};
}
std::optional<int32_t> SecondBytePlusOne(const Bytes& b) {
    return b[1] + 1;
}

enum Value {
    kValueShutterSpeed,
    kValueGain,
    kValueSharp,
    kValueAutoContrast,
    kValueColorDensity,
    kValueAETarget,
    kValueBacklighting,
    kValueStillCount,
    kValueStillTimer,
    kValueStillSelect,
    kValueTrigMode,
    kValueDVIResolution,
    kValueCount
};

const std::array<ValueSetting, kValueCount> kValueSettings{{
    // The viewer sends shutter speed codes 3 to 16; the camera takes any byte.
    {kShutterSpeed, 0, kAny, kNoApply, OneByte, kShutterSpeed, false, FirstByte},
    {kGain, 0, kGainSteps - 1, kApplyExposure,
     [](uint32_t v) {
         return Bytes{kGainTable[v][0], kGainTable[v][1]};
     },
     kGain, false, nullptr},  // the getter answers from the library state
    {kSharpness, 0, 63, kApplySharpness, OneByte, kSharpness, false, FirstByte},
    {kAutoContrast, 0, 3, kApplyContrast, [](uint32_t v) { return OneByte(kAutoContrastBytes[v]); },
     kAutoContrast, false,
     [](const Bytes& b) -> std::optional<int32_t> {
         const uint8_t pattern = b[0] & 0x1F;
         for (int32_t mode = 0; mode < 4; ++mode) {
             if (pattern == kAutoContrastBytes[static_cast<size_t>(mode)]) return mode;
         }
         return (b[0] & 0x10) ? 2 : 0;
     }},
    {kColorDensity, 1, 127, kApplyColorDensity,
     [](uint32_t v) {
         return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
     },
     kColorDensityRead, false,
     [](const Bytes& b) -> std::optional<int32_t> { return b[0] & 0x7F; }},
    {kAETarget, 0, 255, kApplyAETarget, OneByte, kAETarget, false, FirstByte},
    {kBacklighting, 0, 1, kApplyExposure, [](uint32_t v) { return OneByte(v ? 0x38 : 0x08); },
     kBacklighting, false,
     [](const Bytes& b) -> std::optional<int32_t> { return (b[0] & 0x30) == 0x30 ? 1 : 0; }},
    {kStillCount, 1, 10, kNoApply, CountMinusOne, kStillCount, false, SecondBytePlusOne},
    {kStillTimer, 1, 10, kNoApply, CountMinusOne, kStillTimer, false, SecondBytePlusOne},
    {kStillSelect, 1, 10, kNoApply, CountMinusOne, kStillSelect, false, SecondBytePlusOne},
    {kTrigMode, 0, 3, kNoApply, OneByte, kTrigMode, true, FirstByte},
    {kDVIResolution, 0, 3, kNoApply, OneByte, kDVIResolution, true, FirstByte},
}};

// The apply request goes out even when the setting's own write failed.
int32_t SetValue(Value which, int32_t value) {
    const ValueSetting& s = kValueSettings[which];
    if (!InRange(value, s.min, s.max)) return -1;
    const int32_t failures = Write(s.write, s.encode(static_cast<uint32_t>(value)));
    return failures + Apply(s.apply);
}

int32_t GetValue(Value which, int32_t* out) {
    const ValueSetting& s = kValueSettings[which];
    if (out == nullptr) return -1;
    if (s.clear_first) *out = 0;
    Bytes bytes{};
    if (Read(s.read, bytes) != 0) return 1;
    if (const auto decoded = s.decode(bytes)) *out = *decoded;
    return 0;
}

// ---- Read-modify-write settings of the exposure control register -----------------------------

// Register 48 is shared: flickerless owns bits 0-2, AE bits 3-7, AGC bits 7 and 4. Each setter
// keeps the other bits by reading the register first; a failed read counts as a failure and the
// change is made to 0.
struct BitChange {
    uint8_t keep;
    uint8_t set;
};

// Register 52 follows AE and AGC; kNoAGCByte leaves it alone.
constexpr int kNoAGCByte = -1;

struct ExposureMode {
    BitChange control;
    int agc_byte;
};

constexpr std::array<ExposureMode, 3> kAEModes{{
    {{0x07, 0x00}, 0x05},
    {{0x07, 0x80}, 0x05},
    {{0x07, 0x90}, 0x05},
}};
constexpr std::array<ExposureMode, 2> kAGCModes{{
    {{0x6F, 0x00}, 0x05},  // off clears bits 7 and 4
    {{0xFF, 0x80}, 0x45},
}};
constexpr std::array<ExposureMode, 3> kFlickerlessModes{{
    {{0xF8, 0x00}, kNoAGCByte},
    {{0xF8, 0x04}, kNoAGCByte},
    {{0xF8, 0x06}, kNoAGCByte},
}};

int32_t ReadModifyWrite(const Register& r, BitChange change, int agc_byte, uint32_t apply) {
    Bytes bytes{};
    int32_t failures = Read(r, bytes);
    bytes[0] = static_cast<uint8_t>((bytes[0] & change.keep) | change.set);
    failures += Write(r, bytes);
    if (agc_byte != kNoAGCByte) failures += Write(kAGCControl, {static_cast<uint8_t>(agc_byte)});
    return failures + Apply(apply);
}

template <size_t N>
int32_t SetExposureMode(const std::array<ExposureMode, N>& modes, int32_t mode) {
    if (!InRange(mode, 0, N - 1)) return -1;
    const ExposureMode& m = modes[static_cast<size_t>(mode)];
    return ReadModifyWrite(kExposureControl, m.control, m.agc_byte, kApplyExposure);
}

}  // namespace
}  // namespace korvel

using korvel::Bytes;
using korvel::GetValue;
using korvel::Read;
using korvel::SetValue;
using korvel::Write;

extern "C" {

KORVEL_API int32_t Korvel_SetShutterSpeed(int32_t speed) {
    return SetValue(korvel::kValueShutterSpeed, speed);
}
KORVEL_API int32_t Korvel_GetShutterSpeed(int32_t* speed) {
    return GetValue(korvel::kValueShutterSpeed, speed);
}

// The index is remembered before anything is sent: the camera cannot tell it back.
KORVEL_API int32_t Korvel_SetGain(int32_t index) {
    if (!korvel::InRange(index, 0, korvel::kGainSteps - 1)) return -1;
    korvel::last_gain_index.store(index);
    return SetValue(korvel::kValueGain, index);
}
KORVEL_API int32_t Korvel_GetGain(int32_t* index) {
    if (index == nullptr) return -1;
    *index = korvel::last_gain_index.load();
    return 0;
}

KORVEL_API int32_t Korvel_SetSharp(int32_t value) {
    return SetValue(korvel::kValueSharp, value);
}
KORVEL_API int32_t Korvel_GetSharp(int32_t* value) {
    return GetValue(korvel::kValueSharp, value);
}

KORVEL_API int32_t Korvel_SetAutoContrast(int32_t mode) {
    return SetValue(korvel::kValueAutoContrast, mode);
}
KORVEL_API int32_t Korvel_GetAutoContrast(int32_t* mode) {
    return GetValue(korvel::kValueAutoContrast, mode);
}

KORVEL_API int32_t Korvel_SetColorDensity(int32_t density) {
    return SetValue(korvel::kValueColorDensity, density);
}
KORVEL_API int32_t Korvel_GetColorDensity(int32_t* density) {
    return GetValue(korvel::kValueColorDensity, density);
}

KORVEL_API int32_t Korvel_SetWB(int32_t red, int32_t blue) {
    if (!korvel::InRange(red, 0, 255) || !korvel::InRange(blue, 0, 255)) return -1;
    const int32_t failures = Write(korvel::kWBLevels, {korvel::Low(red), korvel::Low(blue)});
    return failures + korvel::Apply(korvel::kApplyWB);
}
KORVEL_API int32_t Korvel_GetWB(int32_t* red, int32_t* blue) {
    if (red == nullptr || blue == nullptr) return -1;
    Bytes bytes{};
    if (Read(korvel::kWBLevels, bytes) != 0) return 1;
    *red = bytes[0];
    *blue = bytes[1];
    return 0;
}

// Unlike the other setters, white balance mode stops at the first failed request: applying
// half a mode change would leave the camera between modes.
KORVEL_API int32_t Korvel_SetAWB(int32_t mode) {
    struct AWBMode {
        uint8_t control, mode;
    };
    static constexpr std::array<AWBMode, 3> kModes{{{0x48, 0x00}, {0xC8, 0x25}, {0xC8, 0x65}}};
    if (!korvel::InRange(mode, 0, 2)) return -1;
    const AWBMode& m = kModes[static_cast<size_t>(mode)];
    if (const int32_t r = Write(korvel::kAWBControl, {m.control}); r != 0) return r;
    if (const int32_t r = Write(korvel::kAWBMode, {m.mode}); r != 0) return r;
    return korvel::Apply(korvel::kApplyAWB);
}
KORVEL_API int32_t Korvel_GetAWB(int32_t* mode) {
    if (mode == nullptr) return -1;
    Bytes control{}, awb_mode{};
    const int32_t r1 = Read(korvel::kAWBControl, control);
    const int32_t r2 = Read(korvel::kAWBMode, awb_mode);
    if (r1 != 0 || r2 != 0) return 1;
    *mode = (control[0] & 0x80) ? 1 + ((awb_mode[0] >> 6) & 1) : 0;
    return 0;
}

KORVEL_API int32_t Korvel_Start1PushAWB(void) {
    return Write(korvel::kOnePushAWB, {1});
}

// The result pair lies in the opposite order from the white balance levels: red is the higher
// address. The outputs are written whenever the camera reports the run ended, also when the
// result read failed; the result 1 then marks them as meaningless.
KORVEL_API int32_t Korvel_Get1PushAWBResult(int32_t* red, int32_t* blue) {
    if (red == nullptr || blue == nullptr) return -1;
    Bytes status{};
    if (Read(korvel::kOnePushAWB, status) != 0) return 1;
    if (status[0] != 0) return 2;
    Bytes result{};
    const int32_t r = Read(korvel::kOnePushResult, result);
    *red = result[1];
    *blue = result[0];
    return r;
}

KORVEL_API int32_t Korvel_SetAE(int32_t mode) {
    return korvel::SetExposureMode(korvel::kAEModes, mode);
}
KORVEL_API int32_t Korvel_GetAE(int32_t* mode) {
    if (mode == nullptr) return -1;
    Bytes bytes{};
    if (Read(korvel::kExposureControl, bytes) != 0) return 1;
    const uint8_t bits = bytes[0] & 0xF8;
    *mode = bits == 0 ? 0 : (bits == 0x90 ? 2 : 1);
    return 0;
}

KORVEL_API int32_t Korvel_SetAETarget(int32_t target) {
    return SetValue(korvel::kValueAETarget, target);
}
KORVEL_API int32_t Korvel_GetAETarget(int32_t* target) {
    return GetValue(korvel::kValueAETarget, target);
}

KORVEL_API int32_t Korvel_SetBacklightingAdjustment(int32_t on) {
    return SetValue(korvel::kValueBacklighting, on);
}
KORVEL_API int32_t Korvel_GetBacklightingAdjustment(int32_t* on) {
    return GetValue(korvel::kValueBacklighting, on);
}

KORVEL_API int32_t Korvel_SetAGC(int32_t on) {
    return korvel::SetExposureMode(korvel::kAGCModes, on);
}
KORVEL_API int32_t Korvel_GetAGC(int32_t* on) {
    if (on == nullptr) return -1;
    Bytes bytes{};
    if (Read(korvel::kAGCControl, bytes) != 0) return 1;
    *on = (bytes[0] >> 6) & 1;
    return 0;
}

KORVEL_API int32_t Korvel_SetFlickerless(int32_t mode) {
    return korvel::SetExposureMode(korvel::kFlickerlessModes, mode);
}
// Bit patterns the setter never writes leave the output as it was, with success.
KORVEL_API int32_t Korvel_GetFlickerless(int32_t* mode) {
    if (mode == nullptr) return -1;
    Bytes bytes{};
    if (Read(korvel::kExposureControl, bytes) != 0) return 1;
    // Low bits 0, 4 and 6 are modes 0, 1 and 2; -1 marks the others.
    static constexpr std::array<int8_t, 8> kModeOf{0, -1, -1, -1, 1, -1, 2, -1};
    if (const int8_t m = kModeOf[bytes[0] & 0x07]; m >= 0) *mode = m;
    return 0;
}

KORVEL_API int32_t Korvel_SetMirror(int32_t horizontal, int32_t vertical) {
    const auto set =
        static_cast<uint8_t>((horizontal != 0 ? 0x04 : 0) | (vertical != 0 ? 0x08 : 0));
    return korvel::ReadModifyWrite(korvel::kMirror, {0xF3, set}, korvel::kNoAGCByte,
                                   korvel::kApplyMirror);
}
KORVEL_API int32_t Korvel_GetMirror(int32_t* horizontal, int32_t* vertical) {
    if (horizontal == nullptr || vertical == nullptr) return -1;
    Bytes bytes{};
    if (Read(korvel::kMirror, bytes) != 0) return 1;
    *horizontal = (bytes[0] >> 2) & 1;
    *vertical = (bytes[0] >> 3) & 1;
    return 0;
}

KORVEL_API int32_t Korvel_SetStillCount(int32_t count) {
    return SetValue(korvel::kValueStillCount, count);
}
KORVEL_API int32_t Korvel_GetStillCount(int32_t* count) {
    return GetValue(korvel::kValueStillCount, count);
}
KORVEL_API int32_t Korvel_SetStillTimer(int32_t timer) {
    return SetValue(korvel::kValueStillTimer, timer);
}
KORVEL_API int32_t Korvel_GetStillTimer(int32_t* timer) {
    return GetValue(korvel::kValueStillTimer, timer);
}
KORVEL_API int32_t Korvel_SetStillSelect(int32_t still) {
    return SetValue(korvel::kValueStillSelect, still);
}
KORVEL_API int32_t Korvel_GetStillSelect(int32_t* still) {
    return GetValue(korvel::kValueStillSelect, still);
}

KORVEL_API int32_t Korvel_SetTrigMode(int32_t mode) {
    return SetValue(korvel::kValueTrigMode, mode);
}
KORVEL_API int32_t Korvel_GetTrigMode(int32_t* mode) {
    return GetValue(korvel::kValueTrigMode, mode);
}

KORVEL_API int32_t Korvel_SetTrigSetting(int32_t number, int32_t a, int32_t b, int32_t c) {
    if (!korvel::InRange(number, 0, 3)) return -1;
    return Write(korvel::TrigSettingRegister(static_cast<uint32_t>(number)),
                 {korvel::Low(a), korvel::Low(b), korvel::Low(c)});
}
// Null outputs are allowed: a caller may want one byte of the three.
KORVEL_API int32_t Korvel_GetTrigSetting(int32_t number, int32_t* a, int32_t* b, int32_t* c) {
    if (!korvel::InRange(number, 0, 3)) return -1;
    Bytes bytes{};
    if (Read(korvel::TrigSettingRegister(static_cast<uint32_t>(number)), bytes) != 0) return 1;
    if (a != nullptr) *a = bytes[0];
    if (b != nullptr) *b = bytes[1];
    if (c != nullptr) *c = bytes[2];
    return 0;
}

KORVEL_API int32_t Korvel_SetDVIResolution(int32_t code) {
    return SetValue(korvel::kValueDVIResolution, code);
}
KORVEL_API int32_t Korvel_GetDVIResolution(int32_t* code) {
    return GetValue(korvel::kValueDVIResolution, code);
}

KORVEL_API int32_t Korvel_SaveSettings(void) {
    return Write(korvel::kSaveSettings, {1});
}

// 1 both when saving has ended and when the camera could not be asked.
KORVEL_API int32_t Korvel_GetSaveResult(void) {
    Bytes bytes{};
    if (Read(korvel::kSaveSettings, bytes) != 0) return 1;
    return bytes[0] != 0 ? 2 : 1;
}

}  // extern "C"
