/*
 * Lists the USB devices that CameraDevices accepts and, on request, asks each whether it
 * identifies as the camera. ProbeDevices opens a libusb context of its own, takes a UsbDeviceList
 * from it, and turns each entry of Cameras() into a ProbedDevice, which Identify completes. The
 * list has to go before its context, and an entry's index is good only with the list that produced
 * it.
 */
#include "usb/usb_probe.h"

#include <libusb.h>

#include "zq880_protocol.h"

namespace korvel::usb {

namespace {

// A listing only looks: a camera that does not answer at once is shown as not identifying.
constexpr unsigned kIdentifyTimeoutMs = 1000;

const char* SpeedName(int speed) {
    switch (speed) {
        case LIBUSB_SPEED_LOW:
            return "low";
        case LIBUSB_SPEED_FULL:
            return "full";
        case LIBUSB_SPEED_HIGH:
            return "high";
        case LIBUSB_SPEED_SUPER:
            return "super";
        default:
            return "unknown";
    }
}

void Identify(libusb_device* device, ProbedDevice* probed) {
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc != 0) {
        probed->may_open = false;
        probed->open_problem = rc == LIBUSB_ERROR_ACCESS
                                   ? "permission denied"
                                   : libusb_strerror(static_cast<libusb_error>(rc));
        return;
    }
    probed->may_open = true;
    protocol::IdentReply reply{};
    const int n =
        libusb_control_transfer(handle, protocol::kVendorIn, protocol::kRequestIdentify, 0, 0,
                                reply.data(), protocol::kIdentReplyLength, kIdentifyTimeoutMs);
    // A negative n is a libusb error and a smaller one a short reply: both leave identifies at its
    // initial -1.
    if (n == protocol::kIdentReplyLength) probed->identifies = protocol::IdentifiesAsCamera(reply);
    libusb_close(handle);
}

}  // namespace

UsbDeviceList::UsbDeviceList(libusb_context* context) {
    const ssize_t n = libusb_get_device_list(context, &list_);
    if (n < 0) {
        error_ = static_cast<int>(n);
        list_ = nullptr;
        return;
    }
    count_ = static_cast<size_t>(n);
}

UsbDeviceList::~UsbDeviceList() {
    // The 1 also drops the list's reference on each device, so a pointer from At() must not
    // outlive the list unless it is referenced separately.
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
}

std::vector<UsbDeviceInfo> UsbDeviceList::Cameras(std::string_view selector) const {
    std::vector<UsbDeviceInfo> all;
    for (size_t i = 0; i < count_; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(list_[i], &desc) != 0) continue;
        UsbDeviceInfo info;
        info.bus = libusb_get_bus_number(list_[i]);
        uint8_t ports[8];
        // Zero or a negative error leaves ports empty. A device on port 2 of a hub on root port 4
        // gives {4, 2}.
        const int depth = libusb_get_port_numbers(list_[i], ports, sizeof ports);
        if (depth > 0) info.ports.assign(ports, ports + depth);
        info.vendor_id = desc.idVendor;
        info.product_id = desc.idProduct;
        // The position in list_, not in the result: skipped descriptors and CameraDevices can
        // shift entries, and At() needs the original position.
        info.index = i;
        all.push_back(std::move(info));
    }
    return CameraDevices(std::move(all), selector);
}

bool ProbeDevices(std::vector<ProbedDevice>* devices, std::string* error, bool identify) {
    devices->clear();
    libusb_context* context = nullptr;
    if (const int rc = libusb_init(&context); rc != 0) {
        *error = libusb_strerror(static_cast<libusb_error>(rc));
        return false;
    }
    bool read = true;
    {
        // The inner block destroys the list before libusb_exit below, while its context still
        // exists.
        const UsbDeviceList list(context);
        if (list.Error() != 0) {
            read = false;
            *error = libusb_strerror(static_cast<libusb_error>(list.Error()));
        } else {
            for (const UsbDeviceInfo& info : list.Cameras()) {
                libusb_device* device = list.At(info.index);
                ProbedDevice probed;
                probed.place = SysfsName(info);
                probed.address = libusb_get_device_address(device);
                probed.speed = SpeedName(libusb_get_device_speed(device));
                if (identify) Identify(device, &probed);
                devices->push_back(std::move(probed));
            }
        }
    }
    libusb_exit(context);
    return read;
}

}  // namespace korvel::usb
