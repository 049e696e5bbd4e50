// korvel: the ZQ880 camera from the command line, over the library's exports. The command line
// is read here with CLI11; each command family lives in its own file.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cli.h"
#include "korvel_api.h"
#include "korvel_version.h"

namespace korvel::cli {
namespace {

const char kFooter[] =
    "Exit codes: 0 done, 1 the camera, a camera call or an output failed, 2 wrong command line.\n"
    "Options may come before or after the command. 'korvel COMMAND --help' describes a command.\n"
    "Environment: KORVEL_SIMULATE (the simulated camera, as --simulate), KORVEL_DEVICE\n"
    "(BUS-PORT of the camera to use, as --device), KORVEL_DEBUG (1 to 3, as -v to -vvv).";

struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// Positional words checked by the command itself (hexadecimal registers and bytes).
CLI::App* AddWordsCommand(CLI::App& app, std::vector<Command>& commands, const Options& options,
                          const char* name, const char* description, const char* words,
                          int (*run)(const Options&, const Args&)) {
    auto* sub = app.add_subcommand(name, description);
    auto args = std::make_shared<Args>();
    sub->add_option("args", *args, words)->type_name("");
    commands.push_back({sub, [&options, args, run] { return run(options, *args); }});
    return sub;
}

// -v, -vv, -vvv: the library's diagnostic log, which the library reads from KORVEL_DEBUG at
// Korvel_Init. A higher level the user set already stays.
void RaiseDebugLevel(int verbose) {
    if (verbose <= 0) return;
    const int wanted = std::min(verbose, 3);
    const char* set = std::getenv("KORVEL_DEBUG");
    if (set != nullptr && std::atoi(set) >= wanted) return;
    setenv("KORVEL_DEBUG", std::to_string(wanted).c_str(), 1);
}

// CLI11's wording for the few cases where it is unclear to a camera user.
std::string Reworded(const CLI::ParseError& error, const CLI::App& app) {
    const std::string text = error.what();
    std::smatch m;
    static const std::regex missing("^(\\S+): 1 required ([^: ]+).* missing$");
    if (std::regex_match(text, m, missing)) {
        return m[1].str() + " needs a value (" + m[2].str() + ")";
    }
    static const std::regex extra("^The following arguments? (?:was|were) not expected: (\\S+).*$");
    if (app.get_subcommands().empty() && std::regex_match(text, m, extra) &&
        m[1].str()[0] != '-') {
        return "unknown command '" + m[1].str() + "'";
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

    auto* info = app.add_subcommand("info", "The camera's connection, versions and status word");
    commands.push_back({info, [&] { return CommandInfo(options, {}); }});
    auto* list = app.add_subcommand(
        "list",
        "Every USB device with the camera's IDs (117b:0201): its place (BUS-PORT, for --device), "
        "address, speed, whether it answers as the camera and whether this user may open it. "
        "Exits 1 when there is none.");
    commands.push_back({list, [&] { return CommandList(options); }});

    AddWordsCommand(app, commands, options, "read",
                    "Read LEN bytes (default 1) from register ADDR of device DEV; all "
                    "hexadecimal, DEV up to ff, ADDR up to ffff, LEN up to ffff",
                    "DEV ADDR [LEN]", CommandRead);
    AddWordsCommand(app, commands, options, "write",
                    "Write bytes from register ADDR of device DEV on; all hexadecimal",
                    "DEV ADDR BYTE...", CommandWrite);
    AddWordsCommand(app, commands, options, "i2c-read",
                    "Read LEN bytes (default 1) from the I2C slave at the 7-bit address SLAVE "
                    "(hexadecimal, up to 7f)",
                    "SLAVE [LEN]", CommandI2CRead);
    AddWordsCommand(app, commands, options, "i2c-write",
                    "Write bytes to the I2C slave at the 7-bit address SLAVE (hexadecimal, up "
                    "to 7f)",
                    "SLAVE BYTE...", CommandI2CWrite);
    AddWordsCommand(app, commands, options, "eeprom-read",
                    "Read LEN bytes (default 1) from EEPROM 1 or 2 at ADDR (hexadecimal)",
                    "1|2 ADDR [LEN]", CommandEepromRead);
    AddWordsCommand(app, commands, options, "eeprom-write",
                    "Write bytes to EEPROM 1 or 2 from ADDR on (hexadecimal)",
                    "1|2 ADDR BYTE...", CommandEepromWrite);

    const std::string settings = SettingsHelp();
    AddWordsCommand(app, commands, options, "get",
                    ("Print camera settings, one 'NAME VALUE...' line each (all of them without "
                     "a NAME); 'korvel load' reads this back.\n" + settings).c_str(),
                    "[NAME...]", CommandGet);
    bool verify = false;
    {
        auto* sub = app.add_subcommand(
            "set", "Set camera settings in one run, in the order given: NAME=VALUE (several "
                   "values separated by commas), or the older form NAME VALUE... for one "
                   "setting. The settings live in the camera until it is switched off; "
                   "'korvel save' keeps them.\n" + settings);
        auto args = std::make_shared<Args>();
        sub->add_option("args", *args, "NAME=VALUE... or NAME VALUE...")->type_name("");
        sub->add_flag("--verify", verify, "Read every setting back afterwards and print it; "
                                          "exit 1 if one differs");
        commands.push_back({sub, [&options, args, &verify] {
                                return CommandSet(options, *args, verify);
                            }});
    }
    std::string load_file;
    {
        auto* sub = app.add_subcommand(
            "load", "Set the camera settings listed in FILE, written as 'korvel get' prints "
                    "them: one 'NAME VALUE...' line each, '#' starts a comment");
        sub->add_option("FILE", load_file, "Settings file")->required();
        sub->add_flag("--verify", verify, "Read every setting back afterwards and print it");
        commands.push_back({sub, [&] { return CommandLoad(options, load_file, verify); }});
    }
    std::string apply_file;
    {
        auto* sub = app.add_subcommand(
            "apply",
            "Send the camera settings of a viewer parameter file (Korvel_Viewer.dat or one saved "
            "with the control panel's Save...) as the panel's \"All Write\" does: the still "
            "count, then still interval, shutter speed, AE, AE target, flickerless, AGC (only "
            "with AE off), gain, backlight compensation, mirror, auto contrast, white balance "
            "mode and levels, DVI resolution, sharpness and colour density, then a save in the "
            "camera, awaited. The first failure ends it. The viewer's own options in the file "
            "(size, zoom, data folder, image quality) are not camera settings and are left.");
        sub->add_option("FILE", apply_file, "Viewer parameter file")->required();
        sub->add_flag("--verify", verify, "Read every setting back afterwards and print it");
        commands.push_back({sub, [&] { return CommandApply(options, apply_file, verify); }});
    }
    AddWordsCommand(app, commands, options, "awb-once",
                    "Run one-push white balance and print the red and blue levels it found", "",
                    CommandAwbOnce);
    AddWordsCommand(app, commands, options, "save",
                    "Save the camera's settings in the camera, waiting until it has done so", "",
                    CommandSave);

    const std::string size_help = "Sensor size: a code, a name or WxH: " + SizeList();
    std::string size_text;
    StreamRequest stream;
    {
        auto* sub = app.add_subcommand(
            "stream", "Stream frames and count them each second; at the end a summary: frames "
                      "completed, of the right size, of a wrong size, missed (gaps in the frame "
                      "counter), frames a second and MB/s. Ctrl-C stops.");
        sub->add_option("--size", size_text, size_help)->type_name("SIZE");
        sub->add_option("--seconds", stream.seconds, "Stop after N seconds")
            ->type_name("N")
            ->check(CLI::Range(1, 86400));
        sub->add_option("--count", stream.count, "Stop after N frames of the right size")
            ->type_name("N")
            ->check(CLI::Range(1, 100000000));
        commands.push_back({sub, [&] {
                                if (!size_text.empty()) stream.size_code = *ParseSize(size_text);
                                return CommandStream(options, stream);
                            }});
    }
    GrabRequest grab;
    std::string grab_positional;
    {
        auto* sub = app.add_subcommand(
            "grab",
            "Save frames: PNG (.png), JPEG (.jpg, .jpeg; quality 80) or TIFF (.tif, .tiff) by "
            "the file's extension or --format, or the camera's raw YUYV (ffmpeg's yuyv422) for "
            ".yuv or standard output (-o -). With --count N, pictures go to numbered files "
            "(f.png: f-001.png, f-002.png, ...) and raw frames one after another into the one "
            "file. Prints each file with its width, height and pixel format, for example\n"
            "  korvel grab --size VGA -o - | ffmpeg -f rawvideo -pix_fmt yuyv422 "
            "-video_size 640x480 -i - out.mp4");
        sub->add_option("--size", size_text, size_help)->type_name("SIZE");
        sub->add_option("--count", grab.count, "Frames to save, 1 to 10000")
            ->type_name("N")
            ->check(CLI::Range(1, 10000));
        sub->add_option("--format", grab.format, "png, jpeg, tiff or yuv, whatever the extension")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"png", "jpeg", "jpg", "tiff", "tif", "yuv"}));
        sub->add_option("-o,--output", grab.file, "The file; - is standard output")
            ->type_name("FILE");
        sub->add_option("file", grab_positional, "The file (as -o)")->type_name("FILE");
        commands.push_back({sub, [&]() -> int {
                                if (!size_text.empty()) grab.size_code = *ParseSize(size_text);
                                if (!grab.file.empty() && !grab_positional.empty()) {
                                    return UsageError("grab takes one file, not both -o and FILE");
                                }
                                if (grab.file.empty()) grab.file = grab_positional;
                                if (grab.file.empty()) return UsageError("grab needs a file name");
                                return CommandGrab(options, grab);
                            }});
    }
    int64_t record_seconds = 0;
    std::string record_file;
    {
        auto* sub = app.add_subcommand(
            "record", "Record a Motion-JPEG AVI movie as the viewer does, for N seconds; "
                      "without FILE it is named by the time (File_YYYY-MM-DD_hhmmss.avi)");
        sub->add_option("--size", size_text, size_help)->type_name("SIZE")->required();
        sub->add_option("--seconds", record_seconds, "Length in seconds, 1 to 86400")
            ->type_name("N")
            ->required()
            ->check(CLI::Range(1, 86400));
        sub->add_option("file", record_file, "The movie file")->type_name("FILE.avi");
        commands.push_back({sub, [&] {
                                Args args = {"--size", std::to_string(*ParseSize(size_text)),
                                             "--seconds", std::to_string(record_seconds)};
                                if (!record_file.empty()) args.push_back(record_file);
                                return CommandRecord(options, args);
                            }});
    }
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
    if (!size_text.empty() && !ParseSize(size_text)) {
        return UsageError("--size takes a sensor size: " + SizeList());
    }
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
    return korvel::cli::Run(argc, argv);
}
