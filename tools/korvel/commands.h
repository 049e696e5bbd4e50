// How each korvel command family declares itself: its subcommands, options and positional
// arguments with CLI11, bound to typed variables, and the callback that runs it. main.cpp keeps
// the global options, the help and the dispatch.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"

namespace korvel::cli {

// A subcommand and what runs it once the command line has been parsed; returns the exit code.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// A subcommand whose words (hexadecimal registers and bytes, setting names) the command reads
// itself, with its own messages. `words` names them in the help ("" when the command itself
// refuses any word; nullptr: no words at all, CLI11 refuses them).
inline CLI::App* AddWordsCommand(CLI::App& app, std::vector<Command>& commands,
                                 const Options& options, const std::string& name,
                                 const std::string& description, const char* words,
                                 int (*run)(const Options&, const Args&)) {
    auto* sub = app.add_subcommand(name, description);
    auto args = std::make_shared<Args>();
    if (words != nullptr) sub->add_option("args", *args, words)->type_name("");
    commands.push_back({sub, [&options, args, run] { return run(options, *args); }});
    return sub;
}

// --size: a sensor size code, a name or WxH, checked against the settings catalogue as CLI11
// reads it; an empty size is as wrong as an unknown one.
CLI::Option* AddSizeOption(CLI::App* sub, int32_t& size_code);

// One registration function per command family, in its own file.
// Called in the order the help lists the commands; info and list come first, awb-once and save
// after apply.
void AddInfoCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddListCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddRegisterCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddSettingsCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddApplyCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddSettingsActionCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddStreamCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddRecordCommands(CLI::App& app, Options& options, std::vector<Command>& commands);
void AddScriptCommands(CLI::App& app, Options& options, std::vector<Command>& commands);

}  // namespace korvel::cli
