#include "frame_ring/ring_read.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct WholeCase {
    std::uint32_t taken;
    std::uint32_t now;
    bool whole;
};

// A ring of four: the slot of frame `taken` is rewritten once the counter reaches taken + 3.
TEST(FrameRing, CopyIsWholeUntilTheSlotComesRoundAgain) {
    const WholeCase cases[] = {
        {10, 10, true},
        {10, 12, true},
        {10, 13, false},
        {10, 40, false},
        {0xFFFFFFFEu, 0u, true},   // the counter wrapped under the copy
        {0xFFFFFFFEu, 1u, false},  // wrapped and moved three on
    };
    for (const WholeCase& c : cases) {
        EXPECT_EQ(korvel::FrameStillWhole(c.taken, c.now, 4), c.whole) << c.taken << " -> " << c.now;
    }
}

}  // namespace
