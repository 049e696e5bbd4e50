// korvel: the ZQ880 camera from the command line, over the library's exports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "korvel_api.h"
#include "korvel_version.h"

namespace korvel::cli {
int CommandRecord(const Options& options, const Args& args);  // cmd_record.cpp
namespace {

struct Command {
    const char* name;
    const char* usage;
    int (*run)(const Options&, const Args&);
};

// One line per command; later commands join the table.
constexpr Command kCommands[] = {
    {"info", "info", CommandInfo},
    {"read", "read DEV ADDR [LEN]", CommandRead},
    {"write", "write DEV ADDR BYTE...", CommandWrite},
    {"i2c-read", "i2c-read SLAVE [LEN]", CommandI2CRead},
    {"i2c-write", "i2c-write SLAVE BYTE...", CommandI2CWrite},
    {"eeprom-read", "eeprom-read 1|2 ADDR [LEN]", CommandEepromRead},
    {"eeprom-write", "eeprom-write 1|2 ADDR BYTE...", CommandEepromWrite},
    {"get", "get [NAME...]", CommandGet},
    {"set", "set NAME VALUE...", CommandSet},
    {"awb-once", "awb-once", CommandAwbOnce},
    {"save", "save", CommandSave},
    {"stream", "stream [--size CODE] [--seconds N]", CommandStream},
    {"grab", "grab --size CODE FILE.yuv", CommandGrab},
    {"record", "record --size CODE --seconds N [FILE.avi]", CommandRecord},
    {"script", "script FILE", CommandScript},
};

void PrintHelp(FILE* out) {
    std::fprintf(out,
                 "usage: korvel [--simulate[=SCENARIO]] [--wait MS] COMMAND [ARGS]\n"
                 "       korvel --version | --help\n"
                 "Devices, registers, addresses, lengths and bytes are hexadecimal;\n"
                 "setting values, --size, --seconds and --wait are decimal.\n"
                 "--simulate uses the built-in simulated camera (as KORVEL_SIMULATE=1 does);\n"
                 "--simulate=SCENARIO plays a scenario on it (as KORVEL_SIMULATE=SCENARIO does).\n"
                 "commands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  korvel %s\n", c.usage);
}

}  // namespace
}  // namespace korvel::cli

int main(int argc, char** argv) {
    using namespace korvel::cli;
    Options options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string flag = argv[i];
        if (flag == "--simulate") {
            options.simulate = true;
        } else if (flag.rfind("--simulate=", 0) == 0) {
            // The scenario is the library's to check: Korvel_Init reports a faulty one.
            const std::string scenario = flag.substr(std::strlen("--simulate="));
            if (scenario.empty() || scenario == "0") {
                return UsageError("--simulate= takes a scenario or a scenario file");
            }
            setenv("KORVEL_SIMULATE", scenario.c_str(), 1);
            options.simulate = false;
        } else if (flag == "--wait" && i + 1 < argc) {
            const auto ms = ParseDecimal(argv[++i], 0, 600000);
            if (!ms) return UsageError("--wait takes milliseconds, 0 to 600000");
            options.wait_ms = static_cast<int>(*ms);
        } else if (flag == "--version") {
            // The tool's own version, and the one of the library it actually loaded.
            uint32_t library = 0;
            Korvel_GetVersion(0, &library);
            std::printf("korvel %s\nKorvel_API %u.%u.%u\n", KORVEL_VERSION_STRING, library >> 16,
                        (library >> 8) & 0xFFu, library & 0xFFu);
            return kExitOk;
        } else if (flag == "--help") {
            PrintHelp(stdout);
            return kExitOk;
        } else {
            return UsageError("unknown option '" + flag + "'");
        }
    }
    if (i >= argc) {
        PrintHelp(stderr);
        return kExitUsage;
    }
    const std::string name = argv[i];
    if (name == "help") {
        PrintHelp(stdout);
        return kExitOk;
    }
    const Args args(argv + i + 1, argv + argc);
    for (const Command& c : kCommands) {
        if (name == c.name) return c.run(options, args);
    }
    return UsageError("unknown command '" + name + "'");
}
