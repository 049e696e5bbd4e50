// The library on its real libusb transport, against a ZQ880 emulated on usbfs by umockdev: the
// probe, vendor requests as they reach the wire, bulk frames, time limits, unplugging, the port
// cycle, and the faults a real camera or a real system brings.
//
// The test program must run under umockdev's preload library (CTest runs it so); run alone it
// skips every test and says why.
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "emulated_usb_device.h"
#include "korvel_api.h"
#include "sim_fixture.h"
#include "usb/sim_camera.h"
#include "usb/transport.h"
#include "usb/usb_probe.h"

#if defined(__SANITIZE_THREAD__)
// umockdev and GLib are not built for ThreadSanitizer: their worker thread hands memory to and
// from the test thread through GLib's own futex-based locks, which the checker cannot see. Nor
// is libudev, which fills its hash key with getrandom() from whichever thread (libusb's hot-plug
// thread, or the test adding a device) needs it first. Only reports with a frame inside those
// libraries are silenced; the library's threads and the emulated camera's state (under a
// std::mutex) stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libumockdev.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libudev.so.1\n";
}
#endif

namespace korvel::testing {
namespace {

using std::chrono::milliseconds;

constexpr int32_t kSizeCode = 2;  // 640 x 480: small frames keep the emulation light
constexpr uint32_t kFrameBytes = 640 * 480 * 2;
constexpr uint32_t kTransferLength = kFrameBytes + 512;

bool Streaming() {
    return (StatusWord() & KORVEL_STATUS_STREAMING) != 0;
}

uint32_t FrameCounter() {
    uint32_t counter = 0;
    Korvel_GetBufferIndex(&counter);
    return counter;
}

uint32_t SlotSize(uint32_t slot) {
    uint32_t size = 0xFFFFFFFF;
    Korvel_GetBufDataSize(static_cast<int32_t>(slot), &size);
    return size;
}

class EmulatedUsb : public ::testing::Test {
  protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        if (!umockdev_in_mock_environment()) {
            GTEST_SKIP() << "umockdev's preload library is not loaded: run this program "
                            "through umockdev-wrapper (CTest does)";
        }
        unsetenv("KORVEL_SIMULATE");   // the real libusb transport
        sim::Bus::Instance().Reset();  // its camera model answers the vendor requests
        for (auto& buffer : buffers_) buffer.assign(kTransferLength, 0);
        for (size_t i = 0; i < buffers_.size(); ++i) pointers_[i] = buffers_[i].data();
    }
    void TearDown() override {
        if (started_) {
            Korvel_StopTrans();
            Korvel_Term();
        }
        cameras_.clear();
        if (testbed_ != nullptr) g_object_unref(testbed_);
    }

    EmulatedCamera& Add(EmulatedDeviceSetup setup = {}) {
        cameras_.push_back(std::make_unique<EmulatedCamera>(testbed_, std::move(setup)));
        return *cameras_.back();
    }
    // Starts the library and waits for the camera (or for the first probes without one).
    void Start(bool expect_camera = true) {
        ASSERT_EQ(Korvel_Init(), 0);
        started_ = true;
        if (expect_camera) {
            ASSERT_TRUE(WaitFor(Connected)) << "the emulated camera was not found";
        } else {
            std::this_thread::sleep_for(milliseconds(300));
        }
    }
    void StartStream() {
        ASSERT_EQ(Korvel_RegisterBuffer(4, pointers_.data()), 0);
        ASSERT_EQ(Korvel_StartTrans(kSizeCode), 0);
    }
    bool WaitFrames(uint32_t count, milliseconds timeout = milliseconds(5000)) {
        return WaitFor([&] { return FrameCounter() >= count; }, timeout);
    }

    static std::vector<usb::SetupPacket> Vendor(EmulatedCamera& camera, uint8_t request) {
        std::vector<usb::SetupPacket> found;
        for (const auto& s : camera.ControlSetups()) {
            if (s.bRequest == request) found.push_back(s);
        }
        return found;
    }
    static int StreamFormatRequests(EmulatedCamera& camera) {
        int n = 0;
        const auto setups = camera.ControlSetups();
        const auto data = camera.ControlData();
        for (size_t i = 0; i < setups.size(); ++i) {
            if (setups[i].bRequest == 19 && setups[i].wIndex == 2 &&
                data[i] == std::vector<uint8_t>{0, kSizeCode, 0}) {
                ++n;
            }
        }
        return n;
    }

