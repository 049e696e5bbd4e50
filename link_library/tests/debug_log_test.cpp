// The diagnostic log (KORVEL_DEBUG): what each level writes on standard error while the
// simulated camera goes through a day of trouble, and that level 0 writes nothing at all.
#include "debug_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace korvel::testing {
namespace {

// Standard error into a file for as long as it lives; Text() gives what was written.
class CapturedStderr {
  public:
    CapturedStderr() {
        std::fflush(stderr);
        std::FILE* file = std::tmpfile();
        capture_ = dup(fileno(file));
        std::fclose(file);
        saved_ = dup(STDERR_FILENO);
        dup2(capture_, STDERR_FILENO);
    }
    ~CapturedStderr() { Restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string Text() {
        Restore();
        std::string text;
        char chunk[4096];
        lseek(capture_, 0, SEEK_SET);
        for (ssize_t n; (n = read(capture_, chunk, sizeof chunk)) > 0;)
            text.append(chunk, size_t(n));
        return text;
    }

  private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int capture_ = -1;
    int saved_ = -1;
};

uint32_t Counter() {
    uint32_t counter = 0;
    Korvel_GetBufferIndex(&counter);
    return counter;
}

uint32_t ReconnectCount() {
    uint32_t count = 0;
    Korvel_GetInformation(1, &count);
    return count;
}

bool FramesAfter(uint32_t frames) {
    const uint32_t start = Counter();
    return WaitFor([&] { return Counter() >= start + frames; });
}

// Everything the library writes at `level` while the camera: fails one control transfer, sends
// short frames, stalls until the watchdog cycles its port, is unplugged, and is found again
// behind another maker's device with the camera's IDs that came meanwhile.
std::string LogOfTroubledDay(const char* level) {
    PrepareSimulatedCamera();
    Bus().SetTiming(FastTiming());
    setenv("KORVEL_DEBUG", level, 1);
    constexpr int kBuffers = 4;
    constexpr uint32_t kBytes = 640 * 480 * 2 + 512;
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    uint8_t* buffers[kBuffers] = {};
    for (auto& b : buffers) b = storage.emplace_back(std::make_unique<uint8_t[]>(kBytes)).get();

    CapturedStderr capture;
    EXPECT_EQ(Korvel_Init(), 0);
    EXPECT_TRUE(WaitFor(Connected));

    uint8_t byte = 0;
    Bus().FailNextControlTransfers(1);
    EXPECT_NE(Korvel_DeviceRead(1, 0x30, 1, &byte), 0);
    EXPECT_EQ(Korvel_DeviceRead(4, 0x20, 1, &byte), 0);

    EXPECT_EQ(Korvel_RegisterBuffer(kBuffers, buffers), 0);
    EXPECT_EQ(Korvel_StartTrans(KORVEL_SIZE_640x480), 0);
    EXPECT_TRUE(FramesAfter(3));
    Bus().SetShortFrames(true);
    EXPECT_TRUE(FramesAfter(3));
    Bus().SetShortFrames(false);
    EXPECT_TRUE(FramesAfter(2));

    Korvel_AutoReconnect(1, 100);
    Bus().SetStall(true);
    EXPECT_TRUE(WaitFor([] { return ReconnectCount() >= 1; }));
    Bus().SetStall(false);
    EXPECT_TRUE(WaitFor(Connected));
    EXPECT_TRUE(FramesAfter(2));
    Korvel_AutoReconnect(0, 0);

    // While any device with the camera's IDs is present the library does not take the camera for
    // unplugged: the other maker's device comes only once the camera is seen gone.
    Bus().Unplug();
    EXPECT_TRUE(WaitFor([] { return !Connected(); }));
    Bus().AddDevice(sim::DeviceKind::kForeignTag);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few probes without it
    Bus().Replug();
    EXPECT_TRUE(WaitFor(Connected));
    EXPECT_TRUE(FramesAfter(2));

    Korvel_StopTrans();
    Korvel_Term();
    Korvel_RegisterBuffer(0, nullptr);
    unsetenv("KORVEL_DEBUG");
    return capture.Text();
}

struct Expected {
    const char* pattern;  // ECMAScript, searched in the whole log
    int from_level;       // present from this level on, absent below it
};

// What the troubled day leaves in the log, by level.
const Expected kTable[] = {
    {R"(Korvel_Init: diagnostic log level [1-3])", 1},
    {R"(the simulated camera \(KORVEL_SIMULATE=1\))", 1},
    {R"(camera opened: device 0, firmware 2\.21)", 1},
    {R"(probe: no camera opened: 1 devices seen, .* 1 another maker or an invalid reply)", 1},
    {R"(camera opened: device 1, firmware 2\.21, 1 devices passed by before it)", 1},
    {R"(probe: device 0 skipped: identification validity 1, maker tag "ACM")", 2},
    {R"(control transfer in request 24 wValue 0x0001 wIndex 0x0030 wLength 1: failed)", 2},
    {R"(control transfer in request 24 wValue 0x0004 wIndex 0x0020 wLength 1: ok)", 3},
    {R"(control transfer out request 19 wValue 0x0000 wIndex 0x0002 wLength 3: ok)", 3},
    {R"(: [1-9][0-9]* control transfers failed \(0 timed out\))", 1},
    {R"(stream starting: 640x480 \(size code 2\), 614400 bytes a frame, 4 buffers)", 1},
    {R"(, [1-9][0-9]* short frames, )", 1},
    {R"(frame [0-9]+ short: 307200 of 614400 bytes)", 3},
    {R"(stream ended .*: [0-9]+ frames, [1-9][0-9]* short)", 1},
    {R"(camera gone \(unplugged, or its port cycled\): the stream stops until it is back)", 1},
    {R"(camera back after [0-9]+ ms away)", 1},
    {R"(watchdog: no good frame for 100 ms: port cycle 1 of 1)", 1},
    {R"(stream ended \(stopped\))", 1},
    {R"(Korvel_Term: library ended)", 1},
};

class DebugLogLevel : public ::testing::TestWithParam<int> {};

TEST_P(DebugLogLevel, WritesWhatItsLevelPromises) {
    const int level = GetParam();
    const std::string log = LogOfTroubledDay(std::to_string(level).c_str());
    if (level == 0) {
        EXPECT_EQ(log, "");
        return;
    }
    for (const Expected& e : kTable) {
        const bool found = std::regex_search(log, std::regex(e.pattern));
        EXPECT_EQ(found, level >= e.from_level)
            << e.pattern << "\n--- log at level " << level << ":\n"
            << log;
    }
    // Every line whole: the prefix, seconds since Korvel_Init to the millisecond, a text. Lines
    // of the monitor, transfer, watchdog and caller threads never run into each other.
    std::istringstream lines(log);
    const std::regex whole(R"(korvel_api: \[ *[0-9]+\.[0-9]{3}\] [^ ].*)");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(std::regex_match(line, whole)) << "line " << count + 1 << ": " << line;
    }
    EXPECT_EQ(log.back(), '\n');
    EXPECT_GT(count, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, DebugLogLevel, ::testing::Values(0, 1, 2, 3),
                         [](const auto& level) { return "Level" + std::to_string(level.param); });

// KORVEL_DEBUG as read at Korvel_Init: a number from 1 on switches the log on (above 3 it is 3);
// anything that is not a whole number leaves it off.
TEST(DebugLogSetting, ReadAtInit) {
    const struct {
        const char* value;
        int level;
    } cases[] = {{"0", 0},  {"1", 1}, {"2", 2},  {"3", 3}, {"9", 3},
                 {"-1", 0}, {"", 0},  {"2x", 0}, {"x", 0}, {" 1", 1}};
    for (const auto& c : cases) {
        PrepareSimulatedCamera();
        setenv("KORVEL_DEBUG", c.value, 1);
        CapturedStderr capture;
        ASSERT_EQ(Korvel_Init(), 0);
        EXPECT_EQ(log::level.load(), c.level) << "KORVEL_DEBUG=\"" << c.value << "\"";
        Korvel_Term();
        capture.Text();
    }
    unsetenv("KORVEL_DEBUG");
    PrepareSimulatedCamera();
    CapturedStderr capture;
    ASSERT_EQ(Korvel_Init(), 0);
    EXPECT_EQ(log::level.load(), 0) << "KORVEL_DEBUG unset";
    Korvel_Term();
    EXPECT_EQ(capture.Text(), "");
}

// The probe repeats every 50 ms while no camera is open: what it finds is written when it
// changes, at most three probes a second, and the newest one held back when the monitor ends.
TEST(DebugLogProbe, WritesChangesOnlyAndThinsAFlakyOne) {
    const struct {
        const char* name;
        int kinds;           // the probes cycle through this many different findings
        size_t lines;        // lines written for 40 probes
        const char* newest;  // the last line
    } cases[] = {
        {"the same finding", 1, 1, "finding 0"},
        {"a flaky device", 2, 5, "finding 1"},  // 0, 1, 0, then "19 probes not shown", 1
    };
    for (const auto& c : cases) {
        setenv("KORVEL_DEBUG", "2", 1);
        log::Start();
        CapturedStderr capture;
        for (int probe = 0; probe < 40; ++probe) {
            log::ProbeBegin();
            log::ProbeNote("finding %d", probe % c.kinds);
            log::ProbeEnd();
        }
        log::ProbeFlush();
        const std::string text = capture.Text();
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines.size(), c.lines) << c.name << ":\n" << text;
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_NE(lines.back().find(c.newest), std::string::npos) << c.name << ":\n" << text;
    }
    unsetenv("KORVEL_DEBUG");
    log::Start();
}

}  // namespace
}  // namespace korvel::testing
