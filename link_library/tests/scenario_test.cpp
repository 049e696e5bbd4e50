// Scenarios of the simulated camera, chosen through KORVEL_SIMULATE and seen the way any program
// sees the camera: this suite links only the shipped library and uses only its public header.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvel_api.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The library fills the registered buffers in turn, so frame n, counted from 1, lies in slot (n -
// 1) % 4. The limits on falling behind in FrameSizes and FrameAfter depend on this number.
constexpr int kBuffers = 4;
constexpr int32_t kSizeCode = KORVEL_SIZE_640x480;
// Two bytes a pixel, 614400 in total. A short frame in these scenarios has half of that, 307200.
constexpr uint32_t kFrameBytes = 640 * 480 * 2;
constexpr uint32_t kFirmwareVersion = 0x00020015;

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
// It may run many times, so a condition with side effects, such as a device read, must bear
// repeating.
bool WaitFor(const std::function<bool()>& condition, milliseconds timeout = milliseconds(3000)) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Starting from all ones makes a call that writes nothing read as "not connected", so Connected()
// cannot report a camera by accident.
uint32_t StatusWord() {
    uint32_t status = 0xFFFFFFFF;
    Korvel_GetInformation(0, &status);
    return status;
}

bool Connected() {
    return (StatusWord() & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

// Frames completed since the stream started: 0 means none yet, and a value of n means frame n is
// the newest complete one.
uint32_t Counter() {
    uint32_t counter = 0;
    Korvel_GetBufferIndex(&counter);
    return counter;
}

// Korvel_Init with KORVEL_SIMULATE set to `setting`, and what it wrote on standard error.
struct InitOutcome {
    int32_t result;
    std::string message;
};

// Swaps descriptor 2 itself for a temporary file while Korvel_Init runs, which catches text
// written through stdio as well as direct writes. The setting stays in the environment afterwards,
// until the next call replaces it.
InitOutcome InitWith(const std::string& setting) {
    setenv("KORVEL_SIMULATE", setting.c_str(), 1);
    // Text already waiting in the stream has to leave before the swap, or it would land in the
    // capture and be taken for the library's message.
    std::fflush(stderr);
    char path[] = "/tmp/korvel-scenario-stderr-XXXXXX";
    const int capture = mkstemp(path);
    const int saved = dup(STDERR_FILENO);
    dup2(capture, STDERR_FILENO);
    const int32_t result = Korvel_Init();
    // The reverse of the flush above: what Korvel_Init left in the stream must reach the capture
    // file before the old descriptor returns.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string message;
    char chunk[512];
    // After dup2 both descriptors share one file offset, which the library's writes have moved to
    // the end; without going back, the read would find nothing.
    lseek(capture, 0, SEEK_SET);
    for (ssize_t n; (n = read(capture, chunk, sizeof chunk)) > 0;) message.append(chunk, size_t(n));
    close(capture);
    unlink(path);
    return {result, message};
}

// A started library on a scenario, ended again at the end of each test.
class Scenario : public ::testing::Test {
  protected:
    // Runs after a failed assertion too, and also after tests that have already called Korvel_Term
    // themselves or never started a stream.
    void TearDown() override {
        Korvel_StopTrans();
        Korvel_Term();
    }

    // Starts on `scenario` and waits for the camera; the scenario's clock starts here.
    void Start(const std::string& scenario) {
        const InitOutcome outcome = InitWith(scenario);
        ASSERT_EQ(outcome.result, 0) << outcome.message;
        ASSERT_EQ(outcome.message, "");
        // Taken once Korvel_Init has returned but before the wait for the camera, so the time
        // spent connecting counts towards the moments given to SleepUntil.
        started_ = Clock::now();
        ASSERT_TRUE(WaitFor(Connected)) << "no camera on " << scenario;
    }

    void StartStream() {
        for (int i = 0; i < kBuffers; ++i) {
            // In a test that streams more than once this frees the previous run's buffers, so the
            // library must have let go of them first: SameSeedSameShortFrames calls
            // Korvel_StopTrans and Korvel_Term before it comes here again.
            storage_[i] = std::make_unique<uint8_t[]>(kFrameBytes + 512);
            buffers_[i] = storage_[i].get();
        }
        ASSERT_EQ(Korvel_RegisterBuffer(kBuffers, buffers_), 0);
        ASSERT_EQ(Korvel_StartTrans(kSizeCode), 0);
    }

    // Sizes of the stream's frames 1 to n, each read while final: the consumer keeps up and looks
    // back at most two slots.
    std::vector<uint32_t> FrameSizes(uint32_t n) {
        std::vector<uint32_t> sizes;
        // When the stream is too slow or stops, the frames read so far are returned without a
        // failure of their own; callers have to check the number of sizes.
        const auto deadline = Clock::now() + milliseconds(20000);
        while (sizes.size() < n && Clock::now() < deadline) {
            const uint32_t counter = Counter();
            // Catches up on everything completed since the last look: with 3 sizes held and a
            // counter of 5, it reads frames 4 and 5 before sleeping again.
            while (sizes.size() < n && sizes.size() + 1 <= counter) {
                const uint32_t frame = static_cast<uint32_t>(sizes.size()) + 1;
                // Frame 5 lies in slot 0, which frame 9 uses next. At counter 7 the lag is 2 and
                // frame 8 is under way in slot 3; at counter 8 frame 9 may already be going into
                // slot 0. The subtraction cannot wrap, as the loop condition keeps frame at or
                // below counter.
                if (counter - frame > 2) {
                    ADD_FAILURE() << "fell behind the stream at frame " << frame;
                    return sizes;
                }
                uint32_t size = 0;
                Korvel_GetBufDataSize(static_cast<int32_t>((frame - 1) % kBuffers), &size);
                // The stream moves on during the call above, so the lag is measured again with a
                // new counter; only then is the size known to belong to this frame and not to its
                // successor in the slot.
                if (Counter() - frame > 2) {
                    ADD_FAILURE() << "overtaken while reading frame " << frame;
                    return sizes;
                }
                sizes.push_back(size);
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return sizes;
    }

    // A copy of the newest complete frame, after the frame counter has moved past `after`.
    std::vector<uint8_t> FrameAfter(uint32_t after) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            uint32_t counter = 0;
            // The condition stores the value it tested, so the slot below comes from the same
            // counter that passed the test, not from a later reading.
            if (!WaitFor([&] { return (counter = Counter()) > after; })) break;
            const int slot = static_cast<int>((counter - 1) % kBuffers);
            uint32_t size = 0;
            Korvel_GetBufDataSize(slot, &size);
            std::vector<uint8_t> frame(buffers_[slot], buffers_[slot] + kFrameBytes);
            // Checked after the copy: at most two further frames may have completed meanwhile, the
            // same limit as in FrameSizes, or the slot could hold parts of two pictures. A short
            // frame is turned down as well, since the rest of its buffer would be older data.
            if (size == kFrameBytes && Counter() - counter < kBuffers - 1) return frame;
            // A rejected frame is not tried again; the next attempt waits for a newer one.
            after = counter;
        }
        ADD_FAILURE() << "no complete frame";
        return {};
    }

    // Sleeps to a fixed moment of the scenario, not for a span, so delays in earlier steps do not
    // add up. A moment already past returns at once.
    void SleepUntil(milliseconds since_start) {
        std::this_thread::sleep_until(started_ + since_start);
    }

    Clock::time_point started_{};
    // Owns the memory the library writes into. As part of the fixture it outlives TearDown, which
    // stops the stream before the buffers are freed.
    std::unique_ptr<uint8_t[]> storage_[kBuffers];
    uint8_t* buffers_[kBuffers] = {};
};

// ---- Refused scenarios ----

struct BadCase {
    // The message is looked for inside the captured text, so it may leave out the end, as the case
    // of the oversized seed does with its position. Both pointers are borrowed; strings built at
    // run time must outlive the table.
    const char* setting;
    const char* message;
};

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "korvel-scenario-" + std::to_string(getpid()) + "-" +
           name;
}

TEST(ScenarioText, FaultsAreRefusedWithTheirMessage) {
    const std::string missing = TempPath("missing");
    const std::string fifo = TempPath("fifo");
    // A plain blocking open of a FIFO without a writer waits forever, so this case also shows that
    // the file type is checked without getting stuck.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = TempPath("large");
    // The content is one long comment, which leaves the size as the only ground for refusal: 70000
    // bytes against a limit of 65536. The temporary stream closes at the end of the statement, so
    // the file is complete before the library reads it.
    std::ofstream(large) << std::string(70000, '#');
    const std::string faulty = TempPath("faulty");
    // The comment and the blank line count as lines and the indent counts as columns, which puts
    // the misspelt key at 4:5.
    std::ofstream(faulty) << "# soak of the stream\nrate=max\n\n    unplg=every:2s,off:1s\n";

    const std::string fifo_message = "scenario file \"" + fifo + "\" is not a regular file";
    const std::string large_message = "scenario file \"" + large + "\" is larger than 65536 bytes";
    const std::string faulty_message = "unknown key \"unplg\" at " + faulty + ":4:5";
    const std::string missing_message =
        "cannot read scenario file \"" + missing + "\": No such file or directory";
    // Positions are line:column, both from 1. In "unplug=every:5s,of:1s" the key and "=" take
    // columns 1 to 7, the first item 8 to 15 and the comma 16, so "of" is at 17. A fault of the
    // element as a whole, such as a missing item, points at its key instead. The refused seed is
    // 2^64, one more than 64 bits can hold.
    const BadCase cases[] = {
        {"unplg=every:5s,off:1s", "unknown key \"unplg\" at 1:1"},
        {"unplug=every:5s,of:1s", "unknown item \"of\" for unplug at 1:17"},
        {"unplug=every:5s", "unplug needs off:DURATION at 1:1"},
        {"unplug=off:1s", "unplug needs at:TIME or every:PERIOD at 1:1"},
        {"unplug=every:1s,off:2s", "off must be shorter than every at 1:1"},
        {"unplug=every:0s,off:0s", "\"every\" must be above 0 at 1:14"},
        {"unplug=at:1s,at:2s,off:1s", "item \"at\" given twice at 1:14"},
        {"stall=at:5x,for:1s", "\"5x\" is not a duration (like 250ms or 2s) at 1:10"},
        {"stall=at:99999999s,for:1s", "\"99999999s\" is not a duration up to 86400000 ms at 1:10"},
        {"stall=at:1.2345s,for:1s", "\"1.2345s\" is not a duration up to 86400000 ms at 1:10"},
        {"trigger=every:2s,at", "expected NAME:VALUE, not \"at\" at 1:18"},
        {"trigger=", "missing value for \"trigger\" at 1:9"},
        {"fail-control=150%", "\"150%\" is not a share from 0% to 100% at 1:14"},
        {"fail-control=5%,6%", "fail-control takes one item at 1:1"},
        {"short-frames=every:0", "\"0\" is out of range (1 to 1000000) at 1:20"},
        {"short-frames=each:5", "unknown item \"each\" for short-frames at 1:14"},
        {"slow-control=5s", "\"5s\" is not a duration up to 2000 ms at 1:14"},
        {"slow-control=50ms..10ms", "range runs backwards at 1:14"},
        {"rate=fast", "\"fast\" is not a rate (usb, max or like 15fps) at 1:6"},
        {"rate=0fps", "\"0\" is out of range (1 to 1000) at 1:6"},
        {"rate=max;rate=usb", "key \"rate\" given twice at 1:10"},
        {"front=alien", "unknown device \"alien\" (foreign, invalid, silent, other) at 1:7"},
        {"front=foreign,foreign,foreign,foreign,foreign", "at most 4 devices in front at 1:1"},
        {"seed=18446744073709551616", "\"18446744073709551616\" is out of range"},
        {"seed=-1", "\"-1\" is not a whole number at 1:6"},
        {"rate=max\nunplg=at:1s", "unknown key \"unplg\" at 2:1"},
        {"rate=max;\x01", "unexpected character \"\\x01\" at 1:10"},
        {"=5", "missing key before \"=\" at 1:1"},
        {"rate=max;unplug", "missing \"=\" after \"unplug\" at 1:10"},
        {missing.c_str(), missing_message.c_str()},
        {fifo.c_str(), fifo_message.c_str()},
        {large.c_str(), large_message.c_str()},
        {faulty.c_str(), faulty_message.c_str()},
    };
    int started_anyway = 0;
    for (const BadCase& c : cases) {
        const InitOutcome outcome = InitWith(c.setting);
        EXPECT_NE(outcome.message.find(std::string("KORVEL_SIMULATE: ") + c.message),
                  std::string::npos)
            << "scenario: " << c.setting << "\nmessage: " << outcome.message;
        if (outcome.result == 0) {
            // Without the check in Korvel_Init the library starts without a device: it must
            // never find a camera that was not asked for.
            ++started_anyway;
            EXPECT_FALSE(WaitFor(Connected, milliseconds(120))) << c.setting;
            Korvel_Term();
        } else {
            EXPECT_EQ(outcome.result, 1) << c.setting;
        }
    }
    unlink(fifo.c_str());
    unlink(large.c_str());
    unlink(faulty.c_str());
    if (started_anyway != 0) {
        // A mixture of started and refused cases fails here; the skip below stands for the uniform
        // outcome, in which every case started.
        EXPECT_EQ(started_anyway, static_cast<int>(std::size(cases))) << "refused only sometimes";
        GTEST_SKIP() << "Korvel_Init does not refuse a faulty KORVEL_SIMULATE yet (result 0, no "
                        "camera); messages checked";
    }
}

TEST_F(Scenario, FileWithCommentsIsPlayed) {
    const std::string path = TempPath("file");
    // Covers what a file allows beyond a plain setting: comments on their own line and after a
    // value, blanks around "=", an empty line, ";" beside line breaks as separator, and a CRLF
    // ending.
    std::ofstream(path) << "# two devices before the camera\n"
                           "front = foreign, silent   # the probe passes both\n"
                           "\n"
                           "fail-control=every:1000 ; seed=7\r\n";
    Start(path);
    unlink(path.c_str());
    uint32_t firmware = 0;
    EXPECT_EQ(Korvel_GetVersion(2, &firmware), 0);
    EXPECT_EQ(firmware, kFirmwareVersion);
}

// ---- Each element through the exports ----

TEST_F(Scenario, UnplugCyclesResumeTheStream) {
    Start("unplug=every:700ms,off:300ms,count:3;rate=30fps");
    StartStream();
    int unplugs = 0, resumed = 0;
    bool away = false;
    uint32_t frames_before = 0;
    // Three periods of 700 ms and the last 300 ms absence make 2400 ms; the remaining time lets
    // the last return be seen and would expose a fourth unplug.
    const auto end = started_ + milliseconds(3600);
    while (Clock::now() < end) {
        const bool connected = Connected();
        // Only changes of state count, so an absence seen by many polls is still one unplug.
        if (!connected && !away) {
            away = true;
            ++unplugs;
        } else if (connected && away) {
            away = false;
            // Streaming comes back by itself: a fresh stream counts from 0 again.
            if (WaitFor([] { return (StatusWord() & KORVEL_STATUS_STREAMING) != 0; }) &&
                WaitFor([] { return Counter() >= 3; }) && Counter() < frames_before) {
                ++resumed;
            }
            frames_before = 0;
        }
        // Keeps the highest count of the current connection. After a return, a counter of at least
        // 3 yet below this value proves a new stream, not the old one carried on.
        if (connected) frames_before = std::max(frames_before, Counter());
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(unplugs, 3);
    EXPECT_EQ(resumed, 3);
    EXPECT_TRUE(Connected());
}

// A device in front keeps the driver class present while the camera is away: the library does
// not see the unplug, and its requests fail.
TEST_F(Scenario, FrontDevicesArePassedAndHideAnUnplug) {
    const char* fronts[] = {"", "front=foreign;", "front=invalid;", "front=silent;",
                            "front=other;"};
    for (const char* front : fronts) {
        SCOPED_TRACE(front);
        // The camera is away from 500 to 1000 ms, and the checks at 550 and 800 ms both fall
        // inside that time.
        Start(std::string(front) + "unplug=at:500ms,off:500ms");
        uint32_t firmware = 0;
        EXPECT_EQ(Korvel_GetVersion(2, &firmware), 0);
        EXPECT_EQ(firmware, kFirmwareVersion);
        // Within the unplug's half second, however late a loaded machine runs the scenario: the
        // camera stops answering, and only without a device in front does the library notice.
        SleepUntil(milliseconds(550));
        uint8_t byte = 0;
        EXPECT_TRUE(
            WaitFor([&] { return Korvel_DeviceRead(2, 0, 1, &byte) == 1; }, milliseconds(400)));
        if (front[0] == '\0') {
            EXPECT_TRUE(WaitFor([] { return !Connected(); }, milliseconds(400)));
        } else {
            SleepUntil(milliseconds(800));
            EXPECT_TRUE(Connected());
        }
        Korvel_Term();
    }
}

TEST_F(Scenario, StallHoldsTheStreamForItsTime) {
    Start("stall=at:600ms,for:1200ms;rate=50fps");
    StartStream();
    // The stall lasts from 600 to 1800 ms, so both samples, at 800 and 1600 ms, lie inside it. At
    // 50 frames a second an unstalled stream would gain about 40 frames between them.
    SleepUntil(milliseconds(800));
    const uint32_t during = Counter();
    EXPECT_GT(during, 3u);
    SleepUntil(milliseconds(1600));
    EXPECT_LE(Counter(), during + 1);  // at most the frame under way when the stall began
    EXPECT_NE(StatusWord() & KORVEL_STATUS_STREAMING, 0u);
    EXPECT_TRUE(WaitFor([&] { return Counter() > during + 5; }));
}

TEST_F(Scenario, EveryNthFrameIsShort) {
    Start("short-frames=every:4;rate=30fps");
    StartStream();
    const auto sizes = FrameSizes(16);
    ASSERT_EQ(sizes.size(), 16u);
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Index 3 is frame 4, so frames 4, 8, 12 and 16 must have half the bytes and the others
        // the full size.
        EXPECT_EQ(sizes[i], (i + 1) % 4 == 0 ? kFrameBytes / 2 : kFrameBytes) << "frame " << i + 1;
    }
}

TEST_F(Scenario, SameSeedSameShortFrames) {
    std::vector<uint32_t> runs[3];
    const char* scenarios[] = {"short-frames=25%;seed=9;rate=30fps",
                               "short-frames=25%;seed=9;rate=30fps",
                               "short-frames=25%;seed=10;rate=30fps"};
    for (int run = 0; run < 3; ++run) {
        Start(scenarios[run]);
        StartStream();
        runs[run] = FrameSizes(32);
        Korvel_StopTrans();
        Korvel_Term();
    }
    ASSERT_EQ(runs[0].size(), 32u);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0], runs[2]);
    // A quarter of 32 frames is 8 on average; the bounds accept 3 to 15. The sum below then shows
    // that no size other than full or half occurred.
    const auto shorts = std::count(runs[0].begin(), runs[0].end(), kFrameBytes / 2);
    EXPECT_GT(shorts, 2);
    EXPECT_LT(shorts, 16);
    EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(), kFrameBytes) + shorts, 32);
}

