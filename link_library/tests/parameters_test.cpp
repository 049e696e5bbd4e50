// The camera settings: the exact requests of every export, the decoding of every getter, the
// argument checks, behaviour without a camera, and the simulated camera's reactions (apply,
// one-push white balance, saving over re-plugging).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "korvel_api.h"
#include "sim_fixture.h"

namespace korvel::testing {
namespace {

using std::chrono::milliseconds;

// ---- Requests as the camera sees them -----------------------------------------------------

struct Request {
    // Selects the direction, and with it whether data takes part in a comparison. A read is
    // described by its device, address and length alone.
    bool write;
    uint8_t device;
    uint16_t address;
    // For a write this is the number of data bytes; for a read it is the number of bytes asked
    // for.
    uint16_t length;
    std::vector<uint8_t> data;  // the bytes of a write
};

Request W(uint8_t device, uint16_t address, std::vector<uint8_t> data) {
    // The size has to be taken before the vector is moved into the result, since a moved-from
    // vector no longer has a reliable size.
    const auto length = static_cast<uint16_t>(data.size());
    return {true, device, address, length, std::move(data)};
}
Request R(uint8_t device, uint16_t address, uint16_t length) {
    return {false, device, address, length, {}};
}
Request Apply(uint32_t mask) {
    // Sends the mask as three bytes, lowest first, to address 13 of device 2. Apply(0x001000)
    // becomes the bytes 00 10 00 and Apply(0x010000) becomes 00 00 01; bits above the 24th are
    // dropped.
    return W(2, 13,
             {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
              static_cast<uint8_t>(mask >> 16)});
}

std::string Describe(const Request& r) {
    // Requests are compared as text so that a failing test prints both lists readably. The numbers
    // are decimal: W(2, 16, {0x34}) becomes "W(2, 16, 1) 52".
    std::string s = (r.write ? "W(" : "R(") + std::to_string(r.device) + ", " +
                    std::to_string(r.address) + ", " + std::to_string(r.length) + ")";
    for (uint8_t b : r.data) s += " " + std::to_string(b);
    return s;
}

// Turns the bus log into the same text as the expected requests. wValue holds the device, wIndex
// the address and wLength the length.
std::vector<std::string> Logged() {
    std::vector<std::string> out;
    for (const auto& e : Bus().Log()) {
        // A transfer of type 0x40 goes to the camera and must carry request 25; the other
        // direction must carry 24. EXPECT is used because ASSERT does not compile in a function
        // that returns a value.
        EXPECT_EQ(e.bRequest, e.bmRequestType == 0x40 ? 25 : 24) << "not a register request";
        const bool write = e.bmRequestType == 0x40;
        // The bytes of a read are the camera's answer, not part of the request, so they are
        // dropped before the comparison.
        out.push_back(Describe({write, static_cast<uint8_t>(e.wValue), e.wIndex, e.wLength,
                                write ? e.data : std::vector<uint8_t>{}}));
    }
    return out;
}

std::vector<std::string> Described(const std::vector<Request>& requests) {
    std::vector<std::string> out;
    // Goes through the same formatter as the log, so a difference in the text is a difference in
    // the request.
    for (const auto& r : requests) out.push_back(Describe(r));
    return out;
}

// Register contents set before a call. Device 0 is written through the library (its registers
// are two bytes wide); the others are poked so that no camera reaction runs.
struct Preset {
    uint8_t device;
    uint16_t address;
    std::vector<uint8_t> bytes;
};

// Prepares the registers and ends with an empty log, also when there are no presets. Tests
// therefore call it before the export they examine.
void Load(const std::vector<Preset>& presets) {
    for (const Preset& p : presets) {
        if (p.device == 0) {
            // One write carries all the bytes, so {0, 2, {0x00, 0x09}} fills the single two-byte
            // register 2. An ASSERT that fails here leaves only this function; the calling test
            // goes on.
            ASSERT_EQ(Korvel_DeviceWrite(0, p.address, static_cast<uint32_t>(p.bytes.size()),
                                         p.bytes.data()),
                      0);
            continue;
        }
        for (size_t i = 0; i < p.bytes.size(); ++i) {
            // One byte per address, counting up: {1, 24, {0x11, 0x22}} puts 0x11 at 24 and 0x22 at
            // 25.
            Bus().PokeRegister(p.device, static_cast<uint16_t>(p.address + i), p.bytes[i]);
        }
    }
    // Writes to device 0 went through the library and were logged, so they are removed before the
    // caller looks at the log.
    Bus().ClearLog();
}

// Static storage lets the lambdas in the tables use these without a capture and keeps the
// addresses valid whenever a case runs. They are shared by all cases, so a test that checks them
// calls ResetOutputs first.
int32_t out1, out2, out3;  // outputs of the getters in the tables

struct SequenceCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    std::function<int32_t()> call;
    std::vector<Preset> presets;
    std::vector<Request> requests;
    int32_t result;            // on the camera
    int32_t result_no_camera;  // without one: the number of requests a setter makes
};

// clang-format off
std::vector<SequenceCase> SequenceCases() {
    // Presets show which bits a setter keeps. Register 48 is shared: SetAE keeps the low three
    // bits and sets 0x80 for mode 1 or 0x90 for mode 2, so 0x86 becomes 0x96 in mode 2 and 0xFF
    // becomes 0x07 when off. SetFlickerless replaces just those three bits, with 4 or 6, so 0xFF
    // becomes 0xFC in mode 1. Still settings are sent as the value less one, 10 as 00 09. Trigger
    // setting n starts at address 1 + 3n, so setting 3 starts at 10.
    return {
        {"SetShutterSpeedSendsTheLowByte", [] { return Korvel_SetShutterSpeed(0x1234); }, {},
         {W(2, 16, {0x34})}, 0, 1},
        {"GetShutterSpeed", [] { return Korvel_GetShutterSpeed(&out1); }, {}, {R(2, 16, 1)}, 0, 1},
        {"SetGainTop", [] { return Korvel_SetGain(66); }, {},
         {W(1, 55, {0xC0, 0xFD}), Apply(0x000004)}, 0, 2},
        {"SetGainWhereTheFineByteEnds", [] { return Korvel_SetGain(36); }, {},
         {W(1, 55, {0xC0, 0x08}), Apply(0x000004)}, 0, 2},
        {"GetGainAsksNothing", [] { return Korvel_GetGain(&out1); }, {}, {}, 0, 0},
        {"SetSharp", [] { return Korvel_SetSharp(63); }, {}, {W(1, 147, {63}), Apply(0x000800)}, 0,
         2},
        {"GetSharp", [] { return Korvel_GetSharp(&out1); }, {}, {R(1, 147, 1)}, 0, 1},
        {"SetAutoContrast2", [] { return Korvel_SetAutoContrast(2); }, {},
         {W(1, 95, {0x18}), Apply(0x000040)}, 0, 2},
        {"SetAutoContrast3", [] { return Korvel_SetAutoContrast(3); }, {},
         {W(1, 95, {0x1F}), Apply(0x000040)}, 0, 2},
        {"GetAutoContrast", [] { return Korvel_GetAutoContrast(&out1); }, {}, {R(1, 95, 1)}, 0, 1},
        {"SetColorDensity", [] { return Korvel_SetColorDensity(127); }, {},
         {W(1, 151, {0x7F, 0x7F}), Apply(0x001000)}, 0, 2},
        {"GetColorDensityReadsTheSecondByte", [] { return Korvel_GetColorDensity(&out1); }, {},
         {R(1, 152, 1)}, 0, 1},
        {"SetWB", [] { return Korvel_SetWB(0x12, 0xFE); }, {},
         {W(1, 61, {0x12, 0xFE}), Apply(0x000008)}, 0, 2},
        {"GetWB", [] { return Korvel_GetWB(&out1, &out2); }, {}, {R(1, 61, 2)}, 0, 1},
        {"SetAWBManual", [] { return Korvel_SetAWB(0); }, {},
         {W(1, 60, {0x48}), W(1, 63, {0x00}), Apply(0x000018)}, 0, 1},
        {"SetAWBMode1", [] { return Korvel_SetAWB(1); }, {},
         {W(1, 60, {0xC8}), W(1, 63, {0x25}), Apply(0x000018)}, 0, 1},
        {"SetAWBMode2", [] { return Korvel_SetAWB(2); }, {},
         {W(1, 60, {0xC8}), W(1, 63, {0x65}), Apply(0x000018)}, 0, 1},
        {"GetAWBReadsBoth", [] { return Korvel_GetAWB(&out1); }, {},
         {R(1, 60, 1), R(1, 63, 1)}, 0, 1},
        {"Start1PushAWB", [] { return Korvel_Start1PushAWB(); }, {}, {W(2, 17, {1})}, 0, 1},
        {"Get1PushAWBResultWhenDone", [] { return Korvel_Get1PushAWBResult(&out1, &out2); }, {},
         {R(2, 17, 1), R(1, 24, 2)}, 0, 1},
        {"Get1PushAWBResultWhileRunning", [] { return Korvel_Get1PushAWBResult(&out1, &out2); },
         {{2, 17, {1}}}, {R(2, 17, 1)}, 2, 1},
        {"SetAEKeepsFlickerlessBits", [] { return Korvel_SetAE(2); }, {{1, 48, {0x86}}},
         {R(1, 48, 1), W(1, 48, {0x96}), W(1, 52, {0x05}), Apply(0x000004)}, 0, 4},
        {"SetAEOff", [] { return Korvel_SetAE(0); }, {{1, 48, {0xFF}}},
         {R(1, 48, 1), W(1, 48, {0x07}), W(1, 52, {0x05}), Apply(0x000004)}, 0, 4},
        {"SetAEMode1", [] { return Korvel_SetAE(1); }, {{1, 48, {0x16}}},
         {R(1, 48, 1), W(1, 48, {0x86}), W(1, 52, {0x05}), Apply(0x000004)}, 0, 4},
        {"GetAE", [] { return Korvel_GetAE(&out1); }, {}, {R(1, 48, 1)}, 0, 1},
        {"SetAETarget", [] { return Korvel_SetAETarget(255); }, {},
         {W(1, 116, {0xFF}), Apply(0x000400)}, 0, 2},
        {"GetAETarget", [] { return Korvel_GetAETarget(&out1); }, {}, {R(1, 116, 1)}, 0, 1},
        {"SetBacklightingOn", [] { return Korvel_SetBacklightingAdjustment(1); }, {},
         {W(1, 57, {0x38}), Apply(0x000004)}, 0, 2},
        {"SetBacklightingOff", [] { return Korvel_SetBacklightingAdjustment(0); }, {},
         {W(1, 57, {0x08}), Apply(0x000004)}, 0, 2},
        {"GetBacklighting", [] { return Korvel_GetBacklightingAdjustment(&out1); }, {},
         {R(1, 57, 1)}, 0, 1},
        {"SetAGCOffClearsBits7And4", [] { return Korvel_SetAGC(0); }, {{1, 48, {0x96}}},
         {R(1, 48, 1), W(1, 48, {0x06}), W(1, 52, {0x05}), Apply(0x000004)}, 0, 4},
        {"SetAGCOnSetsBit7", [] { return Korvel_SetAGC(1); }, {{1, 48, {0x06}}},
         {R(1, 48, 1), W(1, 48, {0x86}), W(1, 52, {0x45}), Apply(0x000004)}, 0, 4},
        {"GetAGC", [] { return Korvel_GetAGC(&out1); }, {}, {R(1, 52, 1)}, 0, 1},
        {"SetFlickerless1", [] { return Korvel_SetFlickerless(1); }, {{1, 48, {0xFF}}},
         {R(1, 48, 1), W(1, 48, {0xFC}), Apply(0x000004)}, 0, 3},
        {"SetFlickerless2", [] { return Korvel_SetFlickerless(2); }, {{1, 48, {0x80}}},
         {R(1, 48, 1), W(1, 48, {0x86}), Apply(0x000004)}, 0, 3},
        {"SetFlickerlessOff", [] { return Korvel_SetFlickerless(0); }, {{1, 48, {0x96}}},
         {R(1, 48, 1), W(1, 48, {0x90}), Apply(0x000004)}, 0, 3},
        {"GetFlickerless", [] { return Korvel_GetFlickerless(&out1); }, {}, {R(1, 48, 1)}, 0, 1},
        {"SetMirrorHorizontal", [] { return Korvel_SetMirror(1, 0); }, {{1, 202, {0x0F}}},
         {R(1, 202, 1), W(1, 202, {0x07}), Apply(0x010000)}, 0, 3},
        {"SetMirrorAnyNonZeroIsOn", [] { return Korvel_SetMirror(0, -5); }, {{1, 202, {0xF0}}},
         {R(1, 202, 1), W(1, 202, {0xF8}), Apply(0x010000)}, 0, 3},
        {"GetMirror", [] { return Korvel_GetMirror(&out1, &out2); }, {}, {R(1, 202, 1)}, 0, 1},
        {"SetStillCount", [] { return Korvel_SetStillCount(10); }, {}, {W(0, 2, {0x00, 0x09})}, 0,
         1},
        {"GetStillCount", [] { return Korvel_GetStillCount(&out1); }, {}, {R(0, 2, 2)}, 0, 1},
        {"SetStillTimer", [] { return Korvel_SetStillTimer(1); }, {}, {W(0, 3, {0x00, 0x00})}, 0,
         1},
        {"GetStillTimer", [] { return Korvel_GetStillTimer(&out1); }, {}, {R(0, 3, 2)}, 0, 1},
        {"SetStillSelect", [] { return Korvel_SetStillSelect(7); }, {}, {W(0, 5, {0x00, 0x06})},
         0, 1},
        {"GetStillSelect", [] { return Korvel_GetStillSelect(&out1); }, {}, {R(0, 5, 2)}, 0, 1},
        {"SetTrigMode", [] { return Korvel_SetTrigMode(3); }, {}, {W(2, 0, {3})}, 0, 1},
        {"GetTrigMode", [] { return Korvel_GetTrigMode(&out1); }, {}, {R(2, 0, 1)}, 0, 1},
        {"SetTrigSetting3SendsLowBytes", [] { return Korvel_SetTrigSetting(3, 0x101, -1, 7); }, {},
         {W(2, 10, {0x01, 0xFF, 0x07})}, 0, 1},
        {"SetTrigSetting0", [] { return Korvel_SetTrigSetting(0, 1, 2, 3); }, {},
         {W(2, 1, {1, 2, 3})}, 0, 1},
        {"GetTrigSetting2", [] { return Korvel_GetTrigSetting(2, &out1, &out2, &out3); }, {},
         {R(2, 7, 3)}, 0, 1},
        {"SetDVIResolution", [] { return Korvel_SetDVIResolution(3); }, {}, {W(2, 18, {3})}, 0, 1},
        {"GetDVIResolution", [] { return Korvel_GetDVIResolution(&out1); }, {}, {R(2, 18, 1)}, 0,
         1},
        {"SaveSettings", [] { return Korvel_SaveSettings(); }, {}, {W(2, 19, {1})}, 0, 1},
        {"GetSaveResultWhenDone", [] { return Korvel_GetSaveResult(); }, {}, {R(2, 19, 1)}, 1, 1},
    };
}
// clang-format on

class Sequences : public SimulatedCamera, public ::testing::WithParamInterface<SequenceCase> {};

// Each row gets its own fixture, so registers written by one export cannot influence the requests
// of another.
TEST_P(Sequences, SendExactlyTheirRequestsInOrder) {
    const SequenceCase& c = GetParam();
    Load(c.presets);
    EXPECT_EQ(c.call(), c.result);
    // Compares the whole list, so an extra, missing or reordered request fails as surely as a
    // wrong byte. Order matters in the setters that end with an apply request: the values have to
    // be in the registers by then.
    EXPECT_EQ(Logged(), Described(c.requests));
}

// The last argument names each test after its row, so a failure points to the export instead of to
// a position in the table.
INSTANTIATE_TEST_SUITE_P(EveryExport, Sequences, ::testing::ValuesIn(SequenceCases()),
                         [](const auto& p) { return p.param.name; });

// Without a camera every request fails and sends nothing: a setter returns how many it made.
class SettingsWithoutCamera : public SimulatedCamera {
  protected:
    // The bus is unplugged in the hook and not in the test body, so the camera is already gone
    // when the body starts.
    void BeforeInit() override { Bus().Unplug(); }
    bool ExpectCamera() override { return false; }
};

TEST_F(SettingsWithoutCamera, SettersCountTheirRequestsAndGettersFail) {
    // The presets are not loaded, since no request gets far enough to read a register.
    for (const SequenceCase& c : SequenceCases()) {
        // SetAE returns 4 for its read, two writes and apply. SetAWB makes three requests on a
        // camera but returns 1 here, because it stops at the first failure. GetGain returns 0, as
        // it asks the camera nothing.
        EXPECT_EQ(c.call(), c.result_no_camera) << c.name;
    }
    // Checked once after the loop, so it covers every call of the table.
    EXPECT_TRUE(Bus().Log().empty());
}

// ---- Getters: decoding ------------------------------------------------------------------------

constexpr int32_t kUntouched = 777;

// A row puts raw bytes into the registers and states what the getter must make of them, including
// patterns that the library's own setters do not write.
struct DecodeCase {
    std::string name;
    std::vector<Preset> presets;
    std::function<int32_t()> get;  // into out1, out2, out3
    int32_t result;
    // Its length also says how many of the three shared outputs are compared. It is empty for the
    // save result, which comes back as the return value.
    std::vector<int32_t> outputs;  // expected out1, out2, out3 (as many as the getter has)
    // Matters only without a camera, where such a getter leaves 0 behind and the others leave the
    // old value.
    bool clears_first = false;     // sets its output to 0 before asking the camera
};

// clang-format off
std::vector<DecodeCase> DecodeCases() {
    // Getters used by several rows are named here once, so their rows differ only in registers and
    // expectation.
    const auto shutter = [] { return Korvel_GetShutterSpeed(&out1); };
    // Looks at the low five bits, so 0xF0 counts as 0x10 and gives 1. Patterns other than 0x10,
    // 0x18 and 0x1F fall back on bit 4: 0x11 gives 2 and 0x08 gives 0.
    const auto contrast = [] { return Korvel_GetAutoContrast(&out1); };
    // Needs two registers. With bit 7 of register 60 clear the result is 0 whatever register 63
    // holds; with it set, bit 6 of register 63 chooses, so 0x25 gives 1 and 0x40 gives 2.
    const auto awb = [] { return Korvel_GetAWB(&out1); };
    // Reads the status first and the gains only once it has ended. Blue is at address 24 and red
    // at 25, so the bytes 11 22 give red 0x22 and blue 0x11.
    const auto one_push = [] { return Korvel_Get1PushAWBResult(&out1, &out2); };
    // Bits 7 and 4 decide: both clear is 0, both set is 2, and either one alone is 1, so 0x80 and
    // 0x10 both give 1.
    const auto ae = [] { return Korvel_GetAE(&out1); };
    // On means that bits 5 and 4 are both set. 0x30 gives 1, while 0x28 has only bit 5 of the two
    // and gives 0.
    const auto backlight = [] { return Korvel_GetBacklightingAdjustment(&out1); };
    // Reads bit 6 of register 52, not register 48 which the setter changes too: 0x45 has the bit,
    // and 0xBF has every bit except it.
    const auto agc = [] { return Korvel_GetAGC(&out1); };
    // Uses the low three bits: 0 is off, 4 is mode 1 and 6 is mode 2. 0x85 leaves 5, which is none
    // of them, so the call still returns 0 but does not touch its output.
    const auto flicker = [] { return Korvel_GetFlickerless(&out1); };
    // Bit 2 is horizontal and bit 3 vertical. 0xF3 has neither, so both outputs become 0 although
    // other bits are set.
    const auto mirror = [] { return Korvel_GetMirror(&out1, &out2); };
    // Returns 2 while the status byte shows a running save and 1 once it is 0. A failed read also
    // returns 1, so the result alone does not tell an ended save from a lost camera.
    const auto save = [] { return Korvel_GetSaveResult(); };
    return {
        {"ShutterSpeed", {{2, 16, {0xF3}}}, shutter, 0, {0xF3}},
        {"Sharp", {{1, 147, {0x3F}}}, [] { return Korvel_GetSharp(&out1); }, 0, {63}},
        {"AutoContrastMode0", {{1, 95, {0x00}}}, contrast, 0, {0}},
        {"AutoContrastMode1", {{1, 95, {0x10}}}, contrast, 0, {1}},
        {"AutoContrastMode2", {{1, 95, {0x18}}}, contrast, 0, {2}},
        {"AutoContrastMode3", {{1, 95, {0x1F}}}, contrast, 0, {3}},
        {"AutoContrastHighBitsIgnored", {{1, 95, {0xF0}}}, contrast, 0, {1}},
        {"AutoContrastOtherWithBit4", {{1, 95, {0x11}}}, contrast, 0, {2}},
        {"AutoContrastOtherWithoutBit4", {{1, 95, {0x08}}}, contrast, 0, {0}},
        {"ColorDensitySecondByteLow7Bits", {{1, 151, {0x01, 0xFF}}},
         [] { return Korvel_GetColorDensity(&out1); }, 0, {0x7F}},
        {"WB", {{1, 61, {0x12, 0xFE}}}, [] { return Korvel_GetWB(&out1, &out2); }, 0,
         {0x12, 0xFE}},
        {"AWBManualWhenBit7Clear", {{1, 60, {0x7F}}, {1, 63, {0xFF}}}, awb, 0, {0}},
        {"AWBMode1", {{1, 60, {0xC8}}, {1, 63, {0x25}}}, awb, 0, {1}},
        {"AWBMode2", {{1, 60, {0x80}}, {1, 63, {0x40}}}, awb, 0, {2}},
        {"OnePushResultRedIsTheHigherAddress", {{2, 17, {0}}, {1, 24, {0x11, 0x22}}}, one_push,
         0, {0x22, 0x11}},
        {"OnePushRunningLeavesOutputs", {{2, 17, {0x03}}, {1, 24, {0x11, 0x22}}}, one_push, 2,
         {kUntouched, kUntouched}},
        {"AEOff", {{1, 48, {0x07}}}, ae, 0, {0}},
        {"AEMode2", {{1, 48, {0x97}}}, ae, 0, {2}},
        {"AEMode1", {{1, 48, {0x80}}}, ae, 0, {1}},
        {"AEAnyOtherIs1", {{1, 48, {0x10}}}, ae, 0, {1}},
        {"AETarget", {{1, 116, {0x9A}}}, [] { return Korvel_GetAETarget(&out1); }, 0, {0x9A}},
        {"BacklightingOn", {{1, 57, {0x30}}}, backlight, 0, {1}},
        {"BacklightingNeedsBothBits", {{1, 57, {0x28}}}, backlight, 0, {0}},
        {"AGCOn", {{1, 52, {0x45}}}, agc, 0, {1}},
        {"AGCOff", {{1, 52, {0xBF}}}, agc, 0, {0}},
        {"FlickerlessOff", {{1, 48, {0x98}}}, flicker, 0, {0}},
        {"Flickerless1", {{1, 48, {0x04}}}, flicker, 0, {1}},
        {"Flickerless2", {{1, 48, {0xFE}}}, flicker, 0, {2}},
        {"FlickerlessUnknownLeavesOutput", {{1, 48, {0x85}}}, flicker, 0, {kUntouched}},
        {"MirrorHorizontal", {{1, 202, {0x04}}}, mirror, 0, {1, 0}},
        {"MirrorVertical", {{1, 202, {0x08}}}, mirror, 0, {0, 1}},
        {"MirrorOtherBitsIgnored", {{1, 202, {0xF3}}}, mirror, 0, {0, 0}},
        {"StillCount", {{0, 2, {0x00, 0x09}}}, [] { return Korvel_GetStillCount(&out1); }, 0,
         {10}},
        {"StillTimerHighByteIgnored", {{0, 3, {0x01, 0x04}}},
         [] { return Korvel_GetStillTimer(&out1); }, 0, {5}},
        {"StillSelect", {{0, 5, {0x00, 0x00}}}, [] { return Korvel_GetStillSelect(&out1); }, 0,
         {1}},
        {"TrigMode", {{2, 0, {0x02}}}, [] { return Korvel_GetTrigMode(&out1); }, 0, {2}, true},
        {"TrigSetting1", {{2, 4, {0xAA, 0xBB, 0xCC}}},
         [] { return Korvel_GetTrigSetting(1, &out1, &out2, &out3); }, 0, {0xAA, 0xBB, 0xCC}},
        {"TrigSettingSkipsNullOutputs", {{2, 4, {0xAA, 0xBB, 0xCC}}},
         [] { return Korvel_GetTrigSetting(1, nullptr, &out2, nullptr); }, 0,
         {kUntouched, 0xBB, kUntouched}},
        {"DVIResolution", {{2, 18, {0x03}}}, [] { return Korvel_GetDVIResolution(&out1); }, 0,
         {3}, true},
        {"SaveRunning", {{2, 19, {0x05}}}, save, 2, {}},
        {"SaveEnded", {{2, 19, {0x00}}}, save, 1, {}},
    };
}
// clang-format on

std::vector<int32_t> Outputs(size_t n) {
    // Copies the values in the order out1, out2, out3; n must not exceed 3.
    const int32_t all[3] = {out1, out2, out3};
    return {all, all + n};
}

void ResetOutputs() {
    out1 = out2 = out3 = kUntouched;
}

class Decoding : public SimulatedCamera, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decoding, GettersDecodeTheRegisters) {
    const DecodeCase& c = GetParam();
    Load(c.presets);
    // Without the reset, an output left over from an earlier case in the same process could look
    // like a decoded value.
    ResetOutputs();
    EXPECT_EQ(c.get(), c.result);
    // Rows that expect kUntouched prove that the getter did not write, such as one-push white
    // balance that is still running.
    EXPECT_EQ(Outputs(c.outputs.size()), c.outputs);
}

