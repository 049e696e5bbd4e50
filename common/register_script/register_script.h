// The register script interpreter: runs a text file of register commands one line per
// ScriptStep, and reports every command, comment and error as a text of output.
//
// A script line "w DEV ADDR DATA" writes a camera register, "r DEV ADDR" reads one (numbers in
// hexadecimal, at most four characters each); a line that starts with ";" is a comment and is
// copied to the output, as is an empty line. The report of a read is itself a write command, so
// the output of a script of reads, saved as a script, writes the same values back.
//
// The interpreter reaches its owner only through two installed operations: the executor, which
// runs one parsed command (the owner installs ExecuteRegisterCommand, which calls the camera),
// and the printer, which appends one output text (to the device control panel's output box, or
// to standard output in the korvel tool). So the parser depends on no dialog and no camera.
//
// Threads: one interpreter for the process, owned by the thread that runs scripts (the viewer's
// user-interface thread from its script timer, or the korvel tool's main thread). Nothing here
// locks; no other thread may call in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace korvel {

// Interpreter states. A script file is open exactly while the state is running or finishing.
inline constexpr std::int32_t kScriptIdle = 0;
inline constexpr std::int32_t kScriptRunning = 1;
inline constexpr std::int32_t kScriptFinishing = 2;  // ended; the next step closes the file

// ScriptOpen results.
inline constexpr std::int32_t kScriptOpened = 0;
inline constexpr std::int32_t kScriptBusy = -1;       // a script is running or finishing
inline constexpr std::int32_t kScriptOpenFailed = 1;  // no such file, or no executor installed

// ScriptStep results: go on calling, or stop the script timer.
inline constexpr std::int32_t kScriptStepGoOn = 0;
inline constexpr std::int32_t kScriptStepIdle = -1;

// A script line is at most this long; a longer line is taken in pieces of this many characters,
// each run as a line of its own.
inline constexpr std::size_t kScriptLineMax = 255;
// Each output text is formatted into a 256-byte buffer: a longer text is cut to this length (a
// 255-character comment so loses its line feed).
inline constexpr std::size_t kScriptOutputMax = 255;

// How the last script ended.
enum class ScriptEnd : std::int32_t {
    kNone,           // none has ended yet since the last ScriptOpen
    kEndOfFile,      // every line ran
    kCommandFailed,  // a command failed; its error was printed and the rest of the file skipped
    kReadError,      // reading the file failed; the rest of the file was skipped
    kAbandoned,      // its owner abandoned it
};

// Runs one parsed command: the letter, the count of numbers read (2 or 3), device number,
// register address and, for a count of 3, data. 0 goes on; anything else ends the script.
using ScriptExecutor =
    std::function<std::int32_t(char letter, std::int32_t count, std::uint32_t device,
                               std::uint32_t address, std::uint32_t data)>;
// Appends one output text (at most kScriptOutputMax bytes, any byte values; lines end in a bare
// line feed).
using ScriptPrinter = std::function<void(std::string_view text)>;

// Installs the owner's two operations. Any script still open is abandoned first, so an owner
// that opens always starts from the idle state with no file left open.
void ScriptInstall(ScriptExecutor executor, ScriptPrinter printer);

// Abandons a running or finishing script: closes its file, state idle. The operations stay
// installed. Does nothing while idle.
void ScriptAbandon();
// For an owner that goes away: abandons any script and drops the operations, so nothing can
// reach the owner afterwards.
void ScriptRelease();

// Opens a script and sets the state to running: kScriptOpened; kScriptBusy while a script runs
// or finishes (nothing changes); kScriptOpenFailed, still idle, when the file cannot be opened
// or no executor is installed.
std::int32_t ScriptOpen(const std::filesystem::path& path);

// One tick: while running, reads the next line and runs it with ScriptLine (the end of the file,
// a read error or a failing command make the state finishing); while finishing, closes the file
// and makes the state idle. kScriptStepGoOn, or kScriptStepIdle when the interpreter is idle
// (after the closing tick too): the owner then stops calling.
std::int32_t ScriptStep();

// Runs one line, given without its line feed (only its first kScriptLineMax characters count;
// a NUL byte ends its text). Empty lines and comments are printed; other lines are parsed as
// "%c %4x %4x %4x" and, with two or three numbers read, given to the executor. 0 goes on;
// non-zero (the executor's result) ends the script.
std::int32_t ScriptLine(std::string_view line);

// Formats a text into a 256-byte buffer (cut to kScriptOutputMax) and gives it to the printer.
void AppendOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs a register command on the camera through the library's register exports (device 3 has
// two-byte registers, passed low byte first; the others one-byte registers) and prints its
// report or its error. The executor owners install. 0 success; 1 for a command that is not
// valid; the library's result when the camera call failed.
std::int32_t ExecuteRegisterCommand(char letter, std::int32_t count, std::uint32_t device,
                                    std::uint32_t address, std::uint32_t data);

// State of the interpreter, for owners and tests.
std::int32_t ScriptState();
ScriptEnd ScriptLastEnd();
// The line of the file the last piece came from, counted from 1 (0 before the first).
std::uint64_t ScriptLineNumber();

}  // namespace korvel