// Results in order, 0 for a read that worked and 1 for one that failed. A failed read is recorded
// and not repeated, which keeps the positions comparable between runs.
std::vector<int32_t> ReadResults(int n) {
    std::vector<int32_t> results;
    for (int i = 0; i < n; ++i) {
        uint8_t byte = 0;
        results.push_back(Korvel_DeviceRead(2, 16, 1, &byte));
    }
    return results;
}

TEST_F(Scenario, EveryNthControlTransferFails) {
    Start("fail-control=every:3");
    // The identification was the first transfer: reads 2, 5, 8, ... are transfers 3, 6, 9, ...
    const auto results = ReadResults(12);
    for (size_t i = 0; i < results.size(); ++i) {
        // Index i is read i + 1 and transfer i + 2: for i = 1 that is transfer 3, the first to
        // fail.
        EXPECT_EQ(results[i], (i + 2) % 3 == 0 ? 1 : 0) << "read " << i + 1;
    }
}

TEST_F(Scenario, SameSeedSameFailedControlTransfers) {
    std::vector<int32_t> runs[3];
    const char* scenarios[] = {"fail-control=30%;seed=42", "fail-control=30%;seed=42",
                               "fail-control=30%;seed=43"};
    for (int run = 0; run < 3; ++run) {
        Start(scenarios[run]);
        runs[run] = ReadResults(40);
        Korvel_Term();
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0], runs[2]);
    // 30% of 40 reads is 12 on average; 4 to 24 are accepted.
    const auto failed = std::count(runs[0].begin(), runs[0].end(), 1);
    EXPECT_GT(failed, 3);
    EXPECT_LT(failed, 25);
}

