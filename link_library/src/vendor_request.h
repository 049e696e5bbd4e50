// The vendor request channel: the one transaction every command to the camera goes through.
#pragma once

#include <cstdint>

#include "usb/transport.h"
#include "zq880_protocol.h"

namespace korvel {

enum class RequireOpen { kYes, kNo };

// Runs one vendor request under the request lock: 0 when the control transfer completed, 1 when
// the camera is not open (nothing sent) or the transfer failed (the control pipe is then reset
// once while the device is still open). Only the identification request passes kNo.
int VendorRequest(const usb::SetupPacket& setup, uint8_t* data,
                  RequireOpen require_open = RequireOpen::kYes);

// Request 19 with the three data bytes 0, sensor size code, flag.
int SettingWrite(uint16_t setting, uint8_t size_code, uint8_t flag);

}  // namespace korvel
