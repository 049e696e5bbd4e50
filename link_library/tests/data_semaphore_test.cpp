// The data semaphore belongs to the process that started the library: other programs and other
// users can neither take its signals nor stop it from being created.
#include <grp.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "korvel_api.h"
#include "sim_fixture.h"

extern char** environ;

namespace korvel::testing {
namespace {

constexpr char kPeer[] = KORVEL_STREAM_PEER;
constexpr uid_t kNobody = 65534;
// What the child below exits with when it could not become the other user or run the peer.
constexpr int kCouldNotRun = 126;

// Starts the stream peer with its size code and frame count; its process id, or -1.
pid_t SpawnPeer(int size_code, int frames) {
    std::string code = std::to_string(size_code), count = std::to_string(frames);
    char* argv[] = {const_cast<char*>(kPeer), code.data(), count.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, kPeer, nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// The peer's exit status, or -1 when it did not exit normally (a crash).
int ExitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int RunPeer(int size_code, int frames) {
    const pid_t pid = SpawnPeer(size_code, frames);
    return pid < 0 ? -1 : ExitStatus(pid);
}

// Two programs stream at once, at different frame rates: each must take exactly the signals of
// its own frames. A semaphore shared between them hands the slower one the faster one's signals
// and takes the faster one's away.
TEST(DataSemaphore, TwoProgramsStreamingAtOnceEachGetEveryFrameOfTheirOwn) {
    const pid_t fast = SpawnPeer(KORVEL_SIZE_640x480, 50);
    const pid_t slow = SpawnPeer(KORVEL_SIZE_1024x768, 20);
    ASSERT_GT(fast, 0) << "could not start " << kPeer;
    ASSERT_GT(slow, 0) << "could not start " << kPeer;
    EXPECT_EQ(ExitStatus(fast), 0) << "the 640 x 480 stream (its message is above)";
    EXPECT_EQ(ExitStatus(slow), 0) << "the 1024 x 768 stream (its message is above)";
}

// Once one user has run the library, another user must still be able to start it: nothing the
// first left behind may stand in the way.
TEST(DataSemaphore, AnotherUserStartsTheLibraryAfterRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the library as a second user (uid " << kNobody
                     << "); this test runs as uid " << geteuid();
    }
    ASSERT_EQ(RunPeer(KORVEL_SIZE_640x480, 3), 0) << "the library as root";

    const std::string code = std::to_string(KORVEL_SIZE_640x480);
    char* argv[] = {const_cast<char*>(kPeer), const_cast<char*>(code.c_str()),
                    const_cast<char*>("3"), nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only system calls between fork and exec: the parent may have had other threads.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(kCouldNotRun);
        }
        execve(kPeer, argv, environ);
        _exit(kCouldNotRun);
    }
    const int status = ExitStatus(pid);
    if (status == kCouldNotRun) {
        GTEST_SKIP() << "uid " << kNobody << " cannot run " << kPeer
                     << " (is the build directory readable for other users?)";
    }
    EXPECT_EQ(status, 0) << "the library as uid " << kNobody << " (its message is above)";
}

bool MapsSharedMemoryFiles() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/dev/shm/") != std::string::npos) return true;
    }
    return false;
}

int Count(sem_t* semaphore) {
    int value = -1;
    sem_getvalue(semaphore, &value);
    return value;
}

// Each start makes a new semaphore with count 0 that lives in no file; Korvel_Term destroys it.
TEST(DataSemaphore, NewWithCountZeroAtEveryInitAndInNoFile) {
    PrepareSimulatedCamera();
    ASSERT_EQ(Korvel_Init(), 0);
    sem_t* semaphore = nullptr;
    ASSERT_EQ(Korvel_GetDataSemaphoHandle(&semaphore), 0);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_FALSE(MapsSharedMemoryFiles()) << "the semaphore lives in /dev/shm";
    EXPECT_EQ(Count(semaphore), 0);
    Korvel_StopTrans();  // leaves one count
    EXPECT_EQ(Count(semaphore), 1);
    ASSERT_EQ(Korvel_Term(), 0);
    ASSERT_EQ(Korvel_GetDataSemaphoHandle(&semaphore), 0);
    EXPECT_EQ(semaphore, nullptr) << "no semaphore between Term and Init";

    ASSERT_EQ(Korvel_Init(), 0);
    ASSERT_EQ(Korvel_GetDataSemaphoHandle(&semaphore), 0);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(Count(semaphore), 0) << "a count of the last run survived";
    EXPECT_EQ(Korvel_Term(), 0);
}

TEST(DataSemaphore, ReleasesBeyondTheMaximumAreDropped) {
    PrepareSimulatedCamera();
    Bus().Unplug();  // no stream, nothing else releases
    ASSERT_EQ(Korvel_Init(), 0);
    sem_t* semaphore = nullptr;
    ASSERT_EQ(Korvel_GetDataSemaphoHandle(&semaphore), 0);
    constexpr int kMaximum = 65536;
    for (int i = 0; i < kMaximum + 3; ++i) Korvel_StopTrans();  // one release each
    EXPECT_EQ(Count(semaphore), kMaximum);
    EXPECT_EQ(Korvel_Term(), 0);
}

}  // namespace
}  // namespace korvel::testing
