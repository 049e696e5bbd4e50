/*
 * Narrows a USB device list to those with the camera's vendor and product ids, ordered by bus and
 * port path, and optionally to those whose bus-and-port name equals a selector.
 */
#include "usb/libusb_devices.h"

#include <algorithm>

#include "zq880_protocol.h"

namespace korvel::usb {

std::vector<UsbDeviceInfo> CameraDevices(std::vector<UsbDeviceInfo> all) {
    std::erase_if(all, [](const UsbDeviceInfo& d) {
        return d.vendor_id != protocol::kVendorId || d.product_id != protocol::kProductId;
    });
    // Ordering by position keeps the result independent of the order in which the devices were
    // listed.
    std::sort(all.begin(), all.end(), [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
        if (a.bus != b.bus) return a.bus < b.bus;
        return a.ports < b.ports;
    });
    return all;
}

std::vector<UsbDeviceInfo> CameraDevices(std::vector<UsbDeviceInfo> all,
                                         std::string_view selector) {
    all = CameraDevices(std::move(all));
    if (!selector.empty()) {
        // The match is exact; a device without ports has an empty name, so any selector drops it.
        std::erase_if(all, [selector](const UsbDeviceInfo& d) { return SysfsName(d) != selector; });
    }
    return all;
}

std::string SysfsName(const UsbDeviceInfo& device) {
    if (device.ports.empty()) return {};
    std::string name = std::to_string(device.bus) + "-";
    // Bus 1 with ports 2 and 4 gives "1-2.4".
    for (size_t i = 0; i < device.ports.size(); ++i) {
        if (i > 0) name += '.';
        name += std::to_string(device.ports[i]);
    }
    return name;
}

}  // namespace korvel::usb
