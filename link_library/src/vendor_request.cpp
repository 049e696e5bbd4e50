// The vendor request transaction and the exports that wrap single requests.
#include "vendor_request.h"

#include <mutex>

#include "debug_log.h"
#include "korvel_api.h"
#include "library_state.h"

namespace korvel {

namespace {

// Serialises the vendor requests of every thread: one control transfer at a time, a waiting
// caller sleeps until the one before has ended.
std::mutex request_lock;

// wLength has 16 bits: a longer request cannot be expressed and is refused before the lock.
constexpr uint32_t kMaxControlLength = 0xFFFF;

int Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint32_t length,
            uint8_t* data) {
    if (length > kMaxControlLength) return 1;
    return VendorRequest({type, request, value, index, static_cast<uint16_t>(length)}, data);
}

// A data stage needs a buffer; a zero-length request has none and may pass null.
bool MissingBuffer(uint32_t length, const uint8_t* buffer) {
    return length > 0 && buffer == nullptr;
}

// The camera only reads from the buffer of an OUT request.
uint8_t* OutData(const uint8_t* buffer) {
    return const_cast<uint8_t*>(buffer);
}

// EEPROM 1 is selected with wValue 1, EEPROM 2 with wValue 0.
int EepromSelect(int32_t eeprom) {
    switch (eeprom) {
        case 1:
            return protocol::kEeprom1;
        case 2:
            return protocol::kEeprom2;
        default:
            return -1;
    }
}

// One control transfer in the diagnostic log: counted when it failed (level 1), each failure
// (level 2), each transfer (level 3). The probe's identification requests go with the probe's
// lines, which are written only when they change: a silent device would otherwise fill the log
// every 50 ms.
void LogControlTransfer(const usb::SetupPacket& setup, bool ok, uint64_t elapsed_ms,
                        RequireOpen require_open) {
    const bool timed_out = !ok && elapsed_ms >= usb::kControlTimeoutMs;
    const char* result = ok          ? "ok"
                         : timed_out ? "timed out"
                                     : Connection().device->LastControlError();
    const bool probing = require_open == RequireOpen::kNo;
    if (!ok && !probing) {
        log::Add(log::Count::kControlFailed);
        if (timed_out) log::Add(log::Count::kControlTimedOut);
    }
    const int at = ok ? log::kEverything : log::kDetails;
    if (!log::Enabled(at)) return;
    const auto line = probing ? log::ProbeNote : log::Write;
    line("control transfer %s request %u wValue 0x%04x wIndex 0x%04x wLength %u: %s (%llu ms)",
         setup.IsIn() ? "in" : "out", setup.bRequest, setup.wValue, setup.wIndex, setup.wLength,
         result, static_cast<unsigned long long>(elapsed_ms));
}

}  // namespace

int VendorRequest(const usb::SetupPacket& setup, uint8_t* data, RequireOpen require_open) {
    auto& s = Connection();
    const std::lock_guard<std::mutex> lock(request_lock);
    if (!s.device) return 1;

    // Raise the in-flight count before looking at the open flag: the closing of the device
    // clears the flag before it waits for the count, so either this request sees the device
    // closing and sends nothing, or the closing waits for it.
    InFlight in_flight(s.in_flight);
    const bool need_open = require_open == RequireOpen::kYes;
    if (need_open && !s.device_open.load()) return 1;

    const bool logging = log::Enabled(log::kEvents);
    const uint64_t started = logging ? log::NowMs() : 0;
    const bool ok = s.device->ControlTransfer(setup, data);
    if (logging) LogControlTransfer(setup, ok, log::NowMs() - started, require_open);
    if (ok) return 0;
    if (need_open && s.device_open.load()) s.device->ResetControlPipe();
    return 1;
}

int SettingWrite(uint16_t setting, uint8_t size_code, uint8_t flag) {
    uint8_t data[protocol::kSettingWriteLength] = {0, size_code, flag};
    return VendorRequest({protocol::kVendorOut, protocol::kRequestSettingWrite, 0, setting,
                          protocol::kSettingWriteLength},
                         data);
}

}  // namespace korvel

using korvel::Request;
using korvel::protocol::kVendorIn;
using korvel::protocol::kVendorOut;
namespace protocol = korvel::protocol;

extern "C" {

KORVEL_API int32_t Korvel_DeviceRead(uint32_t device, uint32_t address, uint32_t length,
                                     uint8_t* buffer) {
    if (korvel::MissingBuffer(length, buffer)) return 1;
    return Request(kVendorIn, protocol::kRequestDeviceRead, device & 0xFF, address & 0xFFFF, length,
                   buffer);
}

KORVEL_API int32_t Korvel_DeviceWrite(uint32_t device, uint32_t address, uint32_t length,
                                      const uint8_t* buffer) {
    if (korvel::MissingBuffer(length, buffer)) return 1;
    return Request(kVendorOut, protocol::kRequestDeviceWrite, device & 0xFF, address & 0xFFFF,
                   length, korvel::OutData(buffer));
}

KORVEL_API int32_t Korvel_I2CRead(uint32_t slave, uint32_t length, uint8_t* buffer) {
    if (korvel::MissingBuffer(length, buffer)) return 1;
    return Request(kVendorIn, protocol::kRequestI2CRead, 0, slave & 0x7F, length, buffer);
}

KORVEL_API int32_t Korvel_I2CWrite(uint32_t slave, uint32_t length, const uint8_t* buffer) {
    if (korvel::MissingBuffer(length, buffer)) return 1;
    return Request(kVendorOut, protocol::kRequestI2CWrite, 0, slave & 0x7F, length,
                   korvel::OutData(buffer));
}

KORVEL_API int32_t Korvel_EEPROMRead(int32_t eeprom, uint32_t address, uint32_t length,
                                     uint8_t* buffer) {
    const int select = korvel::EepromSelect(eeprom);
    if (select < 0) return -1;
    if (length > korvel::kMaxControlLength) return 1;
    if (korvel::MissingBuffer(length, buffer)) return -1;
    return Request(kVendorIn, protocol::kRequestEEPROMRead, static_cast<uint16_t>(select),
                   address & 0xFFFF, length, buffer);
}

KORVEL_API int32_t Korvel_EEPROMWrite(int32_t eeprom, uint32_t address, uint32_t length,
                                      const uint8_t* buffer) {
    const int select = korvel::EepromSelect(eeprom);
    if (select < 0) return -1;
    if (length > korvel::kMaxControlLength) return 1;
    if (korvel::MissingBuffer(length, buffer)) return -1;
    return Request(kVendorOut, protocol::kRequestEEPROMWrite, static_cast<uint16_t>(select),
                   address & 0xFFFF, length, korvel::OutData(buffer));
}

KORVEL_API int32_t Korvel_GetDevStatus(uint8_t* buffer) {
    if (buffer == nullptr) return 1;
    return Request(kVendorIn, protocol::kRequestDevStatus, 0, 0, protocol::kDevStatusLength,
                   buffer);
}

KORVEL_API int32_t Korvel_SetFreeze(int32_t freeze, int32_t size_code) {
    if (static_cast<uint32_t>(freeze) > 1 || static_cast<uint32_t>(size_code) > 3) return 1;
    return korvel::SettingWrite(protocol::kSettingFreeze, static_cast<uint8_t>(size_code),
                                static_cast<uint8_t>(freeze));
}

}  // extern "C"