    UMockdevTestbed* testbed_ = nullptr;
    std::vector<std::unique_ptr<EmulatedCamera>> cameras_;
    std::array<std::vector<uint8_t>, 4> buffers_;
    std::array<uint8_t*, 4> pointers_{};
    bool started_ = false;
};

TEST_F(EmulatedUsb, ProbeIdentifiesTheCamera) {
    EmulatedCamera& camera = Add();
    Start();
    const auto ident = Vendor(camera, 16);
    ASSERT_FALSE(ident.empty());
    EXPECT_EQ(ident[0].bmRequestType, 0xC0);
    EXPECT_EQ(ident[0].wValue, 0);
    EXPECT_EQ(ident[0].wIndex, 0);
    EXPECT_EQ(ident[0].wLength, 24);
    EXPECT_EQ(LastProbePresence(), CameraPresence::kOpen);
    uint32_t firmware = 0;
    EXPECT_EQ(Korvel_GetVersion(2, &firmware), 0);
}

TEST_F(EmulatedUsb, DeviceOfAnotherMakerIsSkipped) {
    EmulatedCamera& foreign = Add({.name = "1-1", .devnum = 2, .maker_tag = "XYZ"});
    EmulatedCamera& camera = Add({.name = "1-2", .devnum = 3});
    Start();
    EXPECT_EQ(Vendor(foreign, 16).size(), 1u) << "asked once, then closed and never used";
    uint8_t status[5];
    ASSERT_EQ(Korvel_GetDevStatus(status), 0);
    EXPECT_EQ(Vendor(camera, 18).size(), 1u);
    EXPECT_TRUE(Vendor(foreign, 18).empty());
}

// `korvel list` reads the library's own device listing: it shows the devices in the order and at
// the places the library's probe and KORVEL_DEVICE use, and a device with another maker's tag,
// which the probe passes by, is listed as no camera.
TEST_F(EmulatedUsb, ListingAgreesWithTheProbeOnADeviceOfAnotherMaker) {
    EmulatedCamera& camera = Add({.name = "1-2", .devnum = 3});
    EmulatedCamera& foreign = Add({.name = "1-1", .devnum = 2, .maker_tag = "XYZ"});
    std::vector<usb::ProbedDevice> listed;
    std::string error;
    ASSERT_TRUE(usb::ProbeDevices(&listed, &error, true)) << error;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].place, "1-1");
    EXPECT_EQ(listed[0].identifies, 0);
    EXPECT_EQ(listed[1].place, "1-2");
    EXPECT_EQ(listed[1].identifies, 1);
    EXPECT_TRUE(listed[0].may_open && listed[1].may_open);

    // The library at the listed place of each: none at the foreign device's, the camera at the
    // camera's.
    struct Selector {
        explicit Selector(const std::string& place) { setenv("KORVEL_DEVICE", place.c_str(), 1); }
        ~Selector() { unsetenv("KORVEL_DEVICE"); }
    };
    {
        const Selector at(listed[0].place);
        Start(false);
        EXPECT_EQ(LastProbePresence(), CameraPresence::kAbsent);
        EXPECT_FALSE(Connected());
        ASSERT_EQ(Korvel_Term(), 0);
        started_ = false;
    }
    const Selector at(listed[1].place);
    Start();
    uint8_t status[5];
    ASSERT_EQ(Korvel_GetDevStatus(status), 0);
    EXPECT_EQ(Vendor(camera, 18).size(), 1u);
    EXPECT_TRUE(Vendor(foreign, 18).empty());
}

