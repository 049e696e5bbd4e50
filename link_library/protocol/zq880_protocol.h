// The ZQ880's USB protocol: the one description of what the camera is on the wire. Its USB
// identifiers, the vendor requests and their setup fields, the identification reply and the
// maker's tag, the sensor sizes by size code, the register map and the gain table.
//
// The library speaks it, the simulated camera answers it, `korvel list` asks the identification
// request with it, and the settings catalogue reads the gain bytes with it: each fact is written
// here once, so none of them can drift from the others. Internal: it is not installed and not
// part of the public header (whose constants, the size codes and status bits, are the API; the
// library checks that they agree with this).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvel::protocol {

// ---- USB identifiers ---------------------------------------------------------------------------

// The camera's driver class is every device with both.
inline constexpr uint16_t kVendorId = 0x117B;
inline constexpr uint16_t kProductId = 0x0201;

// ---- Vendor requests ---------------------------------------------------------------------------

// bmRequestType of the camera's vendor requests: type vendor, recipient device.
inline constexpr uint8_t kVendorOut = 0x40;
inline constexpr uint8_t kVendorIn = 0xC0;

// bRequest codes.
inline constexpr uint8_t kRequestIdentify = 16;
inline constexpr uint8_t kRequestDevStatus = 18;
inline constexpr uint8_t kRequestSettingWrite = 19;  // wIndex selects the setting
inline constexpr uint8_t kRequestI2CRead = 20;       // wIndex: the 7-bit slave address
inline constexpr uint8_t kRequestI2CWrite = 21;
inline constexpr uint8_t kRequestEEPROMRead = 22;  // wValue selects the EEPROM, wIndex the address
inline constexpr uint8_t kRequestEEPROMWrite = 23;
inline constexpr uint8_t kRequestDeviceRead = 24;  // wValue: register space, wIndex: register
inline constexpr uint8_t kRequestDeviceWrite = 25;

// wIndex of the setting write request, whose three data bytes are 0, sensor size code, flag.
inline constexpr uint16_t kSettingStreamFormat = 2;
inline constexpr uint16_t kSettingFreeze = 6;  // flag 1 freezes, 0 runs
inline constexpr uint16_t kSettingWriteLength = 3;

// wValue of the EEPROM requests: EEPROM 1 is selected with 1, EEPROM 2 with 0.
inline constexpr uint16_t kEeprom1 = 1;
inline constexpr uint16_t kEeprom2 = 0;

// The device status reply; its byte 2 turns 1 once the stills of a freeze are ready.
inline constexpr uint16_t kDevStatusLength = 5;
inline constexpr size_t kStatusStillReady = 2;

// ---- Identification ----------------------------------------------------------------------------

// The reply to request 16 (IN, wValue 0, wIndex 0): 24 bytes, byte 0 is 1 for a valid reply,
// bytes 2 and 3 the firmware version, bytes 16 on the maker's tag.
inline constexpr uint16_t kIdentReplyLength = 24;
inline constexpr size_t kIdentValidity = 0;
inline constexpr uint8_t kIdentValid = 1;
inline constexpr size_t kIdentFirmwareHigh = 2;
inline constexpr size_t kIdentFirmwareLow = 3;
inline constexpr size_t kIdentMakerTag = 16;
inline constexpr size_t kIdentMakerTagMax = 8;

// The camera maker's tag, three printable characters. The library compares it and never sends
// it; the simulated camera answers with it.
inline constexpr char kMakerTag[] = "KVL";

using IdentReply = std::array<uint8_t, kIdentReplyLength>;

// True when the reply is valid and carries the maker's tag, compared as a zero-terminated string
// of at most eight characters.
inline bool IdentifiesAsCamera(const IdentReply& reply) {
    if (reply[kIdentValidity] != kIdentValid) return false;
    return std::strncmp(reinterpret_cast<const char*>(reply.data() + kIdentMakerTag), kMakerTag,
                        kIdentMakerTagMax) == 0;
}

// The firmware version of a reply as the library reports it: the high byte in bits 16 to 23,
// the low byte in bits 0 to 7.
inline uint32_t FirmwareVersion(const IdentReply& reply) {
    return (uint32_t{reply[kIdentFirmwareHigh]} << 16) | reply[kIdentFirmwareLow];
}

// ---- Sensor sizes ------------------------------------------------------------------------------

