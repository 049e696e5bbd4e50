// Register scripts run end to end on the simulated camera: the interpreter with
// ExecuteRegisterCommand installed, as the device control panel installs it. Checks the output
// byte for byte and every register request the camera received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvel_api.h"
#include "register_script/register_script.h"
#include "sim_fixture.h"

namespace korvel {
namespace {

// The two bRequest values that Requests() picks out of the bus log; any other control transfer
// recorded there is ignored.
constexpr std::uint8_t kRegisterRead = 24;
constexpr std::uint8_t kRegisterWrite = 25;

// A register request as the camera saw it; `data` is the data stage either way.
struct Request {
    std::uint8_t code;
    std::uint16_t device, address;
    std::vector<std::uint8_t> data;
    // Defaults to true so that table rows for successful transfers can leave it out; the two rows
    // with a failing transfer give false as the fifth value.
    bool ok = true;
    // Compares every field, so a request with the right data but a different outcome or data
    // length still counts as a mismatch.
    bool operator==(const Request&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. std::hex stays set
// on the stream, so the data bytes print in hexadecimal as well as the address; the device,
// written earlier, does not.
void PrintTo(const Request& r, std::ostream* os) {
    *os << (r.code == kRegisterRead ? "read" : "write") << " dev " << r.device << " addr 0x"
        << std::hex << r.address << " data";
    for (auto b : r.data) *os << " " << static_cast<int>(b);
    if (!r.ok) *os << " (failed)";
}

// A register and its value; device 3's registers are two bytes wide, the others one byte.
struct Register {
    std::uint32_t device, address, value;
};

// Has to agree with RegisterWidth in register_command.cpp, which is local to that file: the
// helpers below call the library directly and pass the width themselves.
std::uint32_t Width(std::uint32_t device) {
    return device == 3 ? 2 : 1;
}

// Goes past the interpreter, so nothing is added to the script output. Returns void because
// ASSERT_EQ requires it. 0x1234 is laid out as 34 12; a one-byte register takes only the 34.
void SetRegister(const Register& r) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(r.value),
                                   static_cast<std::uint8_t>(r.value >> 8)};
    ASSERT_EQ(Korvel_DeviceWrite(r.device, r.address, Width(r.device), bytes), 0);
}

std::uint32_t GetRegister(std::uint32_t device, std::uint32_t address) {
    // Zeroed so that the untouched second byte of a one-byte register adds nothing to the result.
    std::uint8_t bytes[2] = {};
    EXPECT_EQ(Korvel_DeviceRead(device, address, Width(device), bytes), 0);
    return bytes[0] | bytes[1] << 8u;
}

class ScriptOnCamera : public korvel::testing::SimulatedCamera {
  protected:
    void SetUp() override {
        SimulatedCamera::SetUp();
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("register_command_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // The printer holds a pointer to this fixture, so it must be dropped before the fixture
        // goes; TearDown does that.
        ScriptInstall(ExecuteRegisterCommand, [this](std::string_view text) { output_ += text; });
    }
    void TearDown() override {
        // Comes first: it closes a script left open by a failed test before its folder is deleted,
        // and drops the printer that points here.
        ScriptRelease();
        std::filesystem::remove_all(folder_);
        SimulatedCamera::TearDown();
    }

    // Runs a script as the panel's timer does and returns its output.
    std::string Run(const std::string& script) {
        const auto path = folder_ / ("script" + std::to_string(++scripts_) + ".txt");
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before ScriptOpen. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << script;
        output_.clear();
        // Forgets the transfers made by SetRegister, so that Requests() reports only what the
        // script caused.
        korvel::testing::Bus().ClearLog();
        EXPECT_EQ(ScriptOpen(path), kScriptOpened);
        // A script of three good lines takes four steps that go on, the last one meeting the end
        // of the file, and a fifth that closes it and returns idle. The limit keeps a script that
        // never ends from hanging the test.
        for (int ticks = 0; ScriptStep() == kScriptStepGoOn && ticks < 10000; ++ticks) {
        }
        return output_;
    }

    // Call this before GetRegister, whose own reads go into the same log.
    static std::vector<Request> Requests() {
        std::vector<Request> requests;
        for (const auto& r : korvel::testing::Bus().Log()) {
            if (r.bRequest == kRegisterRead || r.bRequest == kRegisterWrite) {
                requests.push_back({r.bRequest, r.wValue, r.wIndex, r.data, r.ok});
            }
        }
        return requests;
    }

    std::filesystem::path folder_;
    std::string output_;
    int scripts_ = 0;
};

struct ScriptCase {
    const char* name;
    std::vector<Register> before;  // set in the camera first
    std::string script;
    std::string output;
    ScriptEnd end;
    std::vector<Request> requests;
    std::vector<Register> after;  // the camera's registers afterwards
    // Number of control transfers to fail, counted from the start of the script.
    int failing_transfers = 0;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

// Spelled out again rather than shared with the code under test, so a changed message makes a case
// fail.
const char kCountError[] = "Error: parameter list is not match.\n";
const char kDeviceError[] = "Error: device no is not match.\n";
const char kCommandError[] = "Error: unknown command specified.\n";
const char kCommunicationError[] = "Error: Communication Error\n";

// In the rows that expect an error, the second line is a valid write. Their empty request lists
// show both that the bad command was refused before any transfer and that the rest of the script
// was skipped.
std::vector<ScriptCase> ScriptCases() {
    const auto ok = ScriptEnd::kEndOfFile;
    const auto failed = ScriptEnd::kCommandFailed;
    // Some rows rest on how sscanf splits a line. In "w 4 12345", %4x stops after 1234 and the
    // remaining 5 becomes the data. In " w 1 30 00", %c takes the space and %4x then fails on the
    // w, so the count is 0 and the line is passed over silently. For "w 1 30 1ff" the report shows
    // 01ff although only ff is sent, and register 0x31 keeps 0x77.
    return {
        {"WorkedExample",
         {{1, 0x30, 0x3c}},
         "; set bank 2\nw 4 0 2\nr 1 30\n",
         "; set bank 2\nw 4 00 0002\n; r 1 30\nw 1 30 003c ; output of previous command\n",
         ok,
         {{kRegisterWrite, 4, 0, {2}}, {kRegisterRead, 1, 0x30, {0x3c}}},
         {{4, 0, 2}}},
        {"ReadDevice0Padded",
         {{0, 5, 0x7}},
         "r 0 5\n",
         "; r 0 05\nw 0 05 0007 ; output of previous command\n",
         ok,
         {{kRegisterRead, 0, 5, {7}}},
         {}},
        {"ReadWithThreeNumbers", {}, "r 1 30 40\nw 1 0 1\n", kCountError, failed, {}, {}},
        {"WriteWithTwoNumbers", {}, "w 1 30\nw 1 0 1\n", kCountError, failed, {}, {}},
        {"WriteToDevice5", {}, "w 5 0 1\nw 1 0 1\n", kDeviceError, failed, {}, {}},
        {"ReadFromDevice5", {}, "r 5 0\nw 1 0 1\n", kDeviceError, failed, {}, {}},
        {"UpperCaseWrite", {}, "W 1 30 00\nw 1 0 1\n", kCommandError, failed, {}, {}},
        {"UnknownLetter", {}, "q 1 30\nw 1 0 1\n", kCommandError, failed, {}, {}},
        {"ShortAndBlankLinesSkipped",
         {},
         "w 1\n   \nw 1 31 7\n",
         "w 1 31 0007\n",
         ok,
         {{kRegisterWrite, 1, 0x31, {7}}},
         {{1, 0x31, 7}}},
        {"TwoByteWriteLowByteFirst",
         {},
         "w 3 10 1234\n",
         "w 3 10 1234\n",
         ok,
         {{kRegisterWrite, 3, 0x10, {0x34, 0x12}}},
         {{3, 0x10, 0x1234}}},
        {"TwoByteRead",
         {{3, 0x10, 0xabcd}},
         "r 3 10\n",
         "; r 3 10\nw 3 10 abcd ; output of previous command\n",
         ok,
         {{kRegisterRead, 3, 0x10, {0xcd, 0xab}}},
         {}},
        {"OneByteWriteSendsLowByte",
         {{1, 0x31, 0x77}},
         "w 1 30 1ff\n",
         "w 1 30 01ff\n",
         ok,
         {{kRegisterWrite, 1, 0x30, {0xff}}},
         {{1, 0x30, 0xff}, {1, 0x31, 0x77}}},
        {"LeadingSpaceSkipped", {}, " w 1 30 00\n", "", ok, {}, {}},
        {"FiveDigitsSplit",
         {},
         "w 4 12345\n",
         "w 4 1234 0005\n",
         ok,
         {{kRegisterWrite, 4, 0x1234, {5}}},
         {}},
        {"FailedWriteEndsScript",
         {},
         "w 1 30 5\nw 1 31 6\n",
         kCommunicationError,
         failed,
         {{kRegisterWrite, 1, 0x30, {5}, false}},
         {},
         1},
        {"FailedReadEndsScript",
         {},
         ";a\nr 1 30\nw 1 31 6\n",
         std::string(";a\n") + kCommunicationError,
         failed,
         {{kRegisterRead, 1, 0x30, {}, false}},
         {},
         1},
    };
}

class Scripts : public ScriptOnCamera, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(Scripts, RunOnTheCamera) {
    const ScriptCase& c = GetParam();
    for (const Register& r : c.before) SetRegister(r);
    // Armed after the registers are set, since those writes would otherwise use up the failures.
    korvel::testing::Bus().FailNextControlTransfers(c.failing_transfers);
    EXPECT_EQ(Run(c.script), c.output);
    EXPECT_EQ(ScriptLastEnd(), c.end);
    EXPECT_EQ(Requests(), c.requests);
    for (const Register& r : c.after) {
        EXPECT_EQ(GetRegister(r.device, r.address), r.value)
            << "device " << r.device << " register 0x" << std::hex << r.address;
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, Scripts, ::testing::ValuesIn(ScriptCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ScriptOnCamera, OutputOfReadsWritesTheValuesBack) {
    // Covers both register widths and an address of more than two hexadecimal digits.
    const std::vector<Register> saved = {{1, 0x30, 0x3c}, {3, 0x10, 0x1234}, {4, 0x1ff, 0xa5}};
    for (const Register& r : saved) SetRegister(r);
    const std::string reads = Run("; keep these\nr 1 30\nr 3 10\nr 4 1ff\n");
    ASSERT_EQ(ScriptLastEnd(), ScriptEnd::kEndOfFile);
    // Clears the registers so that the values found later can only come from the second script.
    for (const Register& r : saved) SetRegister({r.device, r.address, 0});

    // The output is itself a script: the "; r" lines are comments, and the text after the third
    // number of each write is never parsed.
    const std::string writes = Run(reads);
    EXPECT_EQ(ScriptLastEnd(), ScriptEnd::kEndOfFile);
    // Copied before the GetRegister calls below add their reads to the log.
    const auto requests = Requests();
    for (const Register& r : saved) EXPECT_EQ(GetRegister(r.device, r.address), r.value);
    EXPECT_EQ(requests, (std::vector<Request>{{kRegisterWrite, 1, 0x30, {0x3c}},
                                              {kRegisterWrite, 3, 0x10, {0x34, 0x12}},
                                              {kRegisterWrite, 4, 0x1ff, {0xa5}}}));
    // The comments come back as they were; each write reports itself.
    EXPECT_EQ(writes,
              "; keep these\n"
              "; r 1 30\n"
              "w 1 30 003c\n"
              "; r 3 10\n"
              "w 3 10 1234\n"
              "; r 4 1ff\n"
              "w 4 1ff 00a5\n");
}

}  // namespace
}  // namespace korvel
