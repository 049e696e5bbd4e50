// The vendor request channel: the one transaction every command to the camera goes through.
#pragma once

#include <cstdint>

#include "usb/transport.h"

namespace korvel {

// The camera's vendor request codes.
inline constexpr uint8_t kRequestIdentify = 16;
inline constexpr uint8_t kRequestDevStatus = 18;
inline constexpr uint8_t kRequestSettingWrite = 19;  // wIndex selects the setting
inline constexpr uint8_t kRequestI2CRead = 20;
inline constexpr uint8_t kRequestI2CWrite = 21;
inline constexpr uint8_t kRequestEEPROMRead = 22;
inline constexpr uint8_t kRequestEEPROMWrite = 23;
inline constexpr uint8_t kRequestDeviceRead = 24;
inline constexpr uint8_t kRequestDeviceWrite = 25;

// wIndex of the setting write request.
inline constexpr uint16_t kSettingStreamFormat = 2;
inline constexpr uint16_t kSettingFreeze = 6;

inline constexpr uint16_t kDevStatusLength = 5;

enum class RequireOpen { kYes, kNo };

// Runs one vendor request under the request lock: 0 when the control transfer completed, 1 when
// the camera is not open (nothing sent) or the transfer failed (the control pipe is then reset
// once while the device is still open). Only the identification request passes kNo.
int VendorRequest(const usb::SetupPacket& setup, uint8_t* data,
                  RequireOpen require_open = RequireOpen::kYes);

// Request 19 with the three data bytes 0, sensor size code, flag.
int SettingWrite(uint16_t setting, uint8_t size_code, uint8_t flag);

}  // namespace korvel
