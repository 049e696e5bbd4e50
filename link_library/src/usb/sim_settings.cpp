// The simulated camera's settings: its power-on state, and what it does when the library
// writes its registers.
//
// The camera controller reacts to three registers: the apply request, which hands the image
// processor's written settings to the picture; one-push white balance, which runs for a while
// and leaves its red and blue result; and saving, which keeps the settings over power-off.
// Everything else is memory that holds what was written.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "usb/sim_camera.h"
#include "zq880_protocol.h"

namespace korvel::sim {

namespace {

using protocol::kController;
constexpr uint8_t kProcessor = protocol::kImageProcessor;

// Camera controller registers.
constexpr uint16_t kApplyRequest = protocol::kApplyRequest.address;
constexpr uint16_t kApplyLength = protocol::kApplyRequest.length;
constexpr uint16_t kShutterSpeed = protocol::kShutterSpeed.address;
constexpr uint16_t kOnePushAWB = protocol::kOnePushAWB.address;
constexpr uint16_t kSaveSettings = protocol::kSaveSettings.address;

// Image processor registers, byte by byte.
constexpr uint16_t kOnePushBlue = protocol::kOnePushResult.address;
constexpr uint16_t kOnePushRed = protocol::kOnePushResult.address + 1;
constexpr uint16_t kExposureControl = protocol::kExposureControl.address;
constexpr uint16_t kAGCControl = protocol::kAGCControl.address;
constexpr uint16_t kGainFine = protocol::kGain.address;
constexpr uint16_t kGainCoarse = protocol::kGain.address + 1;
constexpr uint16_t kBacklighting = protocol::kBacklighting.address;
constexpr uint16_t kAWBControl = protocol::kAWBControl.address;
constexpr uint16_t kWBRed = protocol::kWBLevels.address;
constexpr uint16_t kWBBlue = protocol::kWBLevels.address + 1;
constexpr uint16_t kAWBMode = protocol::kAWBMode.address;
constexpr uint16_t kAutoContrast = protocol::kAutoContrast.address;
constexpr uint16_t kAETarget = protocol::kAETarget.address;
constexpr uint16_t kSharpness = protocol::kSharpness.address;
constexpr uint16_t kColorDensity = protocol::kColorDensity.address;  // two bytes, both the density
// What the picture follows.
constexpr uint16_t kColorDensity2 = protocol::kColorDensityRead.address;
constexpr uint16_t kMirror = protocol::kMirror.address;

// The automatic white balance mode's own bit within the AWB apply group.
constexpr uint32_t kApplyAWBMode = protocol::kApplyAWB & ~protocol::kApplyWB;

struct FactoryValue {
    uint8_t device;
    uint16_t address;
    uint8_t value;
};

// A new camera: shutter 1/100, AE on, AGC off, lowest gain, manual white balance at neutral
// levels, no extra contrast, medium sharpness and colour density, no mirroring. These give the
// neutral picture. The still settings and the trigger read 0 (one still, trigger off).
constexpr FactoryValue kFactorySettings[] = {
    {kController, kShutterSpeed, 8},    {kProcessor, kOnePushBlue, 0x80},
    {kProcessor, kOnePushRed, 0x80},    {kProcessor, kExposureControl, 0x80},
    {kProcessor, kAGCControl, 0x05},    {kProcessor, kGainFine, 0x00},
    {kProcessor, kGainCoarse, 0x08},    {kProcessor, kBacklighting, 0x08},
    {kProcessor, kAWBControl, 0x48},    {kProcessor, kAWBMode, 0x00},
    {kProcessor, kWBRed, 0x80},         {kProcessor, kWBBlue, 0x80},
    {kProcessor, kAutoContrast, 0x00},  {kProcessor, kAETarget, 0x80},
    {kProcessor, kSharpness, 0x20},     {kProcessor, kColorDensity, 0x40},
    {kProcessor, kColorDensity2, 0x40}, {kProcessor, kMirror, 0x00},
};

// What one-push white balance finds: the simulated scene is lit warm, so red is turned down
// and blue up.
constexpr uint8_t kOnePushRedResult = 0x6C;
constexpr uint8_t kOnePushBlueResult = 0xA6;

// The image processor registers each bit of the apply mask hands to the picture.
struct ApplyGroup {
    uint32_t bit;
    uint16_t first;
    uint16_t count;
};
constexpr ApplyGroup kApplyGroups[] = {
    {protocol::kApplyExposure, kExposureControl, 1},
    {protocol::kApplyExposure, kAGCControl, 1},
    {protocol::kApplyExposure, kGainFine, 2},
    {protocol::kApplyExposure, kBacklighting, 1},
    {protocol::kApplyWB, kWBRed, 2},
    {kApplyAWBMode, kAWBControl, 1},
    {kApplyAWBMode, kAWBMode, 1},
    {protocol::kApplyContrast, kAutoContrast, 1},
    {protocol::kApplyAETarget, kAETarget, 1},
    {protocol::kApplySharpness, kSharpness, 1},
    {protocol::kApplyColorDensity, kColorDensity, 2},
    {protocol::kApplyMirror, kMirror, 1},
};
constexpr uint16_t kAppliedRegisters = 256;  // every register above lies below this

// The image processor registers as last applied. There is one bus per process and this is
// touched only under its lock, like the bus's own members.
std::array<uint8_t, kAppliedRegisters> g_applied{};

// Neutral points of the picture: gain index 0, AE target 0x80, levels 0x80, density 0x40.
constexpr double kNeutralTarget = 0x80;
constexpr double kNeutralLevel = 0x80;
constexpr double kNeutralDensity = 0x40;

float ContrastOf(uint8_t byte) {
    switch (byte & 0x1F) {
        case 0x00:
            return 1.0f;
        case 0x10:
            return 1.15f;
        case 0x18:
            return 1.3f;
        case 0x1F:
            return 1.5f;
        default:
            return (byte & 0x10) ? 1.3f : 1.0f;  // read as the nearest mode, as the library does
    }
}

PictureSettings PictureOf(const std::array<uint8_t, kAppliedRegisters>& r) {
    PictureSettings p;
    // The fine byte spans one doubling over 0 to 0xC0; the coarse byte multiplies in eighths.
    // The picture follows the cube root, so the top gain is about four times as bright.
    const double gain = (1.0 + r[kGainFine] / 192.0) * (r[kGainCoarse] / 8.0);
    p.brightness = static_cast<float>(std::cbrt(gain) * (r[kAETarget] / kNeutralTarget));
    // Automatic white balance keeps the picture neutral; manual mode uses the levels.
    if ((r[kAWBControl] & 0x80) == 0) {
        p.red = static_cast<float>(r[kWBRed] / kNeutralLevel);
        p.blue = static_cast<float>(r[kWBBlue] / kNeutralLevel);
    }
    p.saturation = static_cast<float>((r[kColorDensity2] & 0x7F) / kNeutralDensity);
    p.contrast = ContrastOf(r[kAutoContrast]);
    p.mirror_horizontal = (r[kMirror] & 0x04) != 0;
    p.mirror_vertical = (r[kMirror] & 0x08) != 0;
    return p;
}

bool Touches(uint16_t address, uint16_t length, uint16_t first, uint16_t count) {
    const uint32_t end = uint32_t{address} + length;
    return address < uint32_t{first} + count && first < end;
}

}  // namespace

// Power-on: the saved settings if there are any, else the factory's; the camera applies them
// all before it sends a picture.
void Bus::PowerOnLocked() {
    // The EEPROMs keep their contents over power-off whether or not settings were saved.
    auto eeproms = std::move(memory_.eeproms);
    if (has_saved_) {
        memory_ = saved_;
    } else {
        memory_ = CameraMemory{};
        for (const FactoryValue& f : kFactorySettings)
            memory_.Device(f.device)[f.address] = f.value;
    }
    memory_.eeproms = std::move(eeproms);
    memory_.dev_status = {};
    memory_.freeze = 0;
    awb_running_ = false;
    save_running_ = false;
    const auto& processor = memory_.Device(kProcessor);
    std::copy_n(processor.begin(), kAppliedRegisters, g_applied.begin());
    applied_ = PictureOf(g_applied);
    ++applied_version_;
}

// One-push white balance and saving end by themselves; the camera notices when it is next
// asked, which is all an observer can tell apart.
void Bus::UpdateCameraLocked() {
    const auto now = Clock::now();
    if (awb_running_ && now >= awb_done_) {
        awb_running_ = false;
        auto& processor = memory_.Device(kProcessor);
        processor[kOnePushRed] = kOnePushRedResult;
        processor[kOnePushBlue] = kOnePushBlueResult;
        memory_.Device(kController)[kOnePushAWB] = 0;
    }
    if (save_running_ && now >= save_done_) {
        save_running_ = false;
        memory_.Device(kController)[kSaveSettings] = 0;
    }
}

void Bus::OnRegisterWriteLocked(uint8_t device, uint16_t address, uint16_t length) {
    if (device != kController) return;
    auto& controller = memory_.Device(kController);
    const auto now = Clock::now();

    if (Touches(address, length, kApplyRequest, kApplyLength)) {
        const uint32_t mask = controller[kApplyRequest] | (controller[kApplyRequest + 1] << 8) |
                              (uint32_t{controller[kApplyRequest + 2]} << 16);
        const auto& processor = memory_.Device(kProcessor);
        for (const ApplyGroup& g : kApplyGroups) {
            if ((mask & g.bit) == 0) continue;
            std::copy_n(processor.begin() + g.first, g.count, g_applied.begin() + g.first);
        }
        applied_ = PictureOf(g_applied);
        ++applied_version_;
    }

    // Writing a non-zero byte starts a run; writing 0 abandons it without a result.
    if (Touches(address, length, kOnePushAWB, 1)) {
        awb_running_ = controller[kOnePushAWB] != 0;
        awb_done_ = now + timing_.one_push_awb;
    }

    // The camera stores its settings as they stand when saving starts; the busy byte itself is
    // not part of them.
    if (Touches(address, length, kSaveSettings, 1) && controller[kSaveSettings] != 0) {
        save_running_ = true;
        save_done_ = now + timing_.save;
        saved_ = memory_;
        saved_.Device(kController)[kSaveSettings] = 0;
        saved_.Device(kController)[kOnePushAWB] = 0;
        has_saved_ = true;
    } else if (Touches(address, length, kSaveSettings, 1)) {
        save_running_ = false;
    }
}

}  // namespace korvel::sim
