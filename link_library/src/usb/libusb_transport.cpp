// The transport over libusb, for real cameras.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "debug_log.h"
#include "usb/transport.h"
#include "usb/usb_probe.h"

namespace korvel::usb {

namespace {

constexpr int kInterface = 0;
// Why a device could not be opened, for the diagnostic log.
const char* OpenProblem(int result) {
    switch (result) {
        case LIBUSB_ERROR_ACCESS:
            return "no permission (see the udev rule)";
        case LIBUSB_ERROR_BUSY:
            return "busy (another program or driver holds it)";
        default:
            return libusb_error_name(result);
    }
}

// Longest slice of one wait for libusb events: a completion handled by another thread's event
// loop is noticed at the latest after this.
constexpr auto kEventSlice = std::chrono::milliseconds(100);

BulkEnd EndOf(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return BulkEnd::kCompleted;
        case LIBUSB_TRANSFER_STALL:
            return BulkEnd::kHalted;
        default:
            return BulkEnd::kFailed;
    }
}

class LibusbTransport final : public Transport {
  public:
    // KORVEL_DEVICE is read once, when Korvel_Init creates the transport.
    explicit LibusbTransport(libusb_context* ctx) : ctx_(ctx) {
        const char* selector = std::getenv("KORVEL_DEVICE");
        if (selector != nullptr) selector_ = selector;
    }
    ~LibusbTransport() override {
        Close();
        if (transfer_ != nullptr) libusb_free_transfer(transfer_);
        libusb_exit(ctx_);
    }

    int DeviceCount() override {
        // After a port cycle the camera counts as gone until the monitor has closed it.
        if (cycled_.load()) return 0;
        UsbDeviceList list(ctx_);
        return static_cast<int>(list.Cameras(selector_).size());
    }

    bool Open(int n) override {
        Close();
        UsbDeviceList list(ctx_);
        const auto cameras = list.Cameras(selector_);
        if (n == 0 && !selector_.empty() && log::Enabled(log::kDetails)) {
            for (const UsbDeviceInfo& other : list.Cameras({})) {
                if (SysfsName(other) != selector_)
                    KORVEL_PROBE_LOG(2, "probe: the camera at %s passed by: KORVEL_DEVICE=%s",
                                     SysfsName(other).c_str(), selector_.c_str());
            }
        }
        if (n < 0 || static_cast<size_t>(n) >= cameras.size()) {
            open_failure_.store(OpenFailure::kNoDevice);
            return false;
        }
        // From here on device n exists: whatever fails, the probe goes on with the next one.
        open_failure_.store(OpenFailure::kNotAccessible);
        libusb_device* device = list.At(cameras[static_cast<size_t>(n)].index);
        libusb_device_handle* handle = nullptr;
        const std::string place = SysfsName(cameras[static_cast<size_t>(n)]);
        if (const int r = libusb_open(device, &handle); r != 0) {
            KORVEL_PROBE_LOG(2, "probe: device %d at %s cannot be opened: %s", n, place.c_str(),
                             OpenProblem(r));
            return false;
        }
        if (!Configure(device, handle)) {
            KORVEL_PROBE_LOG(2, "probe: device %d at %s: its configuration cannot be set", n,
                             place.c_str());
            libusb_close(handle);
            return false;
        }
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (const int r = libusb_claim_interface(handle, kInterface); r != 0) {
            KORVEL_PROBE_LOG(2, "probe: device %d at %s: interface 0 cannot be claimed: %s", n,
                             place.c_str(), OpenProblem(r));
            libusb_close(handle);
            return false;
        }
        KORVEL_PROBE_LOG(2, "probe: device %d at %s opened", n, place.c_str());
        libusb_device_descriptor desc{};
        libusb_get_device_descriptor(device, &desc);
        vendor_id_.store(desc.idVendor);
        product_id_.store(desc.idProduct);
        data_endpoint_.store(FirstEndpoint(device));
        open_failure_.store(OpenFailure::kNone);
        handle_.store(handle);
        return true;
    }
    OpenFailure LastOpenFailure() override { return open_failure_.load(); }

