// The camera's devices as libusb sees them: one listing for the library's transport and for
// `korvel list`, so that the devices the tool shows, their places and the order are the ones
// KORVEL_DEVICE and the library's probe use. Built as its own small library (korvel_usb_probe)
// that both link.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "usb/libusb_devices.h"

struct libusb_context;
struct libusb_device;

namespace korvel::usb {

// libusb's device list, held for as long as this lives.
class UsbDeviceList {
  public:
    explicit UsbDeviceList(libusb_context* context);
    ~UsbDeviceList();
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;

    // The libusb error when the list could not be read (it is empty then); 0 otherwise.
    int Error() const { return error_; }
    // The devices with the camera's IDs, in the library's order (CameraDevices), limited to the
    // one at `selector` when it is not empty.
    std::vector<UsbDeviceInfo> Cameras(std::string_view selector = {}) const;
    // The device of an entry's index.
    libusb_device* At(size_t index) const { return list_[index]; }

  private:
    libusb_device** list_ = nullptr;
    size_t count_ = 0;
    int error_ = 0;
};

// One device with the camera's IDs, as `korvel list` shows it.
struct ProbedDevice {
    std::string place;  // SysfsName, as KORVEL_DEVICE takes it ("1-4.2")
    int address = 0;
    std::string speed;         // "high" for USB 2.0 high speed
    bool may_open = false;     // this user can open it
    std::string open_problem;  // why not, when not
    int identifies = -1;       // 1 answers as the camera, 0 does not, -1 could not be asked
};

// Every device with the camera's IDs, in the library's order; false (and why in *error) when
// USB cannot be read at all. With `identify`, each is opened without claiming it (a program
// streaming from it keeps it) and asked the identification request the library's probe asks;
// without, nothing is opened and may_open and identifies stay unknown.
bool ProbeDevices(std::vector<ProbedDevice>* devices, std::string* error, bool identify);

}  // namespace korvel::usb