INSTANTIATE_TEST_SUITE_P(EveryGetter, Decoding, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& p) { return p.param.name; });

TEST_F(SettingsWithoutCamera, GettersLeaveTheirOutputsOrClearThemFirst) {
    for (const DecodeCase& c : DecodeCases()) {
        if (c.outputs.empty()) continue;  // the save result has no output
        ResetOutputs();
        // One failed request is enough: getters that read two registers, such as GetAWB, also
        // return 1 and not 2.
        EXPECT_EQ(c.get(), 1) << c.name;
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            // Getters marked clears_first must leave 0, so their callers cannot rely on the old
            // value after a failure.
            EXPECT_EQ(Outputs(3)[i], c.clears_first ? 0 : kUntouched) << c.name << " output " << i;
        }
    }
    // The gain index is the library's own memory: kept although its requests failed.
    EXPECT_EQ(Korvel_SetGain(5), 2);
    ResetOutputs();
    // Succeeds without a camera because no request is made, and returns the index that the failed
    // SetGain(5) stored.
    EXPECT_EQ(Korvel_GetGain(&out1), 0);
    EXPECT_EQ(out1, 5);
}

// ---- Argument checks ----------------------------------------------------------------------

TEST_F(SimulatedCamera, OutOfRangeArgumentsAndNullOutputsSendNothing) {
    // Gives the library a known gain index, so the check at the end can tell whether one of the
    // refused gains replaced it.
    ASSERT_EQ(Korvel_SetGain(12), 0);
    Bus().ClearLog();
    // The values lie just outside the accepted ranges, such as 67 for a gain of 0 to 66.
    // SetShutterSpeed has no row because it sends the low byte of any value, and SetMirror has
    // none because any non-zero argument means on.
    const std::vector<std::pair<std::string, std::function<int32_t()>>> calls = {
        {"gain 67", [] { return Korvel_SetGain(67); }},
        {"gain -1", [] { return Korvel_SetGain(-1); }},
        {"sharp 64", [] { return Korvel_SetSharp(64); }},
        {"sharp -1", [] { return Korvel_SetSharp(-1); }},
        {"contrast 4", [] { return Korvel_SetAutoContrast(4); }},
        {"density 0", [] { return Korvel_SetColorDensity(0); }},
        {"density 128", [] { return Korvel_SetColorDensity(128); }},
        {"wb red 256", [] { return Korvel_SetWB(256, 0); }},
        {"wb blue -1", [] { return Korvel_SetWB(0, -1); }},
        {"awb 3", [] { return Korvel_SetAWB(3); }},
        {"ae 3", [] { return Korvel_SetAE(3); }},
        {"ae -1", [] { return Korvel_SetAE(-1); }},
        {"ae target 256", [] { return Korvel_SetAETarget(256); }},
        {"backlighting 2", [] { return Korvel_SetBacklightingAdjustment(2); }},
        {"agc 2", [] { return Korvel_SetAGC(2); }},
        {"flickerless 3", [] { return Korvel_SetFlickerless(3); }},
        {"still count 0", [] { return Korvel_SetStillCount(0); }},
        {"still count 11", [] { return Korvel_SetStillCount(11); }},
        {"still timer 0", [] { return Korvel_SetStillTimer(0); }},
        {"still timer 11", [] { return Korvel_SetStillTimer(11); }},
        {"still select 0", [] { return Korvel_SetStillSelect(0); }},
        {"still select 11", [] { return Korvel_SetStillSelect(11); }},
        {"trig mode 4", [] { return Korvel_SetTrigMode(4); }},
        {"trig setting 4", [] { return Korvel_SetTrigSetting(4, 0, 0, 0); }},
        {"trig setting -1", [] { return Korvel_SetTrigSetting(-1, 0, 0, 0); }},
        {"get trig setting 4", [] { return Korvel_GetTrigSetting(4, &out1, &out2, &out3); }},
        {"dvi 4", [] { return Korvel_SetDVIResolution(4); }},
        {"null shutter", [] { return Korvel_GetShutterSpeed(nullptr); }},
        {"null gain", [] { return Korvel_GetGain(nullptr); }},
        {"null sharp", [] { return Korvel_GetSharp(nullptr); }},
        {"null contrast", [] { return Korvel_GetAutoContrast(nullptr); }},
        {"null density", [] { return Korvel_GetColorDensity(nullptr); }},
        {"null wb red", [] { return Korvel_GetWB(nullptr, &out2); }},
        {"null wb blue", [] { return Korvel_GetWB(&out1, nullptr); }},
        {"null awb", [] { return Korvel_GetAWB(nullptr); }},
        {"null one-push red", [] { return Korvel_Get1PushAWBResult(nullptr, &out2); }},
        {"null one-push blue", [] { return Korvel_Get1PushAWBResult(&out1, nullptr); }},
        {"null ae", [] { return Korvel_GetAE(nullptr); }},
        {"null ae target", [] { return Korvel_GetAETarget(nullptr); }},
        {"null backlighting", [] { return Korvel_GetBacklightingAdjustment(nullptr); }},
        {"null agc", [] { return Korvel_GetAGC(nullptr); }},
        {"null flickerless", [] { return Korvel_GetFlickerless(nullptr); }},
        {"null mirror h", [] { return Korvel_GetMirror(nullptr, &out2); }},
        {"null mirror v", [] { return Korvel_GetMirror(&out1, nullptr); }},
        {"null still count", [] { return Korvel_GetStillCount(nullptr); }},
        {"null still timer", [] { return Korvel_GetStillTimer(nullptr); }},
        {"null still select", [] { return Korvel_GetStillSelect(nullptr); }},
        {"null trig mode", [] { return Korvel_GetTrigMode(nullptr); }},
        {"null dvi", [] { return Korvel_GetDVIResolution(nullptr); }},
    };
    // -1 marks a refused argument. It cannot be confused with the count of failed requests that
    // setters return, which is never negative.
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), -1) << name;
    EXPECT_TRUE(Bus().Log().empty());
    ResetOutputs();
    EXPECT_EQ(Korvel_GetGain(&out1), 0);
    // Proves that the range is checked before the index is stored.
    EXPECT_EQ(out1, 12) << "a refused gain must not change the last gain index";
}