// Every wrapper's setup fields and data stage as they reach the wire.
TEST_F(EmulatedUsb, VendorRequestsCarryTheirSetupFields) {
    EmulatedCamera& camera = Add();
    Start();
    uint8_t in[8] = {};
    const uint8_t out[2] = {0xAB, 0xCD};
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        usb::SetupPacket expected;
        std::vector<uint8_t> data;  // OUT requests: the bytes sent
    };
    const std::vector<Case> cases = {
        {"DeviceRead",
         [&] { return Korvel_DeviceRead(1, 0x10, 1, in); },
         {0xC0, 24, 1, 0x10, 1},
         {}},
        {"DeviceWrite",
         [&] { return Korvel_DeviceWrite(511, 0x12345, 2, out); },
         {0x40, 25, 0xFF, 0x2345, 2},
         {0xAB, 0xCD}},
        {"I2CWrite",
         [&] { return Korvel_I2CWrite(0xA0, 2, out); },
         {0x40, 21, 0, 0x20, 2},
         {0xAB, 0xCD}},
        {"EEPROMRead 2",
         [&] { return Korvel_EEPROMRead(2, 0x10, 4, in); },
         {0xC0, 22, 0, 0x10, 4},
         {}},
        {"EEPROMRead 1",
         [&] { return Korvel_EEPROMRead(1, 0x10, 4, in); },
         {0xC0, 22, 1, 0x10, 4},
         {}},
        {"GetDevStatus", [&] { return Korvel_GetDevStatus(in); }, {0xC0, 18, 0, 0, 5}, {}},
        {"SetFreeze", [&] { return Korvel_SetFreeze(1, 3); }, {0x40, 19, 0, 6, 3}, {0, 3, 1}},
        {"SetFreeze off", [&] { return Korvel_SetFreeze(0, 3); }, {0x40, 19, 0, 6, 3}, {0, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.ClearLog();
        ASSERT_EQ(c.call(), 0);
        const auto setups = camera.ControlSetups();
        ASSERT_EQ(setups.size(), 1u);
        EXPECT_EQ(setups[0].bmRequestType, c.expected.bmRequestType);
        EXPECT_EQ(setups[0].bRequest, c.expected.bRequest);
        EXPECT_EQ(setups[0].wValue, c.expected.wValue);
        EXPECT_EQ(setups[0].wIndex, c.expected.wIndex);
        EXPECT_EQ(setups[0].wLength, c.expected.wLength);
        if (!c.data.empty()) {
            EXPECT_EQ(camera.ControlData()[0], c.data);
        }
    }
}

TEST_F(EmulatedUsb, FailedControlTransferResetsThePipeOnce) {
    EmulatedCamera& camera = Add();
    Start();
    camera.ClearLog();
    camera.FailNextControl(1);
    uint8_t value = 1;
    EXPECT_EQ(Korvel_DeviceWrite(2, 16, 1, &value), 1);
    int clears = 0;
    for (const SeenIoctl& i : camera.Ioctls()) {
        if (i.request == USBDEVFS_CLEAR_HALT) {
            EXPECT_EQ(i.endpoint, 0) << "the control pipe";
            ++clears;
        }
    }
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(Korvel_DeviceWrite(2, 16, 1, &value), 0) << "the next request goes through";
}

// A camera that never answers a request cannot hold the library: the request fails after the
// control time limit, its URB is discarded, and the next request is answered.
TEST_F(EmulatedUsb, UnansweredControlTransferFailsAfterItsTimeLimit) {
    EmulatedCamera& camera = Add();
    Start();
    camera.HangNextControl(1);
    uint8_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Korvel_DeviceRead(2, 16, 1, &value), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(usb::kControlTimeoutMs - 100));
    EXPECT_LT(took, milliseconds(usb::kControlTimeoutMs + 2000));
    EXPECT_GE(camera.Count(USBDEVFS_DISCARDURB), 1);
    EXPECT_EQ(Korvel_DeviceRead(2, 16, 1, &value), 0);
}

TEST_F(EmulatedUsb, FramesStreamIntoTheRingEachEndedByAShortPacket) {
    EmulatedCamera& camera = Add();
    Start();
    StartStream();
    EXPECT_EQ(StreamFormatRequests(camera), 1);
    ASSERT_TRUE(WaitFrames(6));
    ASSERT_EQ(Korvel_StopTrans(), 0);
    const uint32_t frames = FrameCounter();
    // The newest four frames lie in the ring, whole, each marked by the frame it was.
    for (uint32_t k = frames - 3; k <= frames; ++k) {
        const uint32_t slot = (k - 1) & 3;
        EXPECT_EQ(SlotSize(slot), kFrameBytes) << "frame " << k;
        EXPECT_EQ(buffers_[slot][0], EmulatedCamera::FrameMark(k - 1));
        EXPECT_EQ(buffers_[slot][kFrameBytes - 1], EmulatedCamera::FrameMark(k - 1));
        EXPECT_EQ(buffers_[slot][kFrameBytes], 0) << "nothing past the short packet";
    }
    for (const SeenIoctl& i : camera.Ioctls()) {
        if (i.request == USBDEVFS_SUBMITURB && i.urb_type == USBDEVFS_URB_TYPE_BULK) {
            EXPECT_EQ(i.endpoint, kFrameEndpoint);
            EXPECT_EQ(i.length, static_cast<int>(kTransferLength));
        }
    }
}

