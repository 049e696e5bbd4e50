// Which USB devices form the camera's driver class, and in which order the library sees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::usb {

struct UsbDeviceInfo {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;  // port numbers from the root hub down
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    size_t index = 0;  // position in the USB layer's own list
};

// The devices with the camera's vendor and product ID, in a stable order (bus, then the port
// path), so device n stays device n for as long as the same cameras stay plugged in.
std::vector<UsbDeviceInfo> CameraDevices(std::vector<UsbDeviceInfo> all);
// The same, limited to the device named `selector` (bus and port path as SysfsName gives it,
// "1-4.2") when the selector is not empty: with several cameras plugged in, KORVEL_DEVICE picks
// one. A selector that names no camera leaves none.
std::vector<UsbDeviceInfo> CameraDevices(std::vector<UsbDeviceInfo> all, std::string_view selector);

// The device's name under /sys/bus/usb/devices ("1-4.2"); empty when it has no port path.
std::string SysfsName(const UsbDeviceInfo& device);

}  // namespace korvel::usb
