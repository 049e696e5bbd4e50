// Frame streaming into the buffer ring and the consumer protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korvel_api.h"
#include "library_state.h"
#include "stream_fixture.h"

namespace korvel::testing {
namespace {

using std::chrono::milliseconds;

struct SizeCase {
    int32_t code;
    uint32_t width_in, height_in;
    int32_t result;
    uint32_t width, height, size;
};

TEST(BufferSize, ForEveryCode) {
    const SizeCase cases[] = {
        {0, 0, 0, 0, 2048, 1536, 6291968},
        {1, 0, 0, 0, 1024, 768, 1573376},
        {2, 0, 0, 0, 640, 480, 614912},
        {3, 0, 0, 0, 1920, 1080, 4147712},
        {4, 100, 10, 0, 100, 10, 2512},
        {5, 7, 3, 0, 7, 3, 554},
        {6, 1, 1, 1, 1, 1, 0},
        {-1, 1, 1, 1, 1, 1, 0},
        // Sizes beyond 32 bits are refused, nothing written, rather than wrapped.
        {4, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0},
        {5, 0x10000, 0x8000, 1, 0x10000, 0x8000, 0},
        {4, 1, 2147483391, 0, 1, 2147483391, 0xFFFFFFFE},  // the largest that fits
        {4, 1, 2147483392, 1, 1, 2147483392, 0},
    };
    for (const SizeCase& c : cases) {
        uint32_t w = c.width_in, h = c.height_in, size = 0;
        EXPECT_EQ(Korvel_GetBufferSize(c.code, &w, &h, &size), c.result) << "code " << c.code;
        EXPECT_EQ(w, c.width) << "code " << c.code;
        EXPECT_EQ(h, c.height) << "code " << c.code;
        EXPECT_EQ(size, c.size) << "code " << c.code;
    }
    uint32_t w = 0, h = 0;
    EXPECT_EQ(Korvel_GetBufferSize(0, &w, &h, nullptr), 1);
    EXPECT_EQ(w, 0u);
}

TEST(Buffers, RegistrationLimitsAndQueries) {
    static uint8_t dummy[16];
    uint8_t* many[129];
    for (auto& b : many) b = dummy;
    EXPECT_EQ(Korvel_RegisterBuffer(129, many), 1);
    EXPECT_EQ(Korvel_RegisterBuffer(128, many), 0);
    uint32_t size = 7;
    EXPECT_EQ(Korvel_GetBufDataSize(127, &size), 0);
    EXPECT_EQ(Korvel_GetBufDataSize(128, &size), 1);
    EXPECT_EQ(Korvel_GetBufDataSize(-1, &size), 1);
    EXPECT_EQ(Korvel_GetBufDataSize(0, nullptr), 1);
    EXPECT_EQ(Korvel_RegisterBuffer(4, nullptr), 1);
    EXPECT_EQ(Korvel_RegisterBuffer(-3, nullptr), 0);
    EXPECT_EQ(Korvel_GetBufDataSize(0, &size), 1);
    EXPECT_EQ(Korvel_GetBufferIndex(nullptr), 1);
    EXPECT_EQ(Korvel_GetDataSemaphoHandle(nullptr), 1);
    EXPECT_EQ(Korvel_UnregisterBuffer(), 0);
    EXPECT_EQ(Korvel_StopTrans(), 0);
}

TEST_F(Streaming, FramesArriveWithTheirSizeAndTheStatusShowsIt) {
    ASSERT_EQ(Korvel_StartTrans(3), 0);
    EXPECT_TRUE(WaitFor(Streaming_));
    // The stream format request went out first.
    const auto log = Bus().Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].bRequest, 19);
    EXPECT_EQ(log[0].wIndex, 2);
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0, 3, 0}));

    ASSERT_TRUE(WaitFor([] { return Counter() >= 6; }));
    for (int slot = 0; slot < kBuffers; ++slot) EXPECT_EQ(SlotSize(slot) % 4147200, 0u);
    EXPECT_EQ(Korvel_StartTrans(3), 1) << "a second start while streaming";
    EXPECT_EQ(Korvel_StartTrans(4), 1);
    EXPECT_EQ(Korvel_StopTrans(), 0);
    EXPECT_FALSE(Streaming_());
    const uint32_t before = Counter();

    ASSERT_EQ(Korvel_StartTrans(1), 0);
    EXPECT_LT(Counter(), before) << "a new stream counts from 0";
    ASSERT_TRUE(WaitFor([] { return Counter() >= 2; }));
    const uint32_t counter = Counter();
    EXPECT_EQ(SlotSize(static_cast<int>((counter - 1) & 3)), 1024u * 768 * 2);
}

TEST_F(Streaming, FifthFrameLandsInSlotZero) {
    Bus().SetStreamRate(614400 * 20);  // 640 x 480 at about 20 frames a second
    ASSERT_EQ(Korvel_StartTrans(2), 0);
    ASSERT_TRUE(WaitFor([] { return Counter() >= 5; }));
    const uint32_t counter = Counter();
    ASSERT_LE(counter, 8u) << "slot 0 still holds frame 5 until frame 9 begins";
    EXPECT_EQ(SlotSize(0), 640u * 480 * 2);
}