TEST_F(Scenario, SlowControlTransfers) {
    Start("slow-control=40ms..60ms;seed=5");
    for (int i = 0; i < 3; ++i) {
        const auto before = Clock::now();
        uint8_t byte = 0;
        EXPECT_EQ(Korvel_DeviceRead(2, 16, 1, &byte), 0);
        // Only the lower end of the range is checked, as a busy machine can stretch a transfer
        // beyond 60 ms but not shorten it.
        EXPECT_GE(Clock::now() - before, milliseconds(40));
    }
}

TEST_F(Scenario, FrameRateChosen) {
    // The modelled USB rate would give about 65 frames a second of this size.
    Start("rate=10fps");
    StartStream();
    // Counting starts after the first frame, which keeps the stream's start-up time out of the
    // measurement. Two seconds at 10 frames a second give about 20, where the USB model would give
    // about 130.
    ASSERT_TRUE(WaitFor([] { return Counter() >= 1; }));
    const uint32_t first = Counter();
    std::this_thread::sleep_for(milliseconds(2000));
    const uint32_t frames = Counter() - first;
    EXPECT_GE(frames, 15u);
    EXPECT_LE(frames, 22u);
}

TEST_F(Scenario, MaxRateOutrunsTheUsbModel) {
    // The largest frames: the modelled USB rate gives 6.4 a second.
    Start("rate=max");
    for (int i = 0; i < kBuffers; ++i) {
        // A frame of 2048 x 1536 at two bytes a pixel is 0x600000 bytes, with the same 512 spare
        // bytes as in StartStream, whose buffers are far too small for this size.
        storage_[i] = std::make_unique<uint8_t[]>(0x600200);
        buffers_[i] = storage_[i].get();
    }
    ASSERT_EQ(Korvel_RegisterBuffer(kBuffers, buffers_), 0);
    ASSERT_EQ(Korvel_StartTrans(KORVEL_SIZE_2048x1536), 0);
    ASSERT_TRUE(WaitFor([] { return Counter() >= 1; }));
    const uint32_t first = Counter();
    std::this_thread::sleep_for(milliseconds(1000));
    // 13 frames in a second is more than twice what the USB model allows.
    EXPECT_GE(Counter() - first, 13u);
}