// ---- Failures inside a sequence -----------------------------------------------------------

struct FailureCase {
    // A row makes a chosen number of requests fail on a camera that is plugged in. Unlike without
    // a camera, the failed requests appear in the log and can be compared.
    std::string name;
    std::function<int32_t()> call;
    int failing;  // the first `failing` requests fail
    int32_t result;
    std::vector<Request> requests;
};

TEST_F(SimulatedCamera, FailedRequestsAreCountedAndOnlyWhiteBalanceModeStops) {
    // clang-format off
    const std::vector<FailureCase> cases = {
        // The apply request still goes out after the setting's write failed.
        {"AETarget", [] { return Korvel_SetAETarget(9); }, 1, 1,
         {W(1, 116, {9}), Apply(0x000400)}},
        // A failed read counts, and the mode bits go onto 0.
        {"AEReadFails", [] { return Korvel_SetAE(2); }, 1, 1,
         {R(1, 48, 1), W(1, 48, {0x90}), W(1, 52, {0x05}), Apply(0x000004)}},
        {"AEAllFail", [] { return Korvel_SetAE(1); }, 4, 4,
         {R(1, 48, 1), W(1, 48, {0x80}), W(1, 52, {0x05}), Apply(0x000004)}},
        {"MirrorReadFails", [] { return Korvel_SetMirror(0, 1); }, 1, 1,
         {R(1, 202, 1), W(1, 202, {0x08}), Apply(0x010000)}},
        {"AWBStopsAtTheFirstFailure", [] { return Korvel_SetAWB(1); }, 1, 1, {W(1, 60, {0xC8})}},
        {"OnePushStatusReadFails", [] { return Korvel_Get1PushAWBResult(&out1, &out2); }, 1, 1,
         {R(2, 17, 1)}},
        {"SaveResultReadFails", [] { return Korvel_GetSaveResult(); }, 1, 1, {R(2, 19, 1)}},
    };
    // clang-format on
    for (const FailureCase& c : cases) {
        // Filled with ones so that a setter going on from the real register after a failed read
        // would show: SetAE(2) would then write 0x97 instead of the expected 0x90, and the mirror
        // write would carry more than 0x08.
        Bus().PokeRegister(1, 48, 0xFF);
        Bus().PokeRegister(1, 202, 0xFF);
        // A status of 0 would decode as ended and also return 1, hiding the failed read.
        Bus().PokeRegister(2, 19, 0x01);
        Bus().ClearLog();
        // Set last, so the failures hit the requests of the tested call. Each row makes at least
        // as many requests as it fails, so none is left over for the next row.
        Bus().FailNextControlTransfers(c.failing);
        ResetOutputs();
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(Logged(), Described(c.requests)) << c.name;
        // Has weight for the one-push row, the one that passes out1: a failed status read must not
        // fill the output.
        EXPECT_EQ(out1, kUntouched) << c.name;
    }
}

