// Shared pieces of the korvel command-line tool: argument parsing and camera start-up.
// The tool uses the library's exports only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::cli {

// Exit codes: 0 done, 1 the camera or a camera call failed, 2 the command line was wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    bool simulate = false;
    int wait_ms = 5000;  // how long to wait for the camera to appear
};

using Args = std::vector<std::string>;

// A whole hexadecimal number (optional 0x prefix) that fits in max; nothing else.
std::optional<uint32_t> ParseHex(const std::string& text, uint32_t max = 0xFFFFFFFFu);
// A whole decimal number, optionally negative, within [min, max].
std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max);

// Prints "korvel: <message>" and the usage line of the command; returns kExitUsage.
int UsageError(const std::string& message);

// Starts the library and waits for the camera. Prints why and returns false when none came;
// the library is then already ended again.
bool StartCamera(const Options& options);
// Ends the library.
void StopCamera();

// Result words of the library's calls, for messages.
std::string ResultText(int32_t result);

// Commands. Each gets the words after its name and returns the exit code.
int CommandInfo(const Options& options, const Args& args);
int CommandRead(const Options& options, const Args& args);
int CommandWrite(const Options& options, const Args& args);
int CommandI2CRead(const Options& options, const Args& args);
int CommandI2CWrite(const Options& options, const Args& args);
int CommandEepromRead(const Options& options, const Args& args);
int CommandEepromWrite(const Options& options, const Args& args);
// Camera settings (cmd_settings.cpp).
int CommandGet(const Options& options, const Args& args);
int CommandSet(const Options& options, const Args& args);
int CommandAwbOnce(const Options& options, const Args& args);
int CommandSave(const Options& options, const Args& args);
// Streaming (cmd_stream.cpp).
int CommandStream(const Options& options, const Args& args);
int CommandGrab(const Options& options, const Args& args);
// Register scripts (cmd_script.cpp).
int CommandScript(const Options& options, const Args& args);

}  // namespace korvel::cli
