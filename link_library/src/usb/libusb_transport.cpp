// The transport over libusb, for real cameras.
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "usb/libusb_devices.h"
#include "usb/transport.h"

namespace korvel::usb {

namespace {

constexpr int kInterface = 0;
// How long a port cycle keeps the camera off the bus, so the monitor's 50 ms poll sees it go.
constexpr auto kCycleOffTime = std::chrono::milliseconds(500);

class DeviceList {
public:
    explicit DeviceList(libusb_context* ctx) {
        const ssize_t n = libusb_get_device_list(ctx, &list_);
        count_ = n < 0 ? 0 : static_cast<size_t>(n);
    }
    ~DeviceList() {
        if (list_ != nullptr) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    std::vector<UsbDeviceInfo> Cameras() const {
        std::vector<UsbDeviceInfo> all;
        for (size_t i = 0; i < count_; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list_[i], &desc) != 0) continue;
            UsbDeviceInfo info;
            info.bus = libusb_get_bus_number(list_[i]);
            uint8_t ports[8];
            const int depth = libusb_get_port_numbers(list_[i], ports, sizeof ports);
            if (depth > 0) info.ports.assign(ports, ports + depth);
            info.vendor_id = desc.idVendor;
            info.product_id = desc.idProduct;
            info.index = i;
            all.push_back(std::move(info));
        }
        return CameraDevices(std::move(all));
    }
    libusb_device* At(size_t index) const { return list_[index]; }

private:
    libusb_device** list_ = nullptr;
    size_t count_ = 0;
};

class LibusbTransport final : public Transport {
public:
    explicit LibusbTransport(libusb_context* ctx) : ctx_(ctx) {}
    ~LibusbTransport() override {
        Close();
        if (cycle_thread_.joinable()) cycle_thread_.join();
        if (transfer_ != nullptr) libusb_free_transfer(transfer_);
        libusb_exit(ctx_);
    }

    int DeviceCount() override {
        DeviceList list(ctx_);
        return static_cast<int>(list.Cameras().size());
    }

