// The transfer watchdog: port cycles on stalls, the limit, and the exhausted bit.
#include <gtest/gtest.h>

#include "korvel_api.h"
#include "library_state.h"
#include "stream_fixture.h"

namespace korvel::testing {
namespace {

using std::chrono::milliseconds;

uint32_t ReconnectCount() {
    uint32_t count = 0;
    Korvel_GetInformation(1, &count);
    return count;
}

bool Exhausted() {
    return (StatusWord() & KORVEL_STATUS_RECONNECT_EXHAUSTED) != 0;
}

class Watchdog : public Streaming {
  protected:
    void SetUp() override {
        Streaming::SetUp();
        Bus().SetStreamRate(614400 * 50);  // 640 x 480 at about 50 frames a second
        Korvel_AutoReconnectWait(100);
        ASSERT_EQ(Korvel_StartTrans(2), 0);
        ASSERT_TRUE(WaitFor([] { return Counter() >= 2; }));
    }
};

// The stall timeout is longer than the camera's time off the bus after a cycle, so every
// cycle finds the camera back and streaming (but still silent).
TEST_F(Watchdog, StalledCameraIsCycledUpToTheLimitThenReported) {
    Korvel_AutoReconnect(3, 400);
    Bus().SetStall(true);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(WaitFor([n] { return ReconnectCount() == n; }, milliseconds(2000)))
            << "cycle " << n;
        EXPECT_FALSE(Exhausted());
    }
    ASSERT_TRUE(WaitFor(Exhausted, milliseconds(2000)));
    EXPECT_EQ(ReconnectCount(), 3u);
    EXPECT_EQ(Bus().PortCycles(), 3);
    std::this_thread::sleep_for(milliseconds(900));
    EXPECT_EQ(Bus().PortCycles(), 3) << "no fourth cycle";
    EXPECT_EQ(StatusWord() & KORVEL_STATUS_RECONNECT_EXHAUSTED, 64u);
    // Setting the limit again clears the report.
    Korvel_AutoReconnect(3, 400);
    EXPECT_FALSE(Exhausted());
    EXPECT_EQ(ReconnectCount(), 0u);
}

TEST_F(Watchdog, AGoodFrameAfterACycleResetsTheCount) {
    Korvel_AutoReconnect(3, 300);
    Bus().SetStall(true);
    ASSERT_TRUE(WaitFor([] { return ReconnectCount() == 1; }, milliseconds(2000)));
    Bus().SetStall(false);
    // The monitor resumes the stream after the camera is back; its first good frame counts.
    ASSERT_TRUE(
        WaitFor([] { return ReconnectCount() == 0 && Counter() >= 2; }, milliseconds(3000)));
    Bus().SetStall(true);
    EXPECT_TRUE(WaitFor([] { return ReconnectCount() == 1; }, milliseconds(2000)));
}

TEST_F(Watchdog, ShortFramesCountAsAStall) {
    Korvel_AutoReconnect(1, 200);
    Bus().SetShortFrames(true);
    EXPECT_TRUE(WaitFor([] { return ReconnectCount() == 1; }, milliseconds(2000)));
    EXPECT_TRUE(WaitFor(Exhausted, milliseconds(2000)));
}

TEST_F(Watchdog, LimitZeroSendsItBackToIdle) {
    Korvel_AutoReconnect(5, 300);
    Korvel_AutoReconnect(0, 300);
    Bus().SetStall(true);
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(Bus().PortCycles(), 0);
    EXPECT_EQ(ReconnectCount(), 0u);
}

// The camera is away when the watchdog cycles, so its reconnect wait runs in full: Korvel_Term
// must not sit it out.
TEST_F(Watchdog, TermEndsPromptlyDuringALongReconnectWait) {
    Korvel_AutoReconnectWait(30000);
    Korvel_AutoReconnect(3, 100);
    // The watchdog starts watching at its next 1 ms poll of the stream; the transfer thread
    // would see an unplug at once and end the stream before that.
    std::this_thread::sleep_for(milliseconds(50));
    Bus().Unplug();
    ASSERT_TRUE(WaitFor([] { return ReconnectCount() == 1; }, milliseconds(2000)));
    std::this_thread::sleep_for(milliseconds(50));  // well into the wait
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Korvel_Term(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
}

TEST(WatchdogSettings, BeforeInitHaveNoLastingEffect) {
    PrepareSimulatedCamera();
    EXPECT_EQ(Korvel_AutoReconnect(3, 10), 0);
    EXPECT_EQ(Korvel_AutoReconnectWait(5), 0);
    ASSERT_EQ(Korvel_Init(), 0);
    EXPECT_EQ(korvel::Watchdog().reconnect_limit.load(), 0u);
    EXPECT_EQ(korvel::Watchdog().stall_timeout.load(), 0u);
    EXPECT_EQ(korvel::Watchdog().reconnect_wait.load(), 1000u);
    EXPECT_EQ(Korvel_Term(), 0);
}

}  // namespace
}  // namespace korvel::testing
