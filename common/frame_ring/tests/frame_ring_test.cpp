#include <gtest/gtest.h>

#include <cstdint>

#include "frame_ring/data_semaphore.h"
#include "frame_ring/ring_read.h"

namespace {

struct WholeCase {
    std::uint32_t taken;
    std::uint32_t now;
    bool whole;
};

// A ring of four: the slot of frame `taken` is rewritten once the counter reaches taken + 3.
TEST(FrameRing, CopyIsWholeUntilTheSlotComesRoundAgain) {
    const WholeCase cases[] = {
        {10, 10, true},           {10, 12, true},          {10, 13, false},
        {10, 40, false},          {0xFFFFFFFEu, 0u, true},  // the counter wrapped under the copy
        {0xFFFFFFFEu, 1u, false},                           // wrapped and moved three on
    };
    for (const WholeCase& c : cases) {
        EXPECT_EQ(korvel::FrameStillWhole(c.taken, c.now, 4), c.whole)
            << c.taken << " -> " << c.now;
    }
}

// A reader that fell behind takes every pending signal at once and goes on with the newest frame.
TEST(FrameRing, TakesEveryPendingSignalAfterTheFirst) {
    sem_t semaphore;
    ASSERT_EQ(sem_init(&semaphore, 0, 0), 0);
    EXPECT_EQ(korvel::TakeDataSignals(&semaphore, 20), 0);  // times out
    for (int i = 0; i < 3; ++i) sem_post(&semaphore);
    EXPECT_EQ(korvel::TakeDataSignals(&semaphore, 20), 3);
    EXPECT_FALSE(korvel::WaitDataSemaphore(&semaphore, 0));
    EXPECT_EQ(korvel::TakeDataSignals(nullptr, 1), 0);  // no semaphore: a pause, no signal
    sem_destroy(&semaphore);
}

}  // namespace
