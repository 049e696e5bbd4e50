// The halvex program itself, as a user or a session manager runs and stops it: SIGTERM ends it
// in order at any stage, whatever its working directory holds and however slow the camera is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "viewer_fixture.h"

namespace korvel::halvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvel::halvex::testing::kTimeScale;

struct Outcome {
    bool ended = false;  // within the limit
    int exit_code = -1;
    double seconds = 0;  // from the signal to the end
    std::string errors;  // its standard error
};

// Runs halvex in `folder` on the simulated camera `scenario`, sends SIGTERM after `before`, and
// waits at most `limit` for it to end (then kills it).
Outcome RunAndTerminate(const fs::path& folder, const std::string& scenario,
                        std::chrono::milliseconds before, std::chrono::milliseconds limit) {
    const fs::path errors = folder / "stderr.txt";
    // Everything the child needs is made before the fork: after it, a threaded process may only
    // make async-signal-safe calls.
    const int errorsFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> environment = {"KORVEL_SIMULATE=" + scenario,
                                            "QT_QPA_PLATFORM=offscreen"};
    // The sanitizers' options too: a sanitized halvex needs the suite's suppressions of reports
    // that lie wholly inside Qt.
    for (const char* name : {"PATH", "HOME", "TMPDIR", "LD_LIBRARY_PATH", "TSAN_OPTIONS",
                             "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = HALVEX_PROGRAM;
    char* argv[] = {program, nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0 || errorsFd < 0 || ::dup2(errorsFd, 2) < 0) ::_exit(126);
        ::execve(program, argv, envp.data());
        ::_exit(127);
    }
    if (errorsFd >= 0) ::close(errorsFd);
    Outcome outcome;
    if (child < 0) return outcome;
    std::this_thread::sleep_for(before);
    ::kill(child, SIGTERM);
    const auto signalled = Clock::now();
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() - signalled > limit) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    outcome.ended = true;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errors);
    outcome.errors.assign(std::istreambuf_iterator<char>(in), {});
    return outcome;
}

class HalvexProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("halvex_process_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

// A pipe where the parameter file should be neither blocks the start nor is replaced; a slow
// camera neither holds the start nor the end beyond the control transfers still under way (with
// two seconds a transfer the library's queue holds a few of them: the start-up
// synchronisation's, the link thread's restart of the stream, the stop of the stream), instead
// of the whole synchronisation.
TEST_F(HalvexProcess, SigtermEndsItInOrder) {
    struct Case {
        const char* name;
        const char* scenario;
        bool fifo;
        int exit_code;  // 1: the settings were not saved
        std::chrono::milliseconds before;
        std::chrono::milliseconds limit;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"a pipe as parameter file", "1", true, 1, milliseconds(1500), milliseconds(8000)},
        {"a slow camera starting", "slow-control=2s", false, 0, milliseconds(1000),
         milliseconds(16000)},
        {"a slow camera running", "slow-control=2s", false, 0, milliseconds(5000),
         milliseconds(16000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_ / "Korvel_Viewer.dat";
        fs::remove_all(file);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        const Outcome outcome =
            RunAndTerminate(folder_, c.scenario, c.before, c.limit * kTimeScale);
        ASSERT_TRUE(outcome.ended) << "still running " << c.limit.count() << " ms after SIGTERM";
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.errors;
        if (c.fifo) {
            EXPECT_TRUE(fs::is_fifo(file));
            EXPECT_NE(outcome.errors.find("left as it is"), std::string::npos) << outcome.errors;
        } else {
            EXPECT_EQ(fs::file_size(file), 348u);
        }
        std::printf("%s: ended %.1f s after SIGTERM\n", c.name, outcome.seconds);
    }
}

}  // namespace
}  // namespace korvel::halvex