TEST_F(Streaming, ConsumerFindsTheNewestFrameComplete) {
    Bus().SetStreamRate(614400 * 30);  // a consumer has 4 frames' time, 130 ms, per slot
    ASSERT_EQ(Korvel_StartTrans(2), 0);
    uint32_t last = 0, accepted = 0;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(1000);
    while (std::chrono::steady_clock::now() < deadline) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 100'000'000;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        if (sem_timedwait(semaphore_, &until) != 0) continue;
        DrainSemaphore();
        const uint32_t counter = Counter();
        if (counter == last) continue;
        last = counter;
        const int slot = static_cast<int>((counter - 1) & 3);
        if (SlotSize(slot) == 640u * 480 * 2) {
            ++accepted;
            // The frame is a picture, not the zero fill: some luma is bright.
            const uint8_t* frame = buffers_[slot];
            EXPECT_TRUE(frame[0] != 0 || frame[2] != 0);
        }
    }
    EXPECT_GT(accepted, 3u);
}

TEST_F(Streaming, StopWithoutStreamLeavesOneCountThatTheNextStartDrains) {
    DrainSemaphore();
    EXPECT_EQ(Korvel_StopTrans(), 0);
    EXPECT_EQ(SemaphoreCount(), 1);
    Bus().SetStall(true);  // no frames, so nothing else counts
    ASSERT_EQ(Korvel_StartTrans(3), 0);
    EXPECT_EQ(SemaphoreCount(), 0);
}

TEST_F(Streaming, ShortFramesCountWithTheirSize) {
    Bus().SetShortFrames(true);
    Bus().SetStreamRate(1572864 * 20);  // the newest slot stays put for three frames, 150 ms
    ASSERT_EQ(Korvel_StartTrans(1), 0);
    ASSERT_TRUE(WaitFor([] { return Counter() >= 3; }));
    const uint32_t counter = Counter();
    EXPECT_EQ(SlotSize(static_cast<int>((counter - 1) & 3)), 1024u * 768);
}

TEST_F(Streaming, NoUsableBuffersRefusesTheStart) {
    ASSERT_EQ(Korvel_RegisterBuffer(0, nullptr), 0);
    EXPECT_EQ(Korvel_StartTrans(3), 1);
    ASSERT_EQ(Korvel_RegisterBuffer(kBuffers, buffers_), 0);
    ASSERT_EQ(Korvel_UnregisterBuffer(), 0);
    EXPECT_EQ(Korvel_StartTrans(3), 1);
    EXPECT_TRUE(Bus().Log().empty()) << "nothing is sent for a refused start";
    EXPECT_FALSE(Streaming_());
}

TEST_F(Streaming, SilentCameraEndsTheTransferAfterFiveSeconds) {
    Bus().SetStall(true);
    ASSERT_EQ(Korvel_StartTrans(3), 0);
    EXPECT_TRUE(WaitFor(Streaming_));
    EXPECT_EQ(SemaphoreCount(), 0);
    EXPECT_TRUE(WaitFor([] { return !Streaming_(); }, milliseconds(6500)));
    EXPECT_EQ(SemaphoreCount(), 1) << "one release as the transfer thread ends";
    EXPECT_EQ(Counter(), 0u);
    // The stream stays requested: a second start is refused until a stop.
    EXPECT_EQ(Korvel_StartTrans(3), 1);
}

TEST_F(Streaming, UnplugStopsTheStreamAndReplugResumesIt) {
    Bus().SetStreamRate(614400 * 50);
    ASSERT_EQ(Korvel_StartTrans(2), 0);
    ASSERT_TRUE(WaitFor([] { return Counter() >= 2; }));
    DrainSemaphore();
    Bus().Unplug();
    ASSERT_TRUE(WaitFor([] { return !Connected(); }));
    EXPECT_EQ(StatusWord(), KORVEL_STATUS_NOT_CONNECTED);
    EXPECT_GE(SemaphoreCount(), 1);

    Bus().ClearLog();
    Bus().Replug();
    ASSERT_TRUE(WaitFor([] { return Streaming_() && Counter() >= 2; }));
    const auto log = Bus().Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().bRequest, 19);
    EXPECT_EQ(log.back().data, (std::vector<uint8_t>{0, 2, 0}));
    EXPECT_EQ(SlotSize(0), 640u * 480 * 2);
}