TEST_F(SimulatedCamera, GainIndexIsKeptEvenWhenItsRequestsFail) {
    // Both requests of a gain change fail, the gain bytes and the apply, hence the result 2 below.
    Bus().FailNextControlTransfers(2);
    EXPECT_EQ(Korvel_SetGain(20), 2);
    int32_t index = -1;
    EXPECT_EQ(Korvel_GetGain(&index), 0);
    EXPECT_EQ(index, 20);
}

// The gain bytes: the fine byte climbs to C0 while the coarse byte stays at 08, then the coarse
// byte climbs; every step raises exactly one of them.
TEST_F(SimulatedCamera, GainTableClimbsOneByteAtATime) {
    std::vector<std::vector<uint8_t>> bytes;
    // Covers the full accepted range, 0 to 66, in order, so bytes[i] belongs to index i.
    for (int32_t index = 0; index < 67; ++index) {
        Bus().ClearLog();
        ASSERT_EQ(Korvel_SetGain(index), 0);
        const auto log = Bus().Log();
        // The first entry is the write of the two gain bytes and the second the apply request. The
        // fatal check also protects the access to log[0] below.
        ASSERT_EQ(log.size(), 2u);
        bytes.push_back(log[0].data);
        int32_t back = -1;
        Korvel_GetGain(&back);
        EXPECT_EQ(back, index);
    }
    // Fixed points at both ends and around the change from one byte to the other. Together with
    // the step checks they hold the shape of the table, not each value in it.
    EXPECT_EQ(bytes[0], (std::vector<uint8_t>{0x00, 0x08}));
    EXPECT_EQ(bytes[35], (std::vector<uint8_t>{0xBC, 0x08}));
    EXPECT_EQ(bytes[37], (std::vector<uint8_t>{0xC0, 0x09}));
    EXPECT_EQ(bytes[66], (std::vector<uint8_t>{0xC0, 0xFD}));
    for (size_t i = 1; i < bytes.size(); ++i) {
        // Steps 1 to 36 raise the fine byte and steps 37 to 66 the coarse one. Index 36 is C0 08,
        // where the fine byte reaches its top, and index 37 is C0 09.
        const bool fine_step = i <= 36;
        EXPECT_EQ(bytes[i][0] > bytes[i - 1][0], fine_step) << "index " << i;
        EXPECT_EQ(bytes[i][1] > bytes[i - 1][1], !fine_step) << "index " << i;
        // With the check above, this makes the fine byte stay level once the coarse byte climbs:
        // it may neither rise nor fall.
        EXPECT_GE(bytes[i][0], bytes[i - 1][0]) << "index " << i;
    }
}

