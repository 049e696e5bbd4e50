// korvel: the ZQ880 camera from the command line, over the library's exports. The command line
// is read with CLI11: the global options, the help and the dispatch are here; each command
// family declares its own commands, options and arguments in its own file (commands.h).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "korvel_api.h"
#include "korvel_version.h"

namespace korvel::cli {
namespace {

const char kFooter[] =
    "Exit codes: 0 done, 1 the camera, a camera call or an output failed, 2 wrong command line;\n"
    "Ctrl-C (SIGINT) or SIGTERM: what was complete is kept, and korvel ends by that signal\n"
    "(status 130 or 143).\n"
    "Options may come before or after the command. 'korvel COMMAND --help' describes a command.\n"
    "Environment: KORVEL_SIMULATE (the simulated camera, as --simulate), KORVEL_DEVICE\n"
    "(BUS-PORT of the camera to use, as --device), KORVEL_DEBUG (1 to 3, as -v to -vvv).";

// -v, -vv, -vvv: the library's diagnostic log, which the library reads from KORVEL_DEBUG at
// Korvel_Init. A higher level the user set already stays.
void RaiseDebugLevel(int verbose) {
    if (verbose <= 0) return;
    const int wanted = std::min(verbose, 3);
    const char* set = std::getenv("KORVEL_DEBUG");
    if (set != nullptr && std::atoi(set) >= wanted) return;
    setenv("KORVEL_DEBUG", std::to_string(wanted).c_str(), 1);
}

// The leading run of characters up to one of `stops` (or the end).
std::string_view WordUntil(std::string_view text, std::string_view stops) {
    return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

// CLI11's wording for the few cases where it is unclear to a camera user. Plain string tests,
// no regular expression: the text holds the user's argument, of any length, and a backtracking
// matcher recurses once per character of it.
std::string Reworded(const CLI::ParseError& error, const CLI::App& app) {
    const std::string text = error.what();
    const std::string_view view = text;
    // "OPTION: 1 required TYPE ... missing"
    constexpr std::string_view kRequired = ": 1 required ";
    constexpr std::string_view kMissing = " missing";
    const size_t required = view.find(kRequired);
    if (required != std::string_view::npos && required > 0 &&
        view.substr(0, required).find_first_of(" \t\n") == std::string_view::npos &&
        view.size() >= kMissing.size() && view.substr(view.size() - kMissing.size()) == kMissing) {
        const std::string_view type = WordUntil(view.substr(required + kRequired.size()), ": \n");
        if (!type.empty() &&
            required + kRequired.size() + type.size() <= view.size() - kMissing.size()) {
            return std::string(view.substr(0, required)) + " needs a value (" + std::string(type) +
                   ")";
        }
    }
    // "The following argument was not expected: WORD ..."
    for (const std::string_view lead : {"The following argument was not expected: ",
                                        "The following arguments were not expected: "}) {
        if (view.substr(0, lead.size()) != lead) continue;
        const std::string_view word = WordUntil(view.substr(lead.size()), " \t\n");
        if (app.get_subcommands().empty() && !word.empty() && word[0] != '-') {
            return "unknown command '" + std::string(word) + "'";
        }
    }
    return text;
}

int Run(int argc, char** argv) {
    Options options;
    CLI::App app("korvel: the ZQ880 camera from the command line", "korvel");
    app.footer(kFooter);
    app.require_subcommand(0, 1);
    app.set_help_flag("-h,--help", "Show this help and exit");
    std::string simulate;
    app.add_flag("--simulate", simulate,
                 "Use the built-in simulated camera; --simulate=SCENARIO plays a scenario of "
                 "unplugs, stalls and faults on it (inline or a file, see the README)")
        ->type_name("[=SCENARIO]");
    app.add_option("--wait", options.wait_ms, "How long to wait for the camera, 0 to 600000 ms")
        ->type_name("MS")
        ->check(CLI::Range(0, 600000));
    app.add_option("--device", options.device,
                   "The camera at this bus and port path, as 'korvel list' prints it")
        ->type_name("BUS-PORT");
    int verbose = 0;
    app.add_flag("-v,--verbose", verbose,
                 "The library's diagnostic log on standard error: -v events and counts of "
                 "failures, -vv also each failure and the device probe, -vvv also every "
                 "control transfer and every short frame (as KORVEL_DEBUG=1 to 3)");
    bool version = false;
    app.add_flag("--version", version, "Show the tool's and the library's versions and exit");

    std::vector<Command> commands;
    auto* help = app.add_subcommand("help", "Show the help of korvel or of one command");
    std::string help_topic;
    help->add_option("COMMAND", help_topic, "");

    // Each command family declares its commands, options and arguments in its own file.
    AddInfoCommands(app, options, commands);
    AddListCommands(app, options, commands);
    AddRegisterCommands(app, options, commands);
    AddSettingsCommands(app, options, commands);
    AddApplyCommands(app, options, commands);
    AddSettingsActionCommands(app, options, commands);
    AddStreamCommands(app, options, commands);
    AddRecordCommands(app, options, commands);
    AddScriptCommands(app, options, commands);

    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) sub->fallthrough();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return FinishOutput(kExitOk);
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return FinishOutput(kExitOk);
    } catch (const CLI::ParseError& error) {
        // A command's own --help comes here too, as CallForHelp raised inside it.
        if (error.get_exit_code() == 0) {
            for (const Command& c : commands) {
                if (c.app->parsed()) {
                    std::fputs(c.app->help("korvel").c_str(), stdout);
                    return FinishOutput(kExitOk);
                }
            }
            std::fputs(app.help().c_str(), stdout);
            return FinishOutput(kExitOk);
        }
        return UsageError(Reworded(error, app));
    }

    if (version) {
        // The tool's own version, and the one of the library it actually loaded.
        uint32_t library = 0;
        Korvel_GetVersion(0, &library);
        std::printf("korvel %s\nKorvel_API %u.%u.%u\n", KORVEL_VERSION_STRING, library >> 16,
                    (library >> 8) & 0xFFu, library & 0xFFu);
        return FinishOutput(kExitOk);
    }
    if (help->parsed()) {
        if (help_topic.empty()) {
            std::fputs(app.help().c_str(), stdout);
            return FinishOutput(kExitOk);
        }
        if (help_topic == "help") {
            std::fputs(help->help("korvel").c_str(), stdout);
            return FinishOutput(kExitOk);
        }
        for (const Command& c : commands) {
            if (c.app->get_name() == help_topic) {
                std::fputs(c.app->help("korvel").c_str(), stdout);
                return FinishOutput(kExitOk);
            }
        }
        return UsageError("unknown command '" + help_topic + "'");
    }
    // A bare --simulate comes back from CLI11 as "true".
    if (simulate == "true") simulate = "1";
    if (simulate == "0" || (app.count("--simulate") > 0 && simulate.empty())) {
        return UsageError("--simulate= takes a scenario or a scenario file");
    }
    // The scenario is the library's to check: Korvel_Init reports a faulty one.
    options.simulate = simulate;
    RaiseDebugLevel(verbose);
    for (const Command& c : commands) {
        if (c.app->parsed()) return FinishOutput(c.run());
    }
    std::fprintf(stderr, "usage: korvel [OPTIONS] COMMAND [ARGS]\nTry 'korvel --help'.\n");
    return kExitUsage;
}

}  // namespace
}  // namespace korvel::cli

int main(int argc, char** argv) {
    // Write errors are reported, not signals: a closed pipe or a file-size limit must end the
    // run with a message and exit 1, and grab must be able to remove what it began.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return korvel::cli::EndRun(korvel::cli::Run(argc, argv));
}
