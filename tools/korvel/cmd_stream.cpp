#include <cstdio>

#include "cli.h"

namespace korvel::cli {

int CommandStream(const Options&, const Args&) {
    std::fprintf(stderr, "korvel: this command is not available yet\n");
    return kExitUsage;
}

int CommandGrab(const Options&, const Args&) {
    std::fprintf(stderr, "korvel: this command is not available yet\n");
    return kExitUsage;
}

}  // namespace korvel::cli
