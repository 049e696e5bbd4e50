// An emulated ZQ880 on the kernel's usbfs interface, for running the library's real libusb
// transport without hardware.
//
// umockdev builds a sysfs and /dev test bed and routes the usbfs ioctls of the device node to
// this handler: control transfers are answered from the simulated camera's model, bulk URBs on
// the frame endpoint are filled with frames that end in a short packet. The handler runs on
// umockdev's worker thread; the test thread reads what it saw through the accessors, all under
// one lock.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "usb/transport.h"

namespace korvel::testing {

inline constexpr uint8_t kFrameEndpoint = 0x81;

// What the device is and what goes wrong with it.
struct EmulatedDeviceSetup {
    std::string name = "1-1";  // sysfs name: bus 1, port path
    uint8_t devnum = 2;
    const char* maker_tag = nullptr;  // null: the simulated camera answers identification
    bool configured = true;           // false: bConfigurationValue empty until set
    bool frame_endpoint = true;       // false: interface 0 has no endpoint
    bool busy = false;                // claiming interface 0 fails with EBUSY
    uint32_t usbfs_limit = 0;         // URBs above this many bytes fail with ENOMEM; 0 none
};

// One usbfs ioctl as the device saw it (SUBMITURB also keeps the URB's type, endpoint and
// length; CLEAR_HALT its endpoint).
struct SeenIoctl {
    unsigned long request = 0;
    uint8_t urb_type = 0;
    uint8_t endpoint = 0;
    int length = 0;
};

class EmulatedCamera {
  public:
    EmulatedCamera(UMockdevTestbed* testbed, EmulatedDeviceSetup setup);
    ~EmulatedCamera();
    EmulatedCamera(const EmulatedCamera&) = delete;
    EmulatedCamera& operator=(const EmulatedCamera&) = delete;

    // Plugging: the device leaves the test bed with a remove uevent (its URBs end with
    // ESHUTDOWN, later ioctls fail with ENODEV), and comes back as a new device with an add
    // uevent.
    void Unplug();
    void Replug();

    // ---- Faults ----
    void FailNextControl(int count);  // the next control URBs end with a stall (EPIPE)
    void HangNextControl(int count);  // the next control URBs are never answered
    void SetStreaming(bool sending);  // false: bulk URBs stay pending (the camera is silent)
    // Bulk URBs end with a stall until the frame endpoint's halt is cleared; with
    // `keep_halting`, the halt comes back at once after every clear.
    void HaltFrameEndpoint(bool keep_halting);
    // The camera is `bytes` into a frame when the next bulk URB arrives.
    void StartMidFrame(uint32_t bytes);
    void SetFrameBytes(uint32_t bytes);  // the frame size the camera sends

    // ---- Observation ----
    std::vector<usb::SetupPacket> ControlSetups();
    std::vector<std::vector<uint8_t>> ControlData();  // the data stages, in the same order
    std::vector<SeenIoctl> Ioctls();
    int Count(unsigned long request);
    int PendingUrbs();
    uint32_t FramesSent();
    void ClearLog();

    // Expected first byte of the frame the camera sent as its n-th (from 0).
    static uint8_t FrameMark(uint32_t n) { return static_cast<uint8_t>(0x10 + n * 7); }
    const std::string& SysPath() const { return syspath_; }

  private:
    struct Urb;
    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    gboolean HandleIoctl(UMockdevIoctlClient* client);
    void Add();
    void AnswerControlLocked(Urb& urb);
    void FillBulkLocked(Urb& urb);
    bool ReapLocked(UMockdevIoctlClient* client);

    UMockdevTestbed* testbed_;
    EmulatedDeviceSetup setup_;
    std::string syspath_;
    std::string devnode_;
    UMockdevIoctlBase* handler_ = nullptr;

    std::mutex mutex_;
    bool present_ = false;
    bool configured_ = true;
    std::vector<Urb*> pending_;  // submitted, not yet ended
    std::vector<Urb*> done_;     // ended, waiting to be reaped
    int fail_control_ = 0;
    int hang_control_ = 0;
    bool streaming_ = true;
    bool halted_ = false;
    bool keep_halting_ = false;
    uint32_t frame_bytes_ = 640 * 480 * 2;
    uint32_t frame_offset_ = 0;                           // bytes of the current frame already sent
    uint32_t frames_sent_ = 0;                            // frames begun
    std::chrono::steady_clock::time_point next_frame_{};  // when the camera may begin a frame
    std::vector<usb::SetupPacket> setups_;
    std::vector<std::vector<uint8_t>> control_data_;
    std::vector<SeenIoctl> ioctls_;
};

}  // namespace korvel::testing