// Start and stop from several threads while a consumer reads: every call ends, the library's
// words stay consistent, and the last stop leaves no stream behind.
TEST_F(Streaming, StartAndStopRaceWithAConsumer) {
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done.load()) {
            const uint32_t counter = Counter();
            if (counter > 0) {
                const uint32_t size = SlotSize(static_cast<int>((counter - 1) & 3));
                EXPECT_TRUE(size == 0 || size == 640u * 480 * 2 || size == 1024u * 768 * 2);
            }
        }
    });
    std::vector<std::thread> controllers;
    for (int t = 0; t < 3; ++t) {
        controllers.emplace_back([t] {
            for (int i = 0; i < 15; ++i) {
                const int32_t r = Korvel_StartTrans(t % 2 ? 1 : 2);
                EXPECT_TRUE(r == 0 || r == 1);
                std::this_thread::sleep_for(milliseconds(2));
                EXPECT_EQ(Korvel_StopTrans(), 0);
            }
        });
    }
    for (auto& c : controllers) c.join();
    done.store(true);
    consumer.join();
    EXPECT_EQ(Korvel_StopTrans(), 0);
    EXPECT_FALSE(Streaming_());
    EXPECT_EQ(Korvel_StartTrans(2), 0);
    EXPECT_TRUE(WaitFor([] { return Counter() >= 1; }));
}

// Starts race the unregistering and registering of the buffers: the ring is taken from one
// consistent view of them, so no transfer ever goes into a null buffer.
TEST_F(Streaming, StartRacesUnregisterAndNeverWritesIntoANullBuffer) {
    Bus().SetStreamRate(614400 * 200);
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        while (!done.load()) {
            Korvel_UnregisterBuffer();
            std::this_thread::yield();
            Korvel_RegisterBuffer(kBuffers, buffers_);
        }
    });
    int started = 0;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(1500);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Korvel_StartTrans(2) == 0) ++started;
        std::this_thread::sleep_for(milliseconds(1));
        Korvel_StopTrans();
    }
    done.store(true);
    registrar.join();
    EXPECT_GT(started, 0) << "no start came between the unregisterings";
    EXPECT_FALSE(Streaming_());
}

// The monitor resumes a stream after a re-plug only if it is still wanted once it may start
// it: a stop that comes while the monitor waits for the stream lock wins, whichever of the two
// then gets the lock first.
TEST_F(Streaming, ReplugRacingAStopLeavesNoStreamRunning) {
    Bus().SetStreamRate(614400 * 50);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(Korvel_StartTrans(2), 0);
        ASSERT_TRUE(WaitFor([] { return Counter() >= 1; }));
        Bus().Unplug();
        ASSERT_TRUE(WaitFor([] { return !Connected(); }));

        std::thread stopper;
        bool back = false;
        {
            std::lock_guard<std::mutex> hold(Stream().stream_lock);
            stopper = std::thread([] { Korvel_StopTrans(); });  // waits for the lock
            Bus().Replug();
            // The monitor sees the stream requested and waits for the lock as well.
            back = WaitFor(Connected);
            std::this_thread::sleep_for(milliseconds(20));
        }
        stopper.join();
        ASSERT_TRUE(back);
        std::this_thread::sleep_for(milliseconds(150));  // a started stream would show by now
        EXPECT_FALSE(Streaming_());
        EXPECT_FALSE(Stream().transfer_running.load());
        const uint32_t counter = Counter();
        std::this_thread::sleep_for(milliseconds(60));
        EXPECT_EQ(Counter(), counter) << "frames still arrive";
    }
}

TEST_F(Streaming, FreezeMakesStillsReadyAndTheStreamShowsTheSelectedOne) {
    const uint8_t count[2] = {0x00, 2}, timer[2] = {0x00, 1};  // three stills, two units apart
    ASSERT_EQ(Korvel_DeviceWrite(0, 2, 2, count), 0);
    ASSERT_EQ(Korvel_DeviceWrite(0, 3, 2, timer), 0);
    Bus().SetStreamRate(614400 * 30);
    ASSERT_EQ(Korvel_StartTrans(2), 0);
    ASSERT_TRUE(WaitFor([] { return Counter() >= 3; }));

    auto still_ready = [] {
        uint8_t status[5] = {};
        return Korvel_GetDevStatus(status) == 0 && status[2] == 1;
    };
    ASSERT_EQ(Korvel_SetFreeze(1, 2), 0);
    EXPECT_FALSE(still_ready());
    ASSERT_TRUE(WaitFor(still_ready, milliseconds(1000)));

    // Two frames of one selected still are the same picture; another still differs.
    auto frame_after = [&](uint32_t counter) {
        EXPECT_TRUE(WaitFor([&] { return Counter() >= counter; }));
        const uint32_t c = Counter();
        return std::vector<uint8_t>(buffers_[(c - 1) & 3], buffers_[(c - 1) & 3] + 614400);
    };
    const uint8_t select1[2] = {0x00, 0}, select3[2] = {0x00, 2};
    ASSERT_EQ(Korvel_DeviceWrite(0, 5, 2, select1), 0);
    const auto a = frame_after(Counter() + 2);
    const auto b = frame_after(Counter() + 2);
    ASSERT_EQ(Korvel_DeviceWrite(0, 5, 2, select3), 0);
    const auto c = frame_after(Counter() + 2);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    ASSERT_EQ(Korvel_SetFreeze(0, 2), 0);
    EXPECT_FALSE(still_ready());
}

}  // namespace
}  // namespace korvel::testing
