#include <cstdio>

#include "cli.h"

namespace korvel::cli {

int CommandScript(const Options&, const Args&) {
    std::fprintf(stderr, "korvel: this command is not available yet\n");
    return kExitUsage;
}

}  // namespace korvel::cli