TEST_F(EmulatedUsb, TransferBegunInTheMiddleOfAFrameIsShortAndTheNextWhole) {
    EmulatedCamera& camera = Add();
    Start();
    camera.StartMidFrame(kFrameBytes / 4);
    StartStream();
    ASSERT_TRUE(WaitFrames(2));
    EXPECT_EQ(SlotSize(0), kFrameBytes - kFrameBytes / 4);
    EXPECT_EQ(SlotSize(1), kFrameBytes);
}

// A camera silent for the whole frame wait ends the stream; the transfer still pending is
// discarded and reaped before the transfer thread is gone, so it never writes into the slot.
TEST_F(EmulatedUsb, TransferPendingAtTheFrameWaitIsCancelledAndAwaited) {
    EmulatedCamera& camera = Add();
    Start();
    camera.SetStreaming(false);
    StartStream();
    ASSERT_TRUE(WaitFor(Streaming));
    ASSERT_TRUE(WaitFor([] { return !Streaming(); }, milliseconds(8000)));
    EXPECT_EQ(camera.Count(USBDEVFS_DISCARDURB), 1);
    EXPECT_TRUE(WaitFor([&] { return camera.PendingUrbs() == 0; }, milliseconds(500)));
    EXPECT_EQ(FrameCounter(), 0u);
    camera.SetStreaming(true);  // a camera that sends again finds no transfer to write into
    std::this_thread::sleep_for(milliseconds(100));
    for (const auto& buffer : buffers_) EXPECT_EQ(buffer[0], 0);
}

TEST_F(EmulatedUsb, StreamResumesByItselfAfterTheCameraWasUnpluggedAndPluggedIn) {
    EmulatedCamera& camera = Add();
    Start();
    StartStream();
    ASSERT_TRUE(WaitFrames(2));
    camera.Unplug();
    ASSERT_TRUE(WaitFor([] { return !Connected(); }));
    EXPECT_FALSE(Streaming());
    camera.ClearLog();
    camera.Replug();
    ASSERT_TRUE(WaitFor(Connected));
    ASSERT_TRUE(WaitFor(Streaming));
    EXPECT_EQ(StreamFormatRequests(camera), 1) << "the stream format is sent anew";
    ASSERT_TRUE(WaitFrames(3)) << "the counter starts from 0 and frames flow again";
}

// The port cycle works for a user without root: the monitor sees the camera go and come back,
// and the stream resumes with its stream format request.
TEST_F(EmulatedUsb, PortCycleMakesTheCameraGoAndComeBackAndTheStreamResume) {
    EmulatedCamera& camera = Add();
    Start();
    StartStream();
    ASSERT_TRUE(WaitFrames(2));
    camera.ClearLog();
    std::atomic<bool> seen_gone{false};
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching.load()) {
            if (!Connected()) seen_gone.store(true);
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    ASSERT_EQ(Korvel_Reconnect(), 0);
    const bool back = WaitFor([&] { return seen_gone.load() && Connected() && Streaming(); });
    watching.store(false);
    watcher.join();
    ASSERT_TRUE(back);
    EXPECT_EQ(camera.Count(USBDEVFS_RESET), 1);
    EXPECT_EQ(StreamFormatRequests(camera), 1);
    const uint32_t before = camera.FramesSent();
    EXPECT_TRUE(WaitFor([&] { return camera.FramesSent() >= before + 2 && FrameCounter() >= 2; }));
}

TEST_F(EmulatedUsb, ProbePassesADeviceItCannotOpenAndSaysWhy) {
    Add({.name = "1-1", .devnum = 2, .busy = true});
    EmulatedCamera& camera = Add({.name = "1-2", .devnum = 3});
    Start();
    uint8_t status[5];
    ASSERT_EQ(Korvel_GetDevStatus(status), 0);
    EXPECT_EQ(Vendor(camera, 18).size(), 1u);
    EXPECT_EQ(LastProbePresence(), CameraPresence::kOpen);
}