// ---- The camera keeps what the library writes -----------------------------------------------

struct RoundTrip {
    std::string name;
    // Both ends are included, and the loop tries each value between them.
    int32_t min, max;
    // std::function lets the table mix plain exports with lambdas that fold a two-value setting
    // into one number.
    std::function<int32_t(int32_t)> set;
    std::function<int32_t(int32_t*)> get;
};

TEST_F(SimulatedCamera, EveryGetterReadsBackEveryAcceptedValue) {
    const std::vector<RoundTrip> trips = {
        {"shutter", 0, 255, Korvel_SetShutterSpeed, Korvel_GetShutterSpeed},
        {"sharp", 0, 63, Korvel_SetSharp, Korvel_GetSharp},
        {"contrast", 0, 3, Korvel_SetAutoContrast, Korvel_GetAutoContrast},
        {"density", 1, 127, Korvel_SetColorDensity, Korvel_GetColorDensity},
        {"wb", 0, 255, [](int32_t v) { return Korvel_SetWB(v, 255 - v); },
         [](int32_t* v) {
             // Red runs upwards while blue runs down from 255. The two are never equal, so swapped
             // channels would be noticed for every value.
             int32_t blue = -1;
             const int32_t r = Korvel_GetWB(v, &blue);
             EXPECT_EQ(blue, 255 - *v);
             return r;
         }},
        {"awb", 0, 2, Korvel_SetAWB, Korvel_GetAWB},
        {"ae", 0, 2, Korvel_SetAE, Korvel_GetAE},
        {"ae target", 0, 255, Korvel_SetAETarget, Korvel_GetAETarget},
        {"backlighting", 0, 1, Korvel_SetBacklightingAdjustment, Korvel_GetBacklightingAdjustment},
        {"agc", 0, 1, Korvel_SetAGC, Korvel_GetAGC},
        {"flickerless", 0, 2, Korvel_SetFlickerless, Korvel_GetFlickerless},
        {"mirror", 0, 3, [](int32_t v) { return Korvel_SetMirror(v & 1, v & 2); },
         [](int32_t* v) {
             // Packs the two flags into one number, horizontal in bit 0 and vertical in bit 1. For
             // v = 2 the setter receives 0 and 2, where any non-zero value is on; the getter
             // returns 0 and 1, which gives 0 | (1 << 1) = 2 again.
             int32_t h = -1, vert = -1;
             const int32_t r = Korvel_GetMirror(&h, &vert);
             *v = h | (vert << 1);
             return r;
         }},
        {"still count", 1, 10, Korvel_SetStillCount, Korvel_GetStillCount},
        {"still timer", 1, 10, Korvel_SetStillTimer, Korvel_GetStillTimer},
        {"still select", 1, 10, Korvel_SetStillSelect, Korvel_GetStillSelect},
        {"trig mode", 0, 3, Korvel_SetTrigMode, Korvel_GetTrigMode},
        {"dvi", 0, 3, Korvel_SetDVIResolution, Korvel_GetDVIResolution},
    };
    for (const RoundTrip& t : trips) {
        for (int32_t v = t.min; v <= t.max; ++v) {
            ASSERT_EQ(t.set(v), 0) << t.name << " " << v;
            // Outside all the ranges in the table, so a getter that returns 0 without writing its
            // output fails the comparison.
            int32_t back = -1;
            ASSERT_EQ(t.get(&back), 0) << t.name << " " << v;
            EXPECT_EQ(back, v) << t.name;
        }
    }
    // All four settings are written before the first is read. If their three-byte blocks
    // overlapped, a later write would damage an earlier one: setting 2 must still read 2, 4, 6
    // after setting 3 wrote 3, 6, 9.
    for (int32_t n = 0; n < 4; ++n) ASSERT_EQ(Korvel_SetTrigSetting(n, n, 2 * n, 3 * n), 0);
    for (int32_t n = 0; n < 4; ++n) {
        int32_t a = -1, b = -1, c = -1;
        ASSERT_EQ(Korvel_GetTrigSetting(n, &a, &b, &c), 0);
        EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({n, 2 * n, 3 * n}));
    }
}

