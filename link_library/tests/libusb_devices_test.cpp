// The libusb side that runs without hardware: which devices form the camera's class and the
// order in which the probe numbers them.
#include "usb/libusb_devices.h"

#include <gtest/gtest.h>

namespace korvel::usb {
namespace {

UsbDeviceInfo Dev(uint8_t bus, std::vector<uint8_t> ports, uint16_t vid, uint16_t pid,
                  size_t index) {
    return {bus, std::move(ports), vid, pid, index};
}

TEST(CameraDevices, KeepsOnlyTheCameraIdsInBusAndPortOrder) {
    const auto cameras = CameraDevices({
        Dev(2, {1}, 0x117B, 0x0201, 0), Dev(1, {4, 2}, 0x117B, 0x0201, 1),
        Dev(1, {3}, 0x117B, 0x0202, 2),  // another product of the maker
        Dev(1, {4, 1}, 0x117B, 0x0201, 3), Dev(1, {1}, 0x046D, 0x0201, 4),  // another maker
    });
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0].index, 3u);
    EXPECT_EQ(cameras[1].index, 1u);
    EXPECT_EQ(cameras[2].index, 0u);
    // The order does not depend on the order of the USB layer's list.
    const auto again = CameraDevices({cameras[2], cameras[0], cameras[1]});
    for (size_t i = 0; i < cameras.size(); ++i) EXPECT_EQ(again[i].index, cameras[i].index);
}

TEST(CameraDevices, SysfsNames) {
    EXPECT_EQ(SysfsName(Dev(1, {4, 2}, 0, 0, 0)), "1-4.2");
    EXPECT_EQ(SysfsName(Dev(3, {7}, 0, 0, 0)), "3-7");
    EXPECT_EQ(SysfsName(Dev(3, {}, 0, 0, 0)), "");
}

TEST(CameraDevices, SelectorKeepsOnlyTheNamedDevice) {
    const std::vector<UsbDeviceInfo> plugged = {
        Dev(1, {4, 2}, 0x117B, 0x0201, 0), Dev(1, {4}, 0x117B, 0x0201, 1),
        Dev(2, {4, 2}, 0x117B, 0x0201, 2),
        Dev(1, {3}, 0x046D, 0x0825, 3),  // not a camera, so never selected
    };
    const struct {
        const char* selector;
        std::vector<size_t> indices;
    } cases[] = {
        {"", {1, 0, 2}},                // no selector: every camera
        {"1-4.2", {0}},  {"1-4", {1}},  // a hub's port, not its children
        {"2-4.2", {2}},  {"1-3", {}},   // another maker's device
        {"1-4.", {}},    {"3-1", {}},  {"1-4.2 ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const auto chosen = CameraDevices(plugged, c.selector);
        std::vector<size_t> indices;
        for (const auto& d : chosen) indices.push_back(d.index);
        EXPECT_EQ(indices, c.indices);
    }
}

}  // namespace
}  // namespace korvel::usb
