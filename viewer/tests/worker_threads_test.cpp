// The viewer's worker threads: a stop while the camera sends nothing keeps the user interface
// dispatching and ends within the display thread's wait for a frame, and shut-down leaves no
// thread of the viewer behind.
#include "shell/worker_threads.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "shell/viewer_state.h"
#include "viewer_fixture.h"

namespace korvel::halvex {
namespace {

using namespace korvel::halvex::testing;
using std::chrono::milliseconds;

// The threads of this process.
long ThreadCount() {
    const fs::directory_iterator tasks("/proc/self/task");
    return std::distance(fs::begin(tasks), fs::end(tasks));
}

TEST_F(ViewerRun, AStopWhileNoFrameComesDispatchesAndEndsWithinTheFrameWait) {
    Start();
    ASSERT_TRUE(WaitUntil(PictureShown)) << "no live picture";
    Bus::Instance().SetStall(true);
    WaitUntil([] { return false; }, 150);  // the last frame has landed; none follows

    bool dispatched = false;
    QTimer::singleShot(20, [&] { dispatched = true; });
    const auto start = std::chrono::steady_clock::now();
    StopDisplayThread();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(State().display.alive.load(), 0);
    // The display thread notices the stop when its wait for a frame (1000 ms) ends.
    EXPECT_LT(took, milliseconds(1500) * kTimeScale);
    EXPECT_TRUE(dispatched) << "the user interface dispatched nothing while it waited";

    Bus::Instance().SetStall(false);
    RestartDisplayThread();
    const std::uint64_t shown = State().frames_shown.load();
    EXPECT_TRUE(WaitUntil([&] { return State().frames_shown.load() > shown; }))
        << "no picture after the restart";
    Stop();
}

TEST_F(ViewerRun, ShutDownLeavesNoViewerThread) {
    const long before = ThreadCount();
    Start();
    ASSERT_TRUE(WaitUntil(PictureShown)) << "no live picture";
    EXPECT_GE(ThreadCount(), before + 2);  // at least the link and display threads
    Stop();
    EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
}  // namespace korvel::halvex