    void Close() override {
        libusb_device_handle* handle = handle_.exchange(nullptr);
        cycled_.store(false);
        if (handle == nullptr) return;
        libusb_release_interface(handle, kInterface);
        libusb_close(handle);
    }

    uint16_t VendorId() override { return handle_.load() ? vendor_id_.load() : 0; }
    uint16_t ProductId() override { return handle_.load() ? product_id_.load() : 0; }
    uint32_t DriverVersion() override {
        // libusb's own version stands in for the driver's: major, minor and micro in bytes.
        const libusb_version* v = libusb_get_version();
        return (uint32_t{v->major} << 24) | (uint32_t{v->minor} << 16) | v->micro;
    }

    bool ControlTransfer(const SetupPacket& setup, uint8_t* data) override {
        libusb_device_handle* handle = handle_.load();
        if (handle == nullptr) return false;
        const int r =
            libusb_control_transfer(handle, setup.bmRequestType, setup.bRequest, setup.wValue,
                                    setup.wIndex, data, setup.wLength, kControlTimeoutMs);
        last_control_result_.store(r < 0 ? r : 0);
        return r >= 0;
    }
    const char* LastControlError() override {
        return libusb_error_name(last_control_result_.load());
    }
    void ResetControlPipe() override {
        if (auto* handle = handle_.load()) libusb_clear_halt(handle, 0);
    }

    bool HasDataEndpoint() override {
        return handle_.load() != nullptr && data_endpoint_.load() >= 0;
    }
    void ResetDataPipe() override {
        const int endpoint = data_endpoint_.load();
        if (auto* handle = handle_.load(); handle && endpoint >= 0) {
            libusb_clear_halt(handle, static_cast<unsigned char>(endpoint));
        }
    }
    void SetTransferSize(uint32_t bytes) override {
        piece_size_ = std::max<uint32_t>(bytes & ~511u, 512);
    }

    // The transfer thread's own, like everything of the bulk transfer below.
    bool BeginBulkIn(uint8_t* buffer, uint32_t length) override {
        if (handle_.load() == nullptr || data_endpoint_.load() < 0) return false;
        if (transfer_ == nullptr) transfer_ = libusb_alloc_transfer(0);
        if (transfer_ == nullptr) return false;
        buffer_ = buffer;
        length_ = length;
        delivered_ = 0;
        end_ = BulkEnd::kCompleted;
        return SubmitPiece();
    }

    bool WaitBulkIn(uint32_t timeout_ms) override {
        if (!pending_) return false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (!AwaitPiece(deadline)) return false;
            pending_ = false;
            const auto status = transfer_->status;
            const auto got = static_cast<uint32_t>(std::max(transfer_->actual_length, 0));
            delivered_ += got;
            end_ = EndOf(status);
            // A full piece with more to come: the frame goes on in the next piece. A short
            // piece is the camera's end of the frame.
            if (end_ != BulkEnd::kCompleted || got < piece_length_ || delivered_ >= length_) {
                return true;
            }
            if (!SubmitPiece()) {
                end_ = BulkEnd::kFailed;
                return true;
            }
        }
    }

    BulkEnd BulkInEnd() override { return end_; }
    uint32_t FinishBulkIn() override { return delivered_; }

    void CancelBulkIn() override {
        if (!pending_) return;
        // Wait for the cancellation to land: afterwards the transfer can no longer write
        // into the caller's buffer. A transfer that completed meanwhile lands the same way.
        libusb_cancel_transfer(transfer_);
        while (!AwaitPiece(std::chrono::steady_clock::now() + kEventSlice)) {
        }
        pending_ = false;
    }

    void PortReset() override {
        if (auto* handle = handle_.load()) libusb_reset_device(handle);
    }

    // Writing the port's sysfs `authorized` switch needs root and only unconfigures the device,
    // which stays listed. Instead the camera is reset (which any user with the device open may
    // do; the kernel re-enumerates it where its descriptors changed) and reported gone until the
    // monitor has closed it: the monitor then probes it anew and resumes a wanted stream.
    void PortCycle() override {
        KORVEL_LOG(2, "port cycle: the camera is reset and counted as gone until it is closed");
        cycled_.store(true);
        if (auto* handle = handle_.load()) libusb_reset_device(handle);
    }

