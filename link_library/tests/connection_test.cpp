// Starting and ending the library, the device probe, hot-plugging and the status word.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korvel_api.h"
#include "sim_fixture.h"

namespace korvel::testing {
namespace {

using sim::DeviceKind;

// Selector 0 of Korvel_GetVersion is answered without an initialised library, whereas ending,
// resetting and reconnecting are refused with 1.
TEST(LibraryLifecycle, VersionBeforeInitAndTermWithoutInit) {
    uint32_t version = 0;
    EXPECT_EQ(Korvel_GetVersion(0, &version), 0);
    EXPECT_EQ(version, 0x00010001u);
    EXPECT_EQ(Korvel_Term(), 1);
    EXPECT_EQ(Korvel_Reset(), 1);
    EXPECT_EQ(Korvel_Reconnect(), 1);
}

// Repeated rounds show that Korvel_Term leaves nothing behind that blocks the next start. The
// write comes after the refused second Korvel_Init, so it also shows that the refusal did not
// disturb the running library.
TEST(LibraryLifecycle, InitTwiceAndInitAgainAfterTerm) {
    PrepareSimulatedCamera();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Korvel_Init(), 0) << "round " << round;
        EXPECT_EQ(Korvel_Init(), 1);
        EXPECT_TRUE(WaitFor(Connected));
        uint8_t byte = 0x5A;
        EXPECT_EQ(Korvel_DeviceWrite(1, 30, 1, &byte), 0);
        ASSERT_EQ(Korvel_Term(), 0);
        EXPECT_EQ(Korvel_Term(), 1);
        EXPECT_EQ(StatusWord(), KORVEL_STATUS_NOT_CONNECTED);
    }
}

class NoCamera : public SimulatedCamera {
  protected:
    void BeforeInit() override { Bus().Unplug(); }
    bool ExpectCamera() override { return false; }
};

TEST_F(NoCamera, StatusIsExactlyNotConnectedAndRequestsSendNothing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a few monitor passes
    EXPECT_EQ(StatusWord(), 4u);
    uint32_t value = 77;
    EXPECT_EQ(Korvel_GetVersion(1, &value), 1);
    EXPECT_EQ(Korvel_GetVersion(2, &value), 1);
    // Still the 77 from before both calls: a failed query leaves its output alone.
    EXPECT_EQ(value, 77u);

    uint8_t buffer[8] = {};
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 4, buffer), 1);
    EXPECT_EQ(Korvel_DeviceWrite(1, 0, 4, buffer), 1);
    EXPECT_EQ(Korvel_I2CRead(0x50, 2, buffer), 1);
    EXPECT_EQ(Korvel_EEPROMWrite(1, 0, 2, buffer), 1);
    EXPECT_EQ(Korvel_GetDevStatus(buffer), 1);
    EXPECT_EQ(Korvel_SetFreeze(0, 3), 1);
    // A return of 1 could also mean a failed transfer, so the empty log is what proves that
    // nothing was sent.
    EXPECT_TRUE(Bus().Log().empty());
    // Recovery calls only need an initialised library.
    EXPECT_EQ(Korvel_Reset(), 0);
    EXPECT_EQ(Korvel_Reconnect(), 0);

    // The camera that appears later is found by the library already running, without another
    // Korvel_Init.
    Bus().Replug();
    EXPECT_TRUE(WaitFor(Connected, std::chrono::milliseconds(500)));
    EXPECT_EQ(StatusWord(), 0u);
}

TEST_F(SimulatedCamera, InformationAndVersionQueries) {
    uint32_t value = 99;
    EXPECT_EQ(Korvel_GetInformation(0, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Korvel_GetInformation(1, &value), 0);
    EXPECT_EQ(value, 0u);
    // Set back to 99 because the valid queries stored 0: only then does the check below show that
    // refused selectors write nothing.
    value = 99;
    EXPECT_EQ(Korvel_GetInformation(2, &value), 1);
    EXPECT_EQ(Korvel_GetInformation(-1, &value), 1);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(Korvel_GetInformation(0, nullptr), 1);

    EXPECT_EQ(Korvel_GetVersion(2, &value), 0);
    EXPECT_EQ(value, 0x00020015u);  // reply bytes 2 and 3 in bits 16-23 and 0-7
    EXPECT_EQ(Korvel_GetVersion(1, &value), 0);
    EXPECT_EQ(Korvel_GetVersion(3, &value), 1);
    EXPECT_EQ(Korvel_GetVersion(0, nullptr), 1);
}

// The probe meets another device with the camera's USB identifiers first and must skip it.
class ProbeSkips : public SimulatedCamera, public ::testing::WithParamInterface<DeviceKind> {
  protected:
    // Added before the library starts, so that the first probe already meets this device.
    void BeforeInit() override { Bus().AddDevice(GetParam()); }
};

TEST_P(ProbeSkips, TheDeviceInFrontAndTakesTheCamera) {
    uint8_t byte = 0;
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 0);
    const auto log = Bus().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ok) << "the request went to the camera, not to the device in front";
    uint32_t firmware = 0;
    EXPECT_EQ(Korvel_GetVersion(2, &firmware), 0);
    // The same value as in InformationAndVersionQueries, so the version too comes from the camera.
    EXPECT_EQ(firmware, 0x00020015u);
}

