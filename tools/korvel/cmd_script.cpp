// script: runs a register script against the camera with the same interpreter the device
// control panel drives, printing its output to standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli.h"
#include "commands.h"
#include "register_script/register_script.h"

namespace korvel::cli {

int CommandScript(const Options& options, const Args& args) {
    if (args.size() != 1) return UsageError("script takes one FILE");
    const std::string& path = args[0];
    ScriptInstall(ExecuteRegisterCommand,
                  [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
    // The file first: a wrong name should not wait for a camera.
    if (ScriptOpen(path) != kScriptOpened) {
        const int error = errno;
        ScriptRelease();
        std::fprintf(stderr, "korvel: cannot open the script '%s': %s\n", path.c_str(),
                     std::strerror(error));
        return kExitFailure;
    }
    if (!StartCamera(options)) {
        ScriptRelease();
        return kExitFailure;
    }
    // No timer here: nothing else shares this thread, so the lines run back to back.
    while (ScriptStep() == kScriptStepGoOn) {
    }
    const ScriptEnd end = ScriptLastEnd();
    const auto line = static_cast<unsigned long long>(ScriptLineNumber());
    ScriptRelease();
    StopCamera();
    std::fflush(stdout);
    switch (end) {
        case ScriptEnd::kEndOfFile:
            return kExitOk;
        case ScriptEnd::kCommandFailed:
            std::fprintf(stderr, "korvel: the script stopped at line %llu of '%s'\n", line,
                         path.c_str());
            return kExitFailure;
        default:
            std::fprintf(stderr, "korvel: reading the script '%s' failed after line %llu\n",
                         path.c_str(), line);
            return kExitFailure;
    }
}

void AddScriptCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    AddWordsCommand(
        app, commands, options, "script",
        "Run a register script as the device control panel does, its output on standard "
        "output. Lines: 'w DEV ADDR DATA' writes, 'r DEV ADDR' reads (hexadecimal), ';' starts "
        "a comment line. The script format reads at most four characters per number and stops "
        "at the first text that is no number: a longer digit run is split into two numbers, "
        "text after the numbers is a comment, and a line with fewer than two numbers is "
        "skipped. korvel keeps those rules so that a script runs here as in the viewer. A "
        "failing command stops the script (exit 1, with its line number).",
        "FILE", CommandScript);
}

}  // namespace korvel::cli
