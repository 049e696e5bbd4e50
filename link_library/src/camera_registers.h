// The camera's register map: the one place that names the registers of the ZQ880, used by
// the library's settings and by the simulated camera alike.
#pragma once

#include <cstdint>

namespace korvel::camera {

// Register spaces (the device number of the register requests).
inline constexpr uint8_t kStillUnit = 0;       // still capture settings, two-byte registers
inline constexpr uint8_t kImageProcessor = 1;
inline constexpr uint8_t kController = 2;

struct Register {
    uint8_t device;
    uint16_t address;
    uint8_t length;
};

inline constexpr Register kTrigMode{kController, 0, 1};
inline constexpr Register kApplyRequest{kController, 13, 3};  // 24-bit mask, low byte first
inline constexpr Register kShutterSpeed{kController, 16, 1};
inline constexpr Register kOnePushAWB{kController, 17, 1};  // non-zero while it runs
inline constexpr Register kDVIResolution{kController, 18, 1};
inline constexpr Register kSaveSettings{kController, 19, 1};         // non-zero while saving
inline constexpr Register kOnePushResult{kImageProcessor, 24, 2};    // blue, red
inline constexpr Register kExposureControl{kImageProcessor, 48, 1};  // flickerless, AE, AGC
inline constexpr Register kAGCControl{kImageProcessor, 52, 1};
inline constexpr Register kGain{kImageProcessor, 55, 2};  // fine, coarse
inline constexpr Register kBacklighting{kImageProcessor, 57, 1};
inline constexpr Register kAWBControl{kImageProcessor, 60, 1};
inline constexpr Register kWBLevels{kImageProcessor, 61, 2};  // red, blue
inline constexpr Register kAWBMode{kImageProcessor, 63, 1};
inline constexpr Register kAutoContrast{kImageProcessor, 95, 1};
inline constexpr Register kAETarget{kImageProcessor, 116, 1};
inline constexpr Register kSharpness{kImageProcessor, 147, 1};
inline constexpr Register kColorDensity{kImageProcessor, 151, 2};
inline constexpr Register kColorDensityRead{kImageProcessor, 152, 1};  // the second byte
inline constexpr Register kMirror{kImageProcessor, 202, 1};
inline constexpr Register kStillCount{kStillUnit, 2, 2};   // 00, count - 1
inline constexpr Register kStillTimer{kStillUnit, 3, 2};   // 00, timer - 1
inline constexpr Register kStillSelect{kStillUnit, 5, 2};  // 00, still - 1

// Trigger settings 0 to 3 are three bytes each from address 1 of the controller.
inline constexpr Register TrigSettingRegister(uint32_t number) {
    return {kController, static_cast<uint16_t>(3 * number + 1), 3};
}

// Groups of image processor settings the apply request names.
inline constexpr uint32_t kApplyExposure = 0x000004;  // gain, AE, backlighting, AGC, flickerless
inline constexpr uint32_t kApplyWB = 0x000008;
inline constexpr uint32_t kApplyAWB = 0x000018;       // the levels and the automatic mode
inline constexpr uint32_t kApplyContrast = 0x000040;
inline constexpr uint32_t kApplyAETarget = 0x000400;
inline constexpr uint32_t kApplySharpness = 0x000800;
inline constexpr uint32_t kApplyColorDensity = 0x001000;
inline constexpr uint32_t kApplyMirror = 0x010000;

}  // namespace korvel::camera
