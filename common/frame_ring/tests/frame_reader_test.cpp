// The frame reader on the simulated camera: whole frames of the expected size, the counter's
// gaps as missed frames, short frames and overwritten slots never handed on as whole.
#include "frame_ring/frame_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "stream_fixture.h"

namespace korvel {
namespace {

using testing::Bus;

class FrameReaderTest : public testing::Streaming {
  protected:
    static constexpr std::uint32_t kVgaBytes = 640 * 480 * 2;

    FrameReader Reader() {
        FrameReader reader(semaphore_, std::span<std::uint8_t* const>(buffers_, kBuffers));
        reader.Expect(kVgaBytes);
        return reader;
    }
    static std::uint32_t CounterNow() {
        std::uint32_t counter = 0;
        Korvel_GetBufferIndex(&counter);
        return counter;
    }
};

TEST_F(FrameReaderTest, WholeFramesInOrderWithTheGapsCounted) {
    FrameReader reader = Reader();
    ASSERT_EQ(Korvel_StartTrans(KORVEL_SIZE_640x480), 0);
    std::vector<std::uint8_t> frame(kVgaBytes);
    std::uint32_t last = 0, whole = 0;
    for (int i = 0; i < 40 && whole < 8; ++i) {
        const FrameInfo info = reader.ReadInto(std::chrono::milliseconds(2000), frame);
        if (info.status != FrameStatus::kFrame) continue;
        EXPECT_EQ(info.bytes, kVgaBytes);
        EXPECT_GT(info.counter, last);
        EXPECT_EQ(info.missed, last == 0 ? 0u : info.counter - last - 1);
        last = info.counter;
        ++whole;
    }
    EXPECT_EQ(whole, 8u);
    // The simulated test picture is never all zero: something was copied.
    std::uint32_t nonzero = 0;
    for (std::uint8_t b : frame) nonzero += b != 0;
    EXPECT_GT(nonzero, kVgaBytes / 4);
}

TEST_F(FrameReaderTest, AConsumerTooSlowForTheRingGetsATornFrame) {
    FrameReader reader = Reader();
    ASSERT_EQ(Korvel_StartTrans(KORVEL_SIZE_640x480), 0);
    // The consumer holds the slot until the library has come round to it again.
    const FrameInfo info = reader.Read(std::chrono::milliseconds(2000), [&](auto) {
        const std::uint32_t start = CounterNow();
        ASSERT_TRUE(testing::WaitFor([&] { return CounterNow() - start >= kBuffers; }));
    });
    EXPECT_EQ(info.status, FrameStatus::kTorn);
    // And the next read, in time, is whole again, with the frames it skipped counted.
    const FrameInfo next = reader.Read(std::chrono::milliseconds(2000), [](auto) {});
    EXPECT_EQ(next.status, FrameStatus::kFrame);
    EXPECT_GE(next.missed, 1u);
    // It took at once every signal of the frames completed meanwhile.
    EXPECT_GE(next.taken, std::uint32_t{kBuffers});
}

TEST_F(FrameReaderTest, ShortFramesAreNeverConsumed) {
    FrameReader reader = Reader();
    Bus().SetShortFrames(true);
    ASSERT_EQ(Korvel_StartTrans(KORVEL_SIZE_640x480), 0);
    bool consumed = false;
    const FrameInfo info =
        reader.Read(std::chrono::milliseconds(2000), [&](auto) { consumed = true; });
    EXPECT_EQ(info.status, FrameStatus::kWrongSize);
    EXPECT_LT(info.bytes, kVgaBytes);
    EXPECT_FALSE(consumed);
}

TEST_F(FrameReaderTest, NoStreamTimesOut) {
    FrameReader reader = Reader();
    const auto start = std::chrono::steady_clock::now();
    const FrameInfo info = reader.Read(std::chrono::milliseconds(100), [](auto) { FAIL(); });
    EXPECT_EQ(info.status, FrameStatus::kTimeout);
    EXPECT_EQ(info.taken, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

}  // namespace
}  // namespace korvel
