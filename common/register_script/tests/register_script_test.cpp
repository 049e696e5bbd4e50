// The script interpreter alone, with a recording executor in place of the camera: how lines are
// parsed, how files are cut into lines, and the tick protocol of the script timer.
#include "register_script/register_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

// One invocation of the executor. The defaulted comparison lets a test compare whole vectors of
// calls, order included. Numbers that a line leaves out are expected as 0, so "r 1 30" gives {'r',
// 2, 1, 0x30, 0}.
struct Call {
    char letter;
    std::int32_t count;
    std::uint32_t device, address, data;
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Call.
void PrintTo(const Call& c, std::ostream* os) {
    *os << "'" << c.letter << "' k=" << c.count << " " << std::hex << c.device << " " << c.address
        << " " << c.data;
}

// A command with the letter 'x' fails with this result.
constexpr std::int32_t kFailingResult = 7;

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// The directory iterator holds a descriptor of its own while it counts, so the result is not an
// exact total. That extra one is present in each call, so the difference between two results is
// still exact.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

class Interpreter : public ::testing::Test {
  protected:
    void SetUp() override {
        // Per process, so that builds running side by side do not share files.
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("register_script_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        Install();
    }
    // The release comes before the fixture goes away, because the installed callbacks hold its
    // `this`. It also ends a script that a test left running, which closes the file before the
    // folder is deleted.
    void TearDown() override {
        ScriptRelease();
        std::filesystem::remove_all(folder_);
    }

    // Binary mode keeps carriage returns, line feeds and NUL bytes as given. The stream is a
    // temporary, so it is flushed and closed at the end of its statement: the caller can open the
    // file at once, and no descriptor of it disturbs a later count.
    std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    // Also called in the middle of a script by the kInstall cases, where installing again has to
    // leave the interpreter idle.
    void Install() {
        ScriptInstall(
            [this](char letter, std::int32_t count, std::uint32_t device, std::uint32_t address,
                   std::uint32_t data) {
                // Recorded before the result is chosen, so a failing command shows up in `calls_`
                // too.
                calls_.push_back({letter, count, device, address, data});
                return letter == 'x' ? kFailingResult : 0;
            },
            [this](std::string_view text) { output_ += text; });
    }

    // Runs the script to its end; returns the count of ticks before the interpreter fell idle.
    int RunToEnd() {
        int ticks = 0;
        // The tick that meets the end of the file or a failing command still returns
        // kScriptStepGoOn and is counted; the one after it reports idle and is not. A file of two
        // short lines therefore takes 3 ticks, and an empty file 1.
        while (ScriptStep() == kScriptStepGoOn) {
            // Keeps an interpreter that never falls idle from hanging the test. The 100001
            // returned then matches no expected count.
            if (++ticks > 100000) break;
        }
        return ticks;
    }

    std::filesystem::path folder_;
    std::vector<Call> calls_;
    std::string output_;
};

// ---- One line ----

struct LineCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // A std::string rather than a C string, because some cases carry NUL bytes that must reach
    // ScriptLine.
    std::string line;
    std::string output;
    std::vector<Call> calls;
    std::int32_t result = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// The `s` suffix on literals with a NUL keeps their full length; a plain literal would be cut at
// the first NUL when converted to std::string.
std::vector<LineCase> LineCases() {
    using namespace std::string_literals;
    // A number takes at most four characters, its 0x prefix included: in "w 0x1 0x123 7" the
    // second number is 0x12, the leftover 3 becomes the third, and the 7 is not used. Reading
    // stops at the first thing that is no number, and a command with fewer than two numbers is
    // dropped silently with result 0. An empty line prints a line feed, while a line that begins
    // with NUL prints nothing.
    return {
        {"Empty", "", "\n", {}},
        {"Comment", "; set bank 2", "; set bank 2\n", {}},
        {"CommentHoldingACommand", ";w 1 2 3", ";w 1 2 3\n", {}},
        {"TrailingCommentIgnored", "w 1 3c 10 ; set level", "", {{'w', 3, 1, 0x3c, 0x10}}},
        {"Read", "r 1 30", "", {{'r', 2, 1, 0x30, 0}}},
        // The count goes to the executor, which decides.
        {"ReadWithThreeNumbers", "r 1 30 40", "", {{'r', 3, 1, 0x30, 0x40}}},
        {"UpperCaseLetter", "W 1 30 00", "", {{'W', 3, 1, 0x30, 0}}},
        {"OneNumberSkipped", "w 1", "", {}},
        {"BlanksSkipped", "     ", "", {}},
        {"LeadingSpaceIsTheLetter", " w 1 30 00", "", {}},
        {"FiveDigitsSplit", "w 1 12345", "", {{'w', 3, 1, 0x1234, 5}}},
        {"PrefixCountsTowardsFour", "w 0x1 0x123 7", "", {{'w', 3, 1, 0x12, 3}}},
        {"TabsSeparate", "w\t3\t10\t1234", "", {{'w', 3, 3, 0x10, 0x1234}}},
        {"NoBlankAfterLetter", "w1 2", "", {{'w', 2, 1, 2, 0}}},
        {"StopsAtNonNumber", "w 1 zz 3", "", {}},
        {"UpperCaseHex", "w 4 AB FFFF", "", {{'w', 3, 4, 0xab, 0xffff}}},
        {"NulEndsTheText", "w 1 2\0 3"s, "", {{'w', 2, 1, 2, 0}}},
        {"NulFirstSkipped", "\0w 1 2"s, "", {}},
        {"NulEndsTheComment", "; a\0b"s, "; a\n", {}},
        {"FailingCommandEndsScript", "x 1 2", "", {{'x', 2, 1, 2, 0}}, kFailingResult},
        {"Comment254KeepsLineFeed", ";" + Repeat('c', 253), ";" + Repeat('c', 253) + "\n", {}},
        // Formatted into 256 bytes, the text and its line feed do not fit: the feed is lost.
        {"Comment255LosesLineFeed", ";" + Repeat('c', 254), ";" + Repeat('c', 254), {}},
        {"LongerTextCut", ";" + Repeat('c', 400), ";" + Repeat('c', 254), {}},
    };
}

class Lines : public Interpreter, public ::testing::WithParamInterface<LineCase> {};

// Both recordings are checked for each case, so a comment that also reached the executor, or a
// command that also printed, would fail.
TEST_P(Lines, PrintOrExecute) {
    const LineCase& c = GetParam();
    EXPECT_EQ(ScriptLine(c.line), c.result);
    EXPECT_EQ(output_, c.output);
    EXPECT_EQ(calls_, c.calls);
}

INSTANTIATE_TEST_SUITE_P(All, Lines, ::testing::ValuesIn(LineCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Whole files ----

struct FileCase {
    // Serves as the name of the script file as well as of the test.
    const char* name;
    std::string bytes;
    std::string output;
    ScriptEnd end;
    std::uint64_t lines;  // line number reached
    int ticks;            // ticks before the interpreter fell idle
    // Just the number of calls; their contents are covered by the line cases.
    std::size_t calls = 0;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FileCase> FileCases() {
    using namespace std::string_literals;
    // Fills one piece exactly. Its text also leaves no room for the line feed when printed, which
    // is why ";z" follows it directly in the expected outputs.
    const std::string c255 = ";" + Repeat('c', 254);
    // Each piece of a long line costs a tick, but the line number grows once per line. 600
    // characters are cut into 255 + 255 + 90: three ticks and one for the end make 4, and only the
    // last piece keeps its line feed. 100000 characters make 392 full pieces and one of 40, so 393
    // + 1 = 394 ticks.
    return {
        {"EmptyFile", "", "", ScriptEnd::kEndOfFile, 0, 1},
        {"CrLfEndsLines", ";a\r\n;b\r\n", ";a\n;b\n", ScriptEnd::kEndOfFile, 2, 3},
        {"LoneCrKept", ";a\rb\n", ";a\rb\n", ScriptEnd::kEndOfFile, 1, 2},
        {"CrAtEndOfFileKept", ";a\r", ";a\r\n", ScriptEnd::kEndOfFile, 1, 2},
        {"NoFinalLineFeed", ";a\n;b", ";a\n;b\n", ScriptEnd::kEndOfFile, 2, 3},
        {"EmptyLinesEchoed", "\n\n", "\n\n", ScriptEnd::kEndOfFile, 2, 3},
        {"NulBytes", ";a\0b\n\0\0\n;c\n"s, ";a\n;c\n", ScriptEnd::kEndOfFile, 3, 4},
        {"CommandsAndComments", ";a\nw 1 2 3\n\nr 1 2\n", ";a\n\n", ScriptEnd::kEndOfFile, 4, 5, 2},
        // A line of exactly 255 characters is one line: its line feed does not make another.
        {"Line255", c255 + "\n;z\n", c255 + ";z\n", ScriptEnd::kEndOfFile, 2, 3},
        {"Line255CrLf", c255 + "\r\n;z\r\n", c255 + ";z\n", ScriptEnd::kEndOfFile, 2, 3},
        {"Line255AtEndOfFile", c255, c255, ScriptEnd::kEndOfFile, 1, 2},
        // Pieces of 255: the second begins with the lone carriage return, so it is no comment.
        {"CrAfterFullPiece", c255 + "\r;\n;z\n", c255 + ";z\n", ScriptEnd::kEndOfFile, 2, 4},
        {"LongLineInPieces", Repeat(';', 600) + "\n", Repeat(';', 600) + "\n",
         ScriptEnd::kEndOfFile, 1, 4},
        {"VeryLongLine", Repeat(';', 100000), Repeat(';', 100000) + "\n", ScriptEnd::kEndOfFile, 1,
         394},
        {"FailingCommandEndsScript", ";a\nx 1 2\n;never\nw 1 2 3\n", ";a\n",
         ScriptEnd::kCommandFailed, 2, 2, 1},
    };
}

class Files : public Interpreter, public ::testing::WithParamInterface<FileCase> {};

TEST_P(Files, RunLineByLine) {
    const FileCase& c = GetParam();
    const auto path = WriteFile(c.name, c.bytes);
    // Taken after the file is written and before the script opens, so any difference at the end
    // comes from the interpreter.
    const int descriptors = OpenDescriptors();
    ASSERT_EQ(ScriptOpen(path), kScriptOpened);
    EXPECT_EQ(RunToEnd(), c.ticks);
    EXPECT_EQ(output_, c.output);
    EXPECT_EQ(calls_.size(), c.calls);
    EXPECT_EQ(ScriptLastEnd(), c.end);
    EXPECT_EQ(ScriptLineNumber(), c.lines);
    EXPECT_EQ(ScriptState(), kScriptIdle);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the script file is still open";
    // Stepping an interpreter that has already fallen idle must be harmless and report idle again.
    EXPECT_EQ(ScriptStep(), kScriptStepIdle);
}

INSTANTIATE_TEST_SUITE_P(All, Files, ::testing::ValuesIn(FileCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Calls in every state ----

enum class Op { kOpen, kStep, kAbandon, kInstall, kRelease };

// One transition: the test brings the interpreter to `from`, performs `op`, then compares the
// result and the state reached.
struct StateCase {
    const char* name;
    std::int32_t from;
    Op op;
    std::int32_t result;  // of ScriptOpen and ScriptStep; 0 for the others
    std::int32_t to;
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// In the finishing state the script has ended but its file is still open, and the next step closes
// it and reports idle. Until then a new script is refused as busy, just as while running.
// Abandoning, installing and releasing lead straight to idle.
constexpr StateCase kStateCases[] = {
    {"IdleOpen", kScriptIdle, Op::kOpen, kScriptOpened, kScriptRunning},
    {"IdleStep", kScriptIdle, Op::kStep, kScriptStepIdle, kScriptIdle},
    {"IdleAbandon", kScriptIdle, Op::kAbandon, 0, kScriptIdle},
    {"RunningOpenRefused", kScriptRunning, Op::kOpen, kScriptBusy, kScriptRunning},
    {"RunningStep", kScriptRunning, Op::kStep, kScriptStepGoOn, kScriptRunning},
    {"RunningAbandon", kScriptRunning, Op::kAbandon, 0, kScriptIdle},
    {"RunningInstall", kScriptRunning, Op::kInstall, 0, kScriptIdle},
    {"RunningRelease", kScriptRunning, Op::kRelease, 0, kScriptIdle},
    {"FinishingOpenRefused", kScriptFinishing, Op::kOpen, kScriptBusy, kScriptFinishing},
    {"FinishingStep", kScriptFinishing, Op::kStep, kScriptStepIdle, kScriptIdle},
    {"FinishingAbandon", kScriptFinishing, Op::kAbandon, 0, kScriptIdle},
    {"FinishingInstall", kScriptFinishing, Op::kInstall, 0, kScriptIdle},
};

class States : public Interpreter, public ::testing::WithParamInterface<StateCase> {};

TEST_P(States, CallGivesResultAndState) {
    const StateCase& c = GetParam();
    // Three lines, so that after the preparing step and one more step under test a line is still
    // left and the state stays running.
    const auto running = WriteFile("running", ";a\n;b\n;c\n");
    // The first command fails, so a single step is enough to reach the finishing state.
    const auto failing = WriteFile("failing", "x 1 2\n;never\n");
    const auto other = WriteFile("other", ";other\n");
    const int descriptors = OpenDescriptors();
    if (c.from != kScriptIdle) {
        ASSERT_EQ(ScriptOpen(c.from == kScriptRunning ? running : failing), kScriptOpened);
        ASSERT_EQ(ScriptStep(), kScriptStepGoOn);
        // Stops here if the preparation missed the wanted state; the checks below would otherwise
        // test a different transition.
        ASSERT_EQ(ScriptState(), c.from);
    }
    std::int32_t result = 0;
    switch (c.op) {
        case Op::kOpen:
            result = ScriptOpen(other);
            break;
        case Op::kStep:
            result = ScriptStep();
            break;
        case Op::kAbandon:
            ScriptAbandon();
            break;
        case Op::kInstall:
            Install();
            break;
        case Op::kRelease:
            ScriptRelease();
            break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ScriptState(), c.to);
    // A file is open exactly while a script runs or finishes.
    EXPECT_EQ(OpenDescriptors(), descriptors + (c.to == kScriptIdle ? 0 : 1));
    // Clearing drops the ";a" printed by the preparing step. What follows must be exactly the rest
    // of the running script, with nothing from the refused one.
    if (c.from == kScriptRunning && c.op == Op::kOpen) {
        output_.clear();  // the refused script left the running one alone: it goes on where it was
        RunToEnd();
        EXPECT_EQ(output_, ";b\n;c\n");
    }
}

INSTANTIATE_TEST_SUITE_P(All, States, ::testing::ValuesIn(kStateCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Abandoning takes effect at once: the next step already reports idle, and the second line is
// never printed.
TEST_F(Interpreter, AbandonedScriptReportsIt) {
    ASSERT_EQ(ScriptOpen(WriteFile("abandoned", ";a\n;b\n")), kScriptOpened);
    ScriptStep();
    ScriptAbandon();
    EXPECT_EQ(ScriptLastEnd(), ScriptEnd::kAbandoned);
    EXPECT_EQ(ScriptStep(), kScriptStepIdle);
    EXPECT_EQ(output_, ";a\n");
}

TEST_F(Interpreter, UnopenableScriptDoesNotStart) {
    EXPECT_EQ(ScriptOpen(folder_ / "no-such-script.txt"), kScriptOpenFailed);
    EXPECT_EQ(ScriptState(), kScriptIdle);
    // Removes the executor that SetUp installed. The file opened next does exist, so the failure
    // can only come from the missing executor. TearDown then releases a second time, which must be
    // harmless.
    ScriptRelease();
    EXPECT_EQ(ScriptOpen(WriteFile("no_owner", ";a\n")), kScriptOpenFailed)
        << "a script without an executor has nowhere to go";
    EXPECT_EQ(ScriptState(), kScriptIdle);
}

TEST_F(Interpreter, ReadErrorEndsScript) {
    // A directory opens for reading on Linux, but every read fails.
    const int descriptors = OpenDescriptors();
    // Opening succeeds here, so the error first appears in the step that reads.
    ASSERT_EQ(ScriptOpen(folder_), kScriptOpened);
    EXPECT_EQ(RunToEnd(), 1);
    // Ticks and output are the same as for an empty file; only this value tells a failed read from
    // a normal end.
    EXPECT_EQ(ScriptLastEnd(), ScriptEnd::kReadError);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(output_, "");
}

}  // namespace
}  // namespace korvel
