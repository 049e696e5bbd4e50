// Halvex, the ZQ880 viewer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvel_api.h"
#include "korvel_version.h"
#include "shell/viewer_app.h"

namespace {

// Halvex has no options of its own; these two answer before any window or display is needed.
// Every other argument goes to Qt (-platform, -display, ...).
void PrintHelp() {
    std::printf(
        "usage: halvex [-v | -vv | -vvv] [--version | --help] [Qt options]\n"
        "Halvex, the viewer of the ZQ880 USB camera: the live picture and the control panel.\n"
        "Settings are read from and written to Korvel_Viewer.dat in the directory it starts in.\n"
        "KORVEL_SIMULATE=1 halvex runs it on the library's simulated camera.\n"
        "-v, -vv, -vvv: the camera library's diagnostic log on standard error (KORVEL_DEBUG).\n");
}

// -v, -vv, -vvv (or --verbose, repeated): how many, taken out of the arguments before Qt sees
// them.
int TakeVerbosity(int* argc, char** argv) {
    if (*argc < 1) return 0;
    int verbose = 0;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--verbose") == 0) {
            ++verbose;
        } else if (arg[0] == '-' && arg[1] == 'v' &&
                   std::strspn(arg + 1, "v") == std::strlen(arg + 1)) {
            verbose += static_cast<int>(std::strlen(arg + 1));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    return verbose;
}

// The library reads its diagnostic log level from KORVEL_DEBUG at Korvel_Init; a higher level
// the user set already stays.
void RaiseDebugLevel(int verbose) {
    if (verbose <= 0) return;
    const int wanted = std::min(verbose, 3);
    const char* set = std::getenv("KORVEL_DEBUG");
    if (set != nullptr && std::atoi(set) >= wanted) return;
    setenv("KORVEL_DEBUG", std::to_string(wanted).c_str(), 1);
}

void PrintVersion() {
    uint32_t library = 0;
    Korvel_GetVersion(0, &library);
    std::printf("halvex %s\nKorvel_API %u.%u.%u\n", KORVEL_VERSION_STRING, library >> 16,
                (library >> 8) & 0xFFu, library & 0xFFu);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            PrintVersion();
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return 0;
        }
    }
    RaiseDebugLevel(TakeVerbosity(&argc, argv));
    return korvel::halvex::RunHalvex(argc, argv);
}