// The test runs once for each kind named here; a new DeviceKind is covered only when it is added
// to this list.
INSTANTIATE_TEST_SUITE_P(Devices, ProbeSkips,
                         ::testing::Values(DeviceKind::kForeignTag, DeviceKind::kInvalidReply,
                                           DeviceKind::kOtherIds));

TEST_F(SimulatedCamera, UnplugAndReplugAreSeenWithinAFewPolls) {
    Bus().Unplug();
    EXPECT_TRUE(WaitFor([] { return !Connected(); }, std::chrono::milliseconds(300)));
    uint8_t byte = 0;
    // The library is still initialised here, so it is the missing camera that makes the read fail.
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 1);
    Bus().Replug();
    EXPECT_TRUE(WaitFor(Connected, std::chrono::milliseconds(300)));
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 0);
}

TEST_F(SimulatedCamera, ReconnectCyclesThePortAndTheCameraComesBack) {
    EXPECT_EQ(Korvel_Reconnect(), 0);
    EXPECT_EQ(Bus().PortCycles(), 1);
    // The loss has to be awaited first: Connected() may still be true from before the port cycle,
    // and the wait for the return would then pass at once.
    EXPECT_TRUE(WaitFor([] { return !Connected(); }, std::chrono::milliseconds(300)));
    EXPECT_TRUE(WaitFor(Connected, std::chrono::milliseconds(1000)));
    EXPECT_EQ(Korvel_Reset(), 0);
    EXPECT_EQ(Bus().PortResets(), 1);
}

// Resets and port cycles race the monitor closing the unplugged camera: they act on the open
// device only, never on one being closed or closed already.
TEST_F(SimulatedCamera, ResetAndReconnectNeverTouchAClosedDevice) {
    Bus().SetTiming([] {
        sim::Timing t = FastTiming();
        t.port_cycle_off = std::chrono::milliseconds(60);
        return t;
    }());
    std::atomic<bool> stop{false};
    std::thread resetter([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Calls 0, 8, 16 and so on cycle the port, and the seven between them reset it. Both
            // must return 0 even while the camera is unplugged, since they need only an
            // initialised library.
            EXPECT_EQ(i % 8 == 0 ? Korvel_Reconnect() : Korvel_Reset(), 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 4; ++i) {
        Bus().Unplug();
        // The results of both waits are ignored on purpose: a port cycle from the other thread can
        // take the camera away again at any moment. The counters at the end decide the test.
        WaitFor([] { return !Connected(); }, std::chrono::milliseconds(500));
        // Keeps the camera unplugged while the other thread goes on calling: with its sleep of 200
        // microseconds, up to about 100 calls fall into these 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Bus().Replug();
        WaitFor(Connected, std::chrono::milliseconds(500));
    }
    // The loop ends only through this flag, so it must be set before the join. The counters are
    // read after it, when no call is running any more.
    stop.store(true);
    resetter.join();
    // Without at least one reset that reached the device, the zero checked next would prove
    // nothing.
    EXPECT_GT(Bus().PortResets(), 0);
    EXPECT_EQ(Bus().RequestsWhileClosed(), 0);
}

// While any device of the camera's class stays present, the monitor does not see the camera
// go; the failing requests report the loss instead.
class WithForeignDevice : public SimulatedCamera {
  protected:
    void BeforeInit() override { Bus().AddDevice(DeviceKind::kForeignTag); }
};

TEST_F(WithForeignDevice, CameraRemovedWhileAnotherDeviceStays) {
    Bus().Unplug();
    // Longer than the 120 ms that NoCamera's test counts as a few monitor passes, so a loss the
    // monitor could see would have shown by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(Connected());
    uint8_t byte = 0;
    EXPECT_EQ(Korvel_DeviceRead(1, 0, 1, &byte), 1);
}

}  // namespace
}  // namespace korvel::testing
