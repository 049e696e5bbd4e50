#include <cstdio>

#include "cli.h"

namespace korvel::cli {

int CommandGet(const Options&, const Args&) {
    std::fprintf(stderr, "korvel: this command is not available yet\n");
    return kExitUsage;
}

int CommandSet(const Options&, const Args&) {
    std::fprintf(stderr, "korvel: this command is not available yet\n");
    return kExitUsage;
}

int CommandAwbOnce(const Options&, const Args&) {
    std::fprintf(stderr, "korvel: this command is not available yet\n");
    return kExitUsage;
}

int CommandSave(const Options&, const Args&) {
    std::fprintf(stderr, "korvel: this command is not available yet\n");
    return kExitUsage;
}

}  // namespace korvel::cli