TEST_F(EmulatedUsb, PresenceTellsABusyCameraFromNone) {
    Start(false);
    EXPECT_EQ(LastProbePresence(), CameraPresence::kAbsent);
    EmulatedCamera& busy = Add({.busy = true});
    EXPECT_TRUE(WaitFor([] { return LastProbePresence() == CameraPresence::kNotAccessible; }));
    EXPECT_FALSE(Connected());
    EXPECT_TRUE(busy.ControlSetups().empty());
}

// A halted frame endpoint: the halt is cleared, no failed transfer counts as a frame, and the
// retries are paced, not a busy loop; once the halt stays cleared, frames flow.
TEST_F(EmulatedUsb, HaltedFrameEndpointIsClearedWithoutCountingFailures) {
    EmulatedCamera& camera = Add();
    Start();
    camera.HaltFrameEndpoint(true);
    StartStream();
    ASSERT_TRUE(WaitFor(Streaming));
    camera.ClearLog();
    std::this_thread::sleep_for(milliseconds(500));
    int submits = 0;
    for (const SeenIoctl& i : camera.Ioctls()) {
        if (i.request == USBDEVFS_SUBMITURB && i.urb_type == USBDEVFS_URB_TYPE_BULK) ++submits;
    }
    EXPECT_LE(submits, 60) << "a failing endpoint is retried at a bounded pace";
    // A loaded machine may not have come round to a retry yet.
    EXPECT_TRUE(WaitFor([&] {
        for (const SeenIoctl& i : camera.Ioctls()) {
            if (i.request == USBDEVFS_CLEAR_HALT && i.endpoint == kFrameEndpoint) return true;
        }
        return false;
    })) << "the halt is cleared";
    EXPECT_EQ(FrameCounter(), 0u);
    sem_t* semaphore = nullptr;
    ASSERT_EQ(Korvel_GetDataSemaphoHandle(&semaphore), 0);
    int value = -1;
    sem_getvalue(semaphore, &value);
    EXPECT_EQ(value, 0) << "no frame was announced";

    camera.HaltFrameEndpoint(false);  // the next clear sticks
    ASSERT_TRUE(WaitFrames(2));
    EXPECT_EQ(SlotSize(1), kFrameBytes);
}

// A frame transfer above the kernel's usbfs memory limit is moved in pieces.
TEST_F(EmulatedUsb, FrameAboveTheUsbfsMemoryLimitIsMovedInPieces) {
    EmulatedCamera& camera = Add({.usbfs_limit = 600000});
    Start();
    StartStream();
    ASSERT_TRUE(WaitFrames(3));
    EXPECT_EQ(SlotSize(1), kFrameBytes);
    EXPECT_EQ(SlotSize(2), kFrameBytes);
    std::vector<int> lengths;
    for (const SeenIoctl& i : camera.Ioctls()) {
        if (i.request == USBDEVFS_SUBMITURB && i.urb_type == USBDEVFS_URB_TYPE_BULK) {
            lengths.push_back(i.length);
        }
    }
    ASSERT_GE(lengths.size(), 5u);
    EXPECT_EQ(lengths[0], static_cast<int>(kTransferLength)) << "refused by the limit";
    EXPECT_EQ(lengths[1], 0x80000);
    EXPECT_EQ(lengths[2], static_cast<int>(kTransferLength - 0x80000));
    EXPECT_EQ(lengths[3], 0x80000) << "later frames go in pieces at once";
}

TEST_F(EmulatedUsb, UnconfiguredCameraIsConfiguredAndStreams) {
    EmulatedCamera& camera = Add({.configured = false});
    Start();
    EXPECT_EQ(camera.Count(USBDEVFS_SETCONFIGURATION), 1);
    StartStream();
    ASSERT_TRUE(WaitFrames(2));
}

TEST_F(EmulatedUsb, StreamStartIsRefusedWithoutAFrameEndpoint) {
    EmulatedCamera& camera = Add({.frame_endpoint = false});
    Start();
    camera.ClearLog();
    ASSERT_EQ(Korvel_RegisterBuffer(4, pointers_.data()), 0);
    EXPECT_EQ(Korvel_StartTrans(kSizeCode), 1);
    EXPECT_EQ(StreamFormatRequests(camera), 0);
    EXPECT_FALSE(Streaming());
}

}  // namespace
}  // namespace korvel::testing