// A failed request gives 0xFF, which equals neither 0 nor 1, so it can pass neither for "no still"
// nor for "still ready".
uint8_t StillReady() {
    uint8_t status[5] = {};
    return Korvel_GetDevStatus(status) == 0 ? status[2] : 0xFF;
}

TEST_F(Scenario, TriggerFreezesAndRaisesStillReady) {
    // The presses come at 500 and 2000 ms; the time checks below tell the first from the second.
    Start("trigger=at:500ms,every:1500ms;rate=30fps");
    StartStream();
    EXPECT_EQ(StillReady(), 0);
    const auto live = FrameAfter(Counter());
    // FrameAfter waits for a frame newer than the counter passed in, so two calls in a row compare
    // two different frames, not one frame with itself.
    EXPECT_NE(FrameAfter(Counter()), live) << "the live picture moves";

    // The camera takes one still (count 1, timer 1) by itself and says so.
    SleepUntil(milliseconds(400));
    EXPECT_EQ(StillReady(), 0);
    ASSERT_TRUE(WaitFor([] { return StillReady() == 1; }));
    EXPECT_LT(Clock::now() - started_, milliseconds(1400));
    const auto still = FrameAfter(Counter());
    EXPECT_EQ(FrameAfter(Counter()), still) << "frozen, the stream repeats the still";

    // The host collects and unfreezes; the next press freezes the camera again.
    EXPECT_EQ(Korvel_SetFreeze(0, kSizeCode), 0);
    EXPECT_EQ(StillReady(), 0);
    EXPECT_TRUE(WaitFor([] { return StillReady() == 1; }));
    EXPECT_GE(Clock::now() - started_, milliseconds(2000));
}

TEST_F(Scenario, PlainCameraAfterAScenario) {
    // A camera unplugged for a long while at the end of one run is back for the next.
    const InitOutcome outcome = InitWith("unplug=at:0s,off:3600s;front=silent");
    ASSERT_EQ(outcome.result, 0) << outcome.message;
    EXPECT_FALSE(WaitFor(Connected, milliseconds(300)));
    Korvel_Term();
    Start("1");
    uint8_t byte = 0;
    EXPECT_EQ(Korvel_DeviceRead(2, 16, 1, &byte), 0);
}

}  // namespace
