// Which USB devices form the camera's driver class, and in which order the library sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::usb {

struct UsbDeviceInfo {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;  // port numbers from the root hub down
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    size_t index = 0;            // position in the USB layer's own list
};

// The devices with the camera's vendor and product ID, in a stable order (bus, then the port
// path), so device n stays device n for as long as the same cameras stay plugged in.
std::vector<UsbDeviceInfo> CameraDevices(std::vector<UsbDeviceInfo> all);

// The device's name under /sys/bus/usb/devices ("1-4.2"); empty when it has no port path.
std::string SysfsName(const UsbDeviceInfo& device);

}  // namespace korvel::usb
