// Shared pieces of the korvel command-line tool: argument checks, sensor sizes, camera start-up
// and the end of a run. The tool uses the library's exports only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usb/usb_probe.h"

namespace korvel::cli {

// Exit codes: 0 done, 1 the camera, a camera call or an output failed, 2 the command line was
// wrong. A command stopped by SIGINT (Ctrl-C) or SIGTERM ends by that signal, whatever it
// returned, once it has kept what was complete (the shell's status 130 or 143): see EndRun.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// SIGINT and SIGTERM end a command's loop instead of the process while the scope lives, so
// that the command can keep what it completed and remove what it began. A signal the process
// was started ignoring (a background job) stays ignored.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};
// The signal that interrupted the command, 0 if none came.
int InterruptSignal();
// The end of every run: after an interrupt the process ends by that very signal (so that a
// calling shell sees it, and a script's loop stops, as if the command had not caught it);
// otherwise `exit_code`.
int EndRun(int exit_code);

// `text` fit for a terminal: control bytes (C0, DEL, C1) and bytes that are not UTF-8 as \xNN,
// a backslash as \\, so a file's bytes echoed in a message cannot drive the terminal.
std::string Printable(const std::string& text);

struct Options {
    std::string simulate;  // KORVEL_SIMULATE for this run: "1" or a scenario; empty: as set
    std::string device;    // KORVEL_DEVICE for this run: BUS-PORT; empty: as set
    int wait_ms = 5000;    // how long to wait for the camera to appear
};

using Args = std::vector<std::string>;

// A whole hexadecimal number (optional 0x prefix) that fits in max; nothing else.
std::optional<uint32_t> ParseHex(const std::string& text, uint32_t max = 0xFFFFFFFFu);
// Why `text` is no hexadecimal number up to max: "not a hexadecimal number" or "above <max>".
std::string HexProblem(const std::string& text, uint32_t max);
// A whole decimal number, optionally negative, within [min, max].
std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max);

// A size code from "0".."3", a name ("1080p", "XGA", any case) or "WxH".
std::optional<int32_t> ParseSize(const std::string& text);
// "0 QXGA 2048x1536, 1 XGA 1024x768, ..." for help texts and messages.
std::string SizeList();

// Prints "korvel: <message>" and a hint to the help; returns kExitUsage.
int UsageError(const std::string& message);

// True when this run uses the simulated camera (KORVEL_SIMULATE set and not "0").
bool Simulated();
// Sets KORVEL_SIMULATE and KORVEL_DEVICE from the options, before the library starts.
void ApplyEnvironment(const Options& options);

// Starts the library and waits for the camera. Prints why and returns false when none came;
// the library is then already ended again. Without the simulated camera, a machine with no USB
// device of the camera's IDs at all (or none at KORVEL_DEVICE) is reported at once.
bool StartCamera(const Options& options);
// Ends the library.
void StopCamera();

// Result words of the library's calls, for messages.
std::string ResultText(int32_t result);

// Flushes standard output; on a write error (a full disk, a closed pipe) reports it and turns
// an exit code of 0 into kExitFailure.
int FinishOutput(int exit_code);

// USB devices with the camera's IDs, for `list` and for the start-up check (cmd_list.cpp), as
// the library's own device listing sees them.
using UsbCamera = usb::ProbedDevice;
// The devices present, in the library's order; false (and why in *error) when USB cannot be
// read at all. Without `probe` nothing is opened (may_open and identifies stay unknown).
bool ListUsbCameras(std::vector<UsbCamera>* cameras, std::string* error, bool probe = true);
// The udev rule that lets the logged-in user open the camera.
extern const char kUdevRule[];

// Commands. Each gets the words after its name and returns the exit code.
int CommandInfo(const Options& options, const Args& args);
int CommandList(const Options& options);
int CommandRead(const Options& options, const Args& args);
int CommandWrite(const Options& options, const Args& args);
int CommandI2CRead(const Options& options, const Args& args);
int CommandI2CWrite(const Options& options, const Args& args);
int CommandEepromRead(const Options& options, const Args& args);
int CommandEepromWrite(const Options& options, const Args& args);
// Camera settings (cmd_settings.cpp).
std::string SettingsHelp();
// Prints every setting as `get` does, from a started camera; kExitFailure if one read failed.
int PrintSettings();
int CommandGet(const Options& options, const Args& args);
int CommandSet(const Options& options, const Args& args, bool verify);
int CommandLoad(const Options& options, const std::string& path, bool verify);
int CommandApply(const Options& options, const std::string& path, bool verify);
int CommandAwbOnce(const Options& options, const Args& args);
int CommandSave(const Options& options, const Args& args);
// Streaming (cmd_stream.cpp).
struct StreamRequest {
    int32_t size_code = 3;  // 1920x1080
    int64_t seconds = 0;    // 0: until --count or an interrupt
    int64_t count = 0;      // frames; 0: until --seconds or an interrupt
};
int CommandStream(const Options& options, const StreamRequest& request);
struct GrabRequest {
    int32_t size_code = 3;
    int64_t count = 1;
    std::string file;    // "-": standard output
    std::string format;  // png, jpeg, tiff, yuv; empty: by the file's extension
};
int CommandGrab(const Options& options, const GrabRequest& request);
// Register scripts (cmd_script.cpp).
int CommandScript(const Options& options, const Args& args);
// record (cmd_record.cpp).
struct RecordRequest {
    int32_t size_code = 3;
    int64_t seconds = 0;  // 1 to 86400
    std::string file;     // empty: named by the time
};
int CommandRecord(const Options& options, const RecordRequest& request);

}  // namespace korvel::cli
