// Halvex, the ZQ880 viewer.
#include <cstdio>
#include <cstring>

#include "korvel_api.h"
#include "korvel_version.h"
#include "shell/viewer_app.h"

namespace {

// Halvex has no options of its own; these two answer before any window or display is needed.
// Every other argument goes to Qt (-platform, -display, ...).
void PrintHelp() {
    std::printf(
        "usage: halvex [--version | --help] [Qt options]\n"
        "Halvex, the viewer of the ZQ880 USB camera: the live picture and the control panel.\n"
        "Settings are read from and written to Korvel_Viewer.dat in the directory it starts in.\n"
        "KORVEL_SIMULATE=1 halvex runs it on the library's simulated camera.\n");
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
    return halvex::RunHalvex(argc, argv);
}