// Frames are YUV 4:2:2, two bytes a pixel, one bulk transfer ended by a short packet.
struct SensorSize {
    uint32_t width;
    uint32_t height;
};
inline constexpr std::array<SensorSize, 4> kSensorSizes{{
    {2048, 1536},  // code 0
    {1024, 768},   // code 1
    {640, 480},    // code 2
    {1920, 1080},  // code 3
}};
inline constexpr uint32_t kSizeCodeMax = kSensorSizes.size() - 1;
// The size the camera streams for a code; it reads only the code's low two bits.
inline constexpr SensorSize SensorSizeOf(uint32_t size_code) {
    return kSensorSizes[size_code & 3];
}
inline constexpr uint32_t FrameBytes(uint32_t size_code) {
    return SensorSizeOf(size_code).width * SensorSizeOf(size_code).height * 2;
}

// ---- Register map ------------------------------------------------------------------------------

// Register spaces (the wValue, "device", of the register requests).
inline constexpr uint8_t kStillUnit = 0;  // still capture settings, two-byte registers
inline constexpr uint8_t kImageProcessor = 1;
inline constexpr uint8_t kController = 2;
inline constexpr uint8_t kResolutionTransformation = 4;  // register 0 selects the bank

// Spaces 0 and 3 have two-byte registers, the others byte registers.
inline constexpr bool HasWideRegisters(uint8_t device) {
    return device == 0 || device == 3;
}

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
inline constexpr uint32_t kApplyAWB = 0x000018;  // the levels and the automatic mode
inline constexpr uint32_t kApplyContrast = 0x000040;
inline constexpr uint32_t kApplyAETarget = 0x000400;
inline constexpr uint32_t kApplySharpness = 0x000800;
inline constexpr uint32_t kApplyColorDensity = 0x001000;
inline constexpr uint32_t kApplyMirror = 0x010000;

// ---- Gain --------------------------------------------------------------------------------------

// Gain index to the two gain bytes (fine, coarse) of kGain: the fine byte climbs while the
// coarse byte stays at 08, then the fine byte stays at C0 while the coarse byte climbs. The
// camera cannot tell its index back; a reader finds it from the bytes in this table.
inline constexpr int kGainSteps = 67;
inline constexpr std::array<std::array<uint8_t, 2>, kGainSteps> kGainTable{{
    {0x00, 0x08}, {0x07, 0x08}, {0x0E, 0x08}, {0x14, 0x08}, {0x1A, 0x08}, {0x20, 0x08},
    {0x25, 0x08}, {0x2A, 0x08}, {0x2F, 0x08}, {0x34, 0x08}, {0x38, 0x08}, {0x3C, 0x08},
    {0x40, 0x08}, {0x47, 0x08}, {0x4E, 0x08}, {0x54, 0x08}, {0x5A, 0x08}, {0x60, 0x08},
    {0x65, 0x08}, {0x6A, 0x08}, {0x6F, 0x08}, {0x74, 0x08}, {0x78, 0x08}, {0x7C, 0x08},
    {0x80, 0x08}, {0x87, 0x08}, {0x8D, 0x08}, {0x94, 0x08}, {0x9A, 0x08}, {0xA0, 0x08},
    {0xA5, 0x08}, {0xAA, 0x08}, {0xAF, 0x08}, {0xB3, 0x08}, {0xB8, 0x08}, {0xBC, 0x08},
    {0xC0, 0x08}, {0xC0, 0x09}, {0xC0, 0x0A}, {0xC0, 0x0B}, {0xC0, 0x0D}, {0xC0, 0x0F},
    {0xC0, 0x10}, {0xC0, 0x12}, {0xC0, 0x14}, {0xC0, 0x17}, {0xC0, 0x19}, {0xC0, 0x1D},
    {0xC0, 0x20}, {0xC0, 0x24}, {0xC0, 0x28}, {0xC0, 0x2D}, {0xC0, 0x32}, {0xC0, 0x39},
    {0xC0, 0x40}, {0xC0, 0x48}, {0xC0, 0x50}, {0xC0, 0x5A}, {0xC0, 0x65}, {0xC0, 0x71},
    {0xC0, 0x7F}, {0xC0, 0x8E}, {0xC0, 0xA0}, {0xC0, 0xB3}, {0xC0, 0xC9}, {0xC0, 0xE2},
    {0xC0, 0xFD},
}};

// The gain index of two gain bytes, or -1 when the camera holds a pattern the table lacks.
inline int GainIndexOf(uint8_t fine, uint8_t coarse) {
    for (size_t i = 0; i < kGainTable.size(); ++i) {
        if (kGainTable[i][0] == fine && kGainTable[i][1] == coarse) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace korvel::protocol