// Three setters share register 48; each keeps the others' bits, and the still settings at
// neighbouring addresses do not disturb one another.
TEST_F(SimulatedCamera, SharedAndNeighbouringSettingsKeepEachOther) {
    int32_t flicker = -1, ae = -1, agc = -1;
    ASSERT_EQ(Korvel_SetFlickerless(2), 0);
    ASSERT_EQ(Korvel_SetAE(2), 0);
    // Has to come after SetAE, which writes 0x05 to register 52 and so clears bit 6, the bit that
    // GetAGC reads. In the other order the gain control would read back as off.
    ASSERT_EQ(Korvel_SetAGC(1), 0);
    Korvel_GetFlickerless(&flicker);
    Korvel_GetAE(&ae);
    Korvel_GetAGC(&agc);
    EXPECT_EQ(flicker, 2);
    EXPECT_EQ(ae, 2);
    EXPECT_EQ(agc, 1);
    // Clears bits 7 and 4 of register 48, taking its mode bits from 0x90 to 0. The low three bits
    // stay at 6, so flickerless still reads 2.
    ASSERT_EQ(Korvel_SetAGC(0), 0);
    Korvel_GetFlickerless(&flicker);
    Korvel_GetAE(&ae);
    EXPECT_EQ(flicker, 2);
    // Switching the gain control off also switches the exposure mode off, since both use bits 7
    // and 4. The mode does not return by itself; SetAE must be called again.
    EXPECT_EQ(ae, 0);

    int32_t count = -1, timer = -1, still = -1;
    // Registers of device 0 are two bytes wide but numbered one apart. The count goes to address 2
    // as 00 03 and the timer to address 3 as 00 08; if addresses counted bytes, the timer's write
    // would overwrite the count's low byte.
    ASSERT_EQ(Korvel_SetStillCount(4), 0);
    ASSERT_EQ(Korvel_SetStillTimer(9), 0);
    ASSERT_EQ(Korvel_SetStillSelect(2), 0);
    // Read back only after all three writes, so damage done by a later setter to an earlier one is
    // seen.
    Korvel_GetStillCount(&count);
    Korvel_GetStillTimer(&timer);
    Korvel_GetStillSelect(&still);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(timer, 9);
    EXPECT_EQ(still, 2);
}

}  // namespace
}  // namespace korvel::testing