  private:
    static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
        static_cast<std::atomic<bool>*>(transfer->user_data)
            ->store(true, std::memory_order_release);
    }

    // The kernel's usbfs refuses a transfer above its memory limit (usbfs_memory_mb): the whole
    // frame is tried as one transfer first, and from the first refusal on it goes in pieces of
    // the transfer size.
    bool SubmitPiece() {
        libusb_device_handle* handle = handle_.load();
        if (handle == nullptr) return false;
        for (;;) {
            const uint32_t left = length_ - delivered_;
            piece_length_ = split_ ? std::min(left, piece_size_) : left;
            piece_done_.store(false);
            libusb_fill_bulk_transfer(transfer_, handle,
                                      static_cast<unsigned char>(data_endpoint_.load()),
                                      buffer_ + delivered_, static_cast<int>(piece_length_),
                                      OnTransferDone, &piece_done_, 0);
            const int r = libusb_submit_transfer(transfer_);
            if (r == 0) {
                pending_ = true;
                return true;
            }
            if (r != LIBUSB_ERROR_NO_MEM || split_ || left <= piece_size_) return false;
            split_ = true;
        }
    }

    // Handles libusb events until the piece in flight has ended (true) or the deadline passed.
    bool AwaitPiece(std::chrono::steady_clock::time_point deadline) {
        while (!piece_done_.load(std::memory_order_acquire)) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return false;
            const auto slice = std::chrono::duration_cast<std::chrono::microseconds>(
                std::min<std::chrono::steady_clock::duration>(left, kEventSlice));
            timeval tv{static_cast<time_t>(slice.count() / 1000000),
                       static_cast<suseconds_t>(slice.count() % 1000000)};
            libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
        }
        return true;
    }

    // A device that comes without a configuration (never configured, or unconfigured by
    // someone) has no interface and no data endpoint: it gets its first configuration.
    static bool Configure(libusb_device* device, libusb_device_handle* handle) {
        int current = -1;
        if (libusb_get_configuration(handle, &current) != 0) return false;
        if (current != 0) return true;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(device, 0, &config) != 0) return false;
        const int value = config->bConfigurationValue;
        libusb_free_config_descriptor(config);
        return libusb_set_configuration(handle, value) == 0;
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
    std::string selector_;  // KORVEL_DEVICE: the one camera to use, or empty for any
    std::atomic<libusb_device_handle*> handle_{nullptr};
    // Set by Open on the monitor thread before the device is announced as open.
    std::atomic<uint16_t> vendor_id_{0};
    std::atomic<uint16_t> product_id_{0};
    std::atomic<int> data_endpoint_{-1};
    std::atomic<OpenFailure> open_failure_{OpenFailure::kNone};
    std::atomic<bool> cycled_{false};
    std::atomic<int> last_control_result_{0};  // of the last control transfer, for the log
    // The transfer thread's own; piece_done_ is set by whichever thread handles the completion.
    libusb_transfer* transfer_ = nullptr;
    std::atomic<bool> piece_done_{false};
    uint8_t* buffer_ = nullptr;
    uint32_t length_ = 0;
    uint32_t delivered_ = 0;
    uint32_t piece_length_ = 0;
    uint32_t piece_size_ = 0x80000;
    bool split_ = false;
    bool pending_ = false;
    BulkEnd end_ = BulkEnd::kCompleted;
};

}  // namespace

std::unique_ptr<Transport> CreateLibusbTransport() {
    libusb_context* ctx = nullptr;
    if (const int r = libusb_init(&ctx); r != 0) {
        KORVEL_LOG(1, "libusb could not start: %s", libusb_error_name(r));
        return nullptr;
    }
    const libusb_version* v = libusb_get_version();
    const char* selector = std::getenv("KORVEL_DEVICE");
    KORVEL_LOG(
        1, "USB through libusb %u.%u.%u%s%s", v->major, v->minor, v->micro,
        selector != nullptr && selector[0] != '\0' ? ", only the camera at KORVEL_DEVICE=" : "",
        selector != nullptr ? selector : "");
    return std::make_unique<LibusbTransport>(ctx);
}

}  // namespace korvel::usb
