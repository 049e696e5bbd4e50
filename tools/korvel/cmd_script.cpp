// script: runs a register script against the camera with the same interpreter the device
// control panel drives, printing its output to standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli.h"
#include "register_script/register_script.h"

namespace korvel::cli {

int CommandScript(const Options& options, const Args& args) {
    if (args.size() != 1) return UsageError("script takes one FILE");
    const std::string& path = args[0];
    ScriptInstall(ExecuteRegisterCommand, [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    });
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

}  // namespace korvel::cli
