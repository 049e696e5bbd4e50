// The consumer's sleep in the hand-off beyond an offer: a stop wakes it with no new picture, and
// with nothing at all it comes back after its time-out (the recording then looks at its stop
// and camera checks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "movie_recording/hand_off.h"
#include "recording_test_support.h"

using namespace korvel;

namespace {

TEST(HandOffWait, AStopWakesTheSleepingRecordingWithoutAPicture) {
    RecordingHandOff hand_off;
    std::atomic<bool> woke{false};
    std::thread consumer([&] {
        WaitForHandOff(hand_off, 0, 60000);  // a minute, unless the stop wakes it
        woke.store(true);
    });
    ASSERT_TRUE(rectest::WaitFor([&] { return hand_off.sleepers.load() == 1; }));
    // Until it sleeps for certain: a wake-up call before that is not what this checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WakeHandOff(hand_off);
    EXPECT_TRUE(rectest::WaitFor([&] { return woke.load(); }, 5000));
    if (!woke.load()) WakeHandOff(hand_off);
    consumer.join();
    EXPECT_EQ(hand_off.counter.load(), 0u);
}

TEST(HandOffWait, WithNothingHandedOverTheSleepEndsAtItsTimeOut) {
    RecordingHandOff hand_off;
    std::atomic<bool> returned{false};
    std::thread consumer([&] {
        WaitForHandOff(hand_off, 0, 30);
        returned.store(true);
    });
    EXPECT_TRUE(rectest::WaitFor([&] { return returned.load(); }, 5000));
    if (!returned.load()) WakeHandOff(hand_off);
    consumer.join();
    EXPECT_EQ(hand_off.sleepers.load(), 0);
}

}  // namespace