    bool Open(int n) override {
        Close();
        DeviceList list(ctx_);
        const auto cameras = list.Cameras();
        if (n < 0 || static_cast<size_t>(n) >= cameras.size()) return false;
        const UsbDeviceInfo& info = cameras[static_cast<size_t>(n)];
        libusb_device* device = list.At(info.index);
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) != 0) return false;
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, kInterface) != 0) {
            libusb_close(handle);
            return false;
        }
        libusb_device_descriptor desc{};
        libusb_get_device_descriptor(device, &desc);
        vendor_id_ = desc.idVendor;
        product_id_ = desc.idProduct;
        data_endpoint_ = FirstEndpoint(device);
        {
            std::lock_guard<std::mutex> lock(cycle_lock_);
            sysfs_name_ = SysfsName(info);
        }
        handle_.store(handle);
        return true;
    }

    void Close() override {
        libusb_device_handle* handle = handle_.exchange(nullptr);
        if (handle == nullptr) return;
        libusb_release_interface(handle, kInterface);
        libusb_close(handle);
    }

    uint16_t VendorId() override { return handle_.load() ? vendor_id_ : 0; }
    uint16_t ProductId() override { return handle_.load() ? product_id_ : 0; }
    uint32_t DriverVersion() override {
        // libusb's own version stands in for the driver's: major, minor and micro in bytes.
        const libusb_version* v = libusb_get_version();
        return (uint32_t{v->major} << 24) | (uint32_t{v->minor} << 16) | v->micro;
    }

    bool ControlTransfer(const SetupPacket& setup, uint8_t* data) override {
        libusb_device_handle* handle = handle_.load();
        if (handle == nullptr) return false;
        // Time-out 0: no limit; the camera ends every request, completed or failed.
        return libusb_control_transfer(handle, setup.bmRequestType, setup.bRequest,
                                       setup.wValue, setup.wIndex, data, setup.wLength, 0) >= 0;
    }
    void ResetControlPipe() override {
        if (auto* handle = handle_.load()) libusb_clear_halt(handle, 0);
    }

    bool HasDataEndpoint() override { return handle_.load() != nullptr && data_endpoint_ >= 0; }
    void ResetDataPipe() override {
        if (auto* handle = handle_.load(); handle && data_endpoint_ >= 0) {
            libusb_clear_halt(handle, static_cast<unsigned char>(data_endpoint_));
        }
    }
    // libusb splits a large bulk transfer itself; the piece size needs no setting.
    void SetTransferSize(uint32_t) override {}

    bool BeginBulkIn(uint8_t* buffer, uint32_t length) override {
        libusb_device_handle* handle = handle_.load();
        if (handle == nullptr || data_endpoint_ < 0) return false;
        if (transfer_ == nullptr) transfer_ = libusb_alloc_transfer(0);
        if (transfer_ == nullptr) return false;
        completed_ = 0;
        libusb_fill_bulk_transfer(transfer_, handle, static_cast<unsigned char>(data_endpoint_),
                                  buffer, static_cast<int>(length), OnTransferDone, &completed_, 0);
        if (libusb_submit_transfer(transfer_) != 0) return false;
        pending_ = true;
        return true;
    }

    bool WaitBulkIn(uint32_t timeout_ms) override {
        if (!pending_) return false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (completed_ == 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
            libusb_handle_events_timeout_completed(ctx_, &tv, &completed_);
        }
        pending_ = false;
        return true;
    }

    uint32_t FinishBulkIn() override {
        return transfer_ == nullptr ? 0 : static_cast<uint32_t>(transfer_->actual_length);
    }

    void CancelBulkIn() override {
        if (!pending_) return;
        // Wait for the cancellation to land: afterwards the transfer can no longer write
        // into the caller's buffer.
        if (libusb_cancel_transfer(transfer_) == 0 || completed_ == 0) {
            while (completed_ == 0) libusb_handle_events_completed(ctx_, &completed_);
        }
        pending_ = false;
    }

    void PortReset() override {
        if (auto* handle = handle_.load()) libusb_reset_device(handle);
    }

    void PortCycle() override {
        // Take the camera off the bus through its port's authorisation and let it enumerate
        // again; where the system refuses that, a USB reset is the fallback.
        std::lock_guard<std::mutex> lock(cycle_lock_);
        const std::string name = sysfs_name_;
        if (!name.empty() && WriteAuthorized(name, "0")) {
            if (cycle_thread_.joinable()) cycle_thread_.join();
            cycle_thread_ = std::thread([name] {
                std::this_thread::sleep_for(kCycleOffTime);
                WriteAuthorized(name, "1");
            });
            return;
        }
        PortReset();
    }

private:
    static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
        *static_cast<int*>(transfer->user_data) = 1;
    }

    static bool WriteAuthorized(const std::string& name, const char* value) {
        std::ofstream out("/sys/bus/usb/devices/" + name + "/authorized");
        if (!out) return false;
        out << value;
        out.flush();
        return static_cast<bool>(out);
    }

    static int FirstEndpoint(libusb_device* device) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != 0) return -1;
        int endpoint = -1;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
            if (alt.bNumEndpoints > 0) endpoint = alt.endpoint[0].bEndpointAddress;
        }
        libusb_free_config_descriptor(config);
        return endpoint;
    }

    libusb_context* ctx_;
    std::atomic<libusb_device_handle*> handle_{nullptr};
    // Set by Open on the monitor thread before the device is announced as open.
    uint16_t vendor_id_ = 0;
    uint16_t product_id_ = 0;
    int data_endpoint_ = -1;
    std::string sysfs_name_;
    // The transfer thread's own.
    libusb_transfer* transfer_ = nullptr;
    int completed_ = 0;
    bool pending_ = false;
    std::mutex cycle_lock_;
    std::thread cycle_thread_;
};

}  // namespace

std::unique_ptr<Transport> CreateLibusbTransport() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return nullptr;
    return std::make_unique<LibusbTransport>(ctx);
}

}  // namespace korvel::usb
