// get, set, awb-once and save: the camera's settings by name, with decimal values.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_settings/camera_settings.h"
#include "cli.h"
#include "commands.h"
#include "korvel_api.h"

namespace korvel::cli {

namespace {

using Values = std::vector<int32_t>;
using Setting = CameraSetting;
using Reading = SettingReading;

// Turns setting names and decimal words from the command line or a settings file into assignments,
// writes them to the camera, and prints readings in a form that can be loaded again. CommandSet
// and CommandLoad differ in how they collect words, but both go through ParseAssignment and end in
// SendAssignments, which starts and stops the camera. Input is parsed in full before StartCamera,
// so a typo sends nothing. Once the camera has started, a command calls StopCamera before it
// returns, on failure too. White balance and saving run inside the camera and are polled under a
// time limit.
std::string Join(const std::vector<int32_t>& values) {
    std::string text;
    // The separator goes before each value but the first, so {2, 0, 15} becomes "2 0 15".
    // ReadsBack compares such strings, so sent and read values must be joined by the same
    // function.
    for (int32_t v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

// The lines `get` prints for a reading: one per group of values, or the camera's unknown pattern.
std::vector<std::string> LinesOf(const Reading& reading) {
    std::vector<std::string> lines;
    // A reading with neither an unknown text nor a group gives no line at all, and then nothing is
    // printed for it on standard output.
    if (!reading.unknown.empty()) lines.push_back(reading.unknown);
    for (const auto& group : reading.groups) lines.push_back(Join(group));
    return lines;
}

constexpr uint32_t kController = 2;
constexpr uint32_t kSaveRegister = 19;  // non-zero while the camera saves

// The result is null for a name that is not a setting, and callers test for that. SendAssignments
// also compares these pointers to see whether two assignments concern the same setting, so one
// name must lead to the same object each time.
const Setting* Find(const std::string& name) {
    return FindCameraSetting(name);
}

int UnknownSetting(const std::string& name) {
    return UsageError("unknown setting '" + name + "'; the settings are:" + SettingNames());
}

std::string Accepted(const Setting& s) {
    return DescribeSetting(s);
}

// Polls `poll` every `period` while it answers 2 (still running), for at most `limit`.
int32_t PollWhileRunning(const std::function<int32_t()>& poll, std::chrono::milliseconds period,
                         std::chrono::milliseconds limit, bool* timed_out) {
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int32_t result = poll();
    // The deadline is tested before the sleep, so one last poll can come up to a period late. An
    // operation that ends during that sleep still counts as ended, because timed_out looks at the
    // last answer and not at the clock.
    while (result == 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(period);
        result = poll();
    }
    *timed_out = result == 2;
    return result;
}

// Reports a library result on standard error and hands back the failure code, so a caller can
// either return it at once or store it and go on with the next setting.
int Failed(const std::string& what, int32_t result) {
    std::fprintf(stderr, "korvel: %s: %s\n", what.c_str(), ResultText(result).c_str());
    return kExitFailure;
}

}  // namespace

int CommandGet(const Options& options, const Args& args) {
    if (args.empty()) {
        // Without names the whole list is printed by PrintSettings, which expects a started camera
        // and leaves stopping it to its caller.
        if (!StartCamera(options)) return kExitFailure;
        const int exit_code = PrintSettings();
        StopCamera();
        return exit_code;
    }
    std::vector<const Setting*> wanted;
    // Names are resolved before the camera is started, so one wrong name ends the command without
    // printing any value. A name given twice is read and printed twice.
    for (const std::string& name : args) {
        const Setting* s = Find(name);
        if (s == nullptr) return UnknownSetting(name);
        wanted.push_back(s);
    }
    if (wanted.empty()) {
        for (const Setting& s : CameraSettings()) wanted.push_back(&s);
    }
    if (!StartCamera(options)) return kExitFailure;
    int exit_code = kExitOk;
    for (const Setting* s : wanted) {
        const Reading reading = s->read();
        for (const std::string& line : LinesOf(reading))
            std::printf("%s %s\n", s->name, line.c_str());
        // A setting that cannot be read does not end the loop: the others are still printed, and
        // the failure survives in the exit code because no later success resets it.
        if (reading.result != 0) exit_code = Failed(std::string("get ") + s->name, reading.result);
    }
    StopCamera();
    return exit_code;
}

namespace {

// One setting with its values, from the command line or a settings file.
struct Assignment {
    // Borrowed from the settings table and not owned. ParseAssignment stores it only after the
    // null check, so users of an Assignment may follow it directly.
    const Setting* setting;
    // One value for each entry of setting->values, in the same order and already checked against
    // that entry's range.
    Values values;
};

// Splits at commas, spaces and tabs, and drops empty pieces: "1,,2" and " 1, 2 " both give the
// words 1 and 2. Text made of separators alone gives an empty list, which CommandLoad uses to
// recognise a blank line.
std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it, so it is added here.
    if (!word.empty()) words.push_back(word);
    return words;
}

// Checks one setting's name and value words; the problem in *error when they are wrong.
std::optional<Assignment> ParseAssignment(const std::string& name,
                                          const std::vector<std::string>& words,
                                          std::string* error) {
    const Setting* s = Find(name);
    if (s == nullptr) {
        *error = "unknown setting '" + name + "'; the settings are:" + SettingNames();
        return std::nullopt;
    }
    // The count must match exactly, since the loop below uses one index for the words and for
    // their ranges. Too few or too many words get the setting's description as the error.
    if (words.size() != s->values.size()) {
        *error = Accepted(*s);
        return std::nullopt;
    }
    Assignment a{s, {}};
    for (size_t i = 0; i < words.size(); ++i) {
        const auto v = ParseDecimal(words[i], s->values[i].min, s->values[i].max);
        if (!v) {
            *error = "'" + words[i] + "' is not a valid value: " + Accepted(*s);
            return std::nullopt;
        }
        a.values.push_back(static_cast<int32_t>(*v));
    }
    return a;
}

// What `get` prints for the assignment's setting, if it holds the assigned values: a trigger
// setting's line is the one of its number.
bool ReadsBack(const Assignment& a, const Reading& reading) {
    // Compares the printed form: one matching line is enough, so a setting with several groups
    // passes when the assigned group is among them. An unknown pattern cannot pass as long as its
    // text differs from the joined numbers.
    const std::string want = Join(a.values);
    for (const std::string& line : LinesOf(reading)) {
        if (line == want) return true;
    }
    return false;
}

// Sends the assignments in order; the first failure ends the run. With `verify`, reads each
// setting back afterwards and prints it as `get` does.
int SendAssignments(const Options& options, const std::vector<Assignment>& assignments,
                    bool verify) {
    if (!StartCamera(options)) return kExitFailure;
    for (const Assignment& a : assignments) {
        // Settings written before a failing one stay in effect, as nothing is rolled back. The
        // loop ends here and the verify pass is skipped.
        const int32_t result = a.setting->write(a.values);
        if (result != 0) {
            StopCamera();
            return Failed(std::string("set ") + a.setting->name + " " + Join(a.values), result);
        }
        std::printf("%s %s: %s\n", a.setting->name, Join(a.values).c_str(),
                    ResultText(result).c_str());
    }
    int exit_code = kExitOk;
    if (verify) {
        // Later settings may change earlier ones (AE takes over the gain), so every setting is
        // read once all are sent, and compared with the last value sent for it.
        for (size_t i = 0; i < assignments.size(); ++i) {
            const Assignment& a = assignments[i];
            // Looks for a later assignment that replaces this one. Settings with fewer than four
            // values hold a single state, so the same setting is enough. With four or more, the
            // first value selects a group: after 0,1,2,3 then 1,1,2,3 both are checked, while
            // after 0,1,2,3 then 0,5,6,7 only the second is.
            bool later = false;
            for (size_t j = i + 1; j < assignments.size(); ++j) {
                later = later ||
                        (assignments[j].setting == a.setting &&
                         (a.setting->values.size() < 4 || assignments[j].values[0] == a.values[0]));
            }
            if (later) continue;
            const Reading reading = a.setting->read();
            if (reading.result != 0) {
                exit_code = Failed(std::string("get ") + a.setting->name, reading.result);
                // The remaining settings are still read, so one run shows every mismatch and read
                // failure and not just the first.
                continue;
            }
            for (const std::string& line : LinesOf(reading)) {
                std::printf("%s %s\n", a.setting->name, line.c_str());
            }
            if (!ReadsBack(a, reading)) {
                std::fprintf(stderr, "korvel: %s was set to %s but reads back otherwise\n",
                             a.setting->name, Join(a.values).c_str());
                exit_code = kExitFailure;
            }
        }
    }
    StopCamera();
    return exit_code;
}

}  // namespace

std::string SettingsHelp() {
    std::string text = "Settings (decimal values):";
    for (const Setting& s : CameraSettings()) text += "\n  " + Accepted(s);
    return text;
}

// Reads and prints the settings in table order. The camera must already be started, and it is left
// running, so this can be used inside a longer camera session.
int PrintSettings() {
    int exit_code = kExitOk;
    for (const Setting& s : CameraSettings()) {
        const Reading reading = s.read();
        for (const std::string& line : LinesOf(reading))
            std::printf("%s %s\n", s.name, line.c_str());
        if (reading.result != 0) exit_code = Failed(std::string("get ") + s.name, reading.result);
    }
    return exit_code;
}

int CommandSet(const Options& options, const Args& args, bool verify) {
    if (args.empty()) return UsageError("set needs NAME=VALUE (or a setting and its values)");
    std::vector<Assignment> assignments;
    std::string error;
    // The first argument decides the form for the whole command. With '=' in it, each further
    // argument needs one too; without it, the rest are taken as values, so a later NAME=VALUE is
    // rejected as a bad value or a wrong count.
    if (args[0].find('=') == std::string::npos) {
        // The older form: one setting, its values as separate words.
        const auto a = ParseAssignment(args[0], Args(args.begin() + 1, args.end()), &error);
        if (!a) return UsageError(error);
        assignments.push_back(*a);
    } else {
        for (const std::string& arg : args) {
            const size_t equals = arg.find('=');
            if (equals == std::string::npos) {
                return UsageError("'" + arg + "' is not NAME=VALUE");
            }
            // Splits at the first '=' only: NAME=1,2 gives the name NAME and the words 1 and 2,
            // and a second '=' would stay in the value and fail as a number.
            const auto a =
                ParseAssignment(arg.substr(0, equals), SplitValues(arg.substr(equals + 1)), &error);
            if (!a) return UsageError(error);
            assignments.push_back(*a);
        }
    }
    return SendAssignments(options, assignments, verify);
}

// Reads lines of a name and its values, in the form `get` prints or as NAME=VALUE, with '#'
// starting a comment. The assignments are collected first and go to SendAssignments only when the
// whole file has been read without an error.
int CommandLoad(const Options& options, const std::string& path, bool verify) {
    // The whole file is checked before anything is sent: a mistake on line 9 must not leave the
    // camera with lines 1 to 8. A settings file is a few hundred bytes: lines and the file are
    // bounded, so that /dev/zero or a stray binary cannot grow the memory without end, and what
    // is echoed from it is made printable, so that its bytes cannot drive the terminal.
    constexpr size_t kMaxLine = 4096;
    constexpr size_t kMaxFile = 1024 * 1024;
    const std::string shown = Printable(path);
    // The deleter closes the file on each of the early returns below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    // Zeroed so that S_ISDIR is false when the open or fstat failed. The directory test is needed
    // because fopen can open a directory for reading on Linux, and the trouble would show only at
    // the first read.
    struct stat st {};
    if (in && fstat(fileno(in.get()), &st) == 0 && S_ISDIR(st.st_mode)) errno = EISDIR;
    if (!in || S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "korvel: cannot open the settings file '%s': %s\n", shown.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }
    std::vector<Assignment> assignments;
    std::string line;
    size_t total = 0;
    // Counts blank, comment and skipped lines as well, so the number in a message matches the line
    // in an editor.
    for (size_t number = 1;; ++number) {
        line.clear();
        // An int, since EOF must stay distinct from the byte 0xFF.
        int c = 0;
        // Stops once the line holds 4097 bytes, one over the limit, which is how the test below
        // tells a line that is too long from one of exactly 4096.
        while ((c = std::getc(in.get())) != EOF && c != '\n' && line.size() <= kMaxLine) {
            line += static_cast<char>(c);
        }
        if (line.size() > kMaxLine) {
            std::fprintf(stderr, "korvel: %s:%zu: the line is longer than %zu bytes\n",
                         shown.c_str(), number, kMaxLine);
            return kExitFailure;
        }
        // The added one stands for the newline, so a file of nothing but empty lines also reaches
        // the limit.
        total += line.size() + 1;
        if (total > kMaxFile) {
            std::fprintf(stderr, "korvel: %s:%zu: the file is larger than %zu bytes\n",
                         shown.c_str(), number, kMaxFile);
            return kExitFailure;
        }
        // Ends only when nothing was read before the end of the file, so a last line without a
        // newline is still handled and the next pass stops here.
        if (c == EOF && line.empty()) break;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        // Files with CRLF line ends would otherwise carry the '\r' into the last value and fail
        // the number check.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words = SplitValues(line);
        if (words.empty()) continue;
        std::string name = words[0];
        words.erase(words.begin());
        // For "NAME=1,2" the split above has given "NAME=1" and "2". The 1 is taken out of the
        // first word and put before the 2, which leaves the name NAME and the words 1 and 2.
        // "NAME= 1" works too, with nothing after the '='.
        if (const size_t equals = name.find('='); equals != std::string::npos) {
            // NAME=VALUE lines as `set` takes them.
            std::vector<std::string> values = SplitValues(name.substr(equals + 1));
            values.insert(values.end(), words.begin(), words.end());
            words = values;
            name.resize(equals);
        }
        if (!words.empty() && words[0] == "unknown") {
            // `get` prints this when the camera holds a value the setting has no name for.
            std::fprintf(stderr, "korvel: %s:%zu: %s has no value to set; line skipped\n",
                         shown.c_str(), number, Printable(name).c_str());
            continue;
        }
        std::string error;
        const auto a = ParseAssignment(name, words, &error);
        if (!a) {
            std::fprintf(stderr, "korvel: %s:%zu: %s\n", shown.c_str(), number,
                         Printable(error).c_str());
            return kExitFailure;
        }
        assignments.push_back(*a);
    }
    // getc returns EOF for a read error as well as for the end, so this check keeps a file that
    // was read in part from being sent.
    if (std::ferror(in.get())) {
        std::fprintf(stderr, "korvel: reading '%s' failed: %s\n", shown.c_str(),
                     std::strerror(errno));
        return kExitFailure;
    }
    if (assignments.empty()) {
        std::fprintf(stderr, "korvel: '%s' holds no settings\n", shown.c_str());
        return kExitFailure;
    }
    return SendAssignments(options, assignments, verify);
}

int CommandAwbOnce(const Options& options, const Args& args) {
    if (!args.empty()) return UsageError("awb-once takes no arguments");
    if (!StartCamera(options)) return kExitFailure;
    if (const int32_t r = Korvel_Start1PushAWB(); r != 0) {
        StopCamera();
        return Failed("awb-once", r);
    }
    // The poll writes the levels here through the lambda's references, and they are printed only
    // after a result of 0.
    int32_t red = 0, blue = 0;
    bool timed_out = false;
    const int32_t result =
        PollWhileRunning([&] { return Korvel_Get1PushAWBResult(&red, &blue); },
                         std::chrono::milliseconds(20), std::chrono::seconds(10), &timed_out);
    // Stopped before the outcome is examined, so the timeout, the failure and the success below
    // share this one call.
    StopCamera();
    if (timed_out) {
        std::fprintf(stderr, "korvel: one-push white balance did not end within 10 s\n");
        return kExitFailure;
    }
    if (result != 0) return Failed("awb-once", result);
    std::printf("red %d\nblue %d\n", red, blue);
    return kExitOk;
}

int CommandSave(const Options& options, const Args& args) {
    if (!args.empty()) return UsageError("save takes no arguments");
    if (!StartCamera(options)) return kExitFailure;
    if (const int32_t r = Korvel_SaveSettings(); r != 0) {
        StopCamera();
        return Failed("save", r);
    }
    bool timed_out = false;
    // The returned result is dropped on purpose, because it cannot tell success from failure; only
    // the timeout is used from here.
    PollWhileRunning(Korvel_GetSaveResult, std::chrono::milliseconds(100), std::chrono::seconds(30),
                     &timed_out);
    // The save result is 1 both when saving ended and when the camera could not be asked; one
    // more look at the busy byte tells them apart.
    uint8_t busy = 1;
    const int32_t confirmed =
        timed_out ? 1 : Korvel_DeviceRead(kController, kSaveRegister, 1, &busy);
    StopCamera();
    if (timed_out) {
        std::fprintf(stderr, "korvel: the camera was still saving after 30 s\n");
        return kExitFailure;
    }
    // Success needs both a read that worked and a zero byte.
    if (confirmed != 0 || busy != 0) return Failed("save", 1);
    std::printf("settings saved\n");
    return kExitOk;
}

void AddSettingsCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    const std::string settings = SettingsHelp();
    AddWordsCommand(app, commands, options, "get",
                    "Print camera settings, one 'NAME VALUE...' line each (all of them without "
                    "a NAME); 'korvel load' reads this back.\n" +
                        settings,
                    "[NAME...]", CommandGet);
    {
        auto* sub = app.add_subcommand(
            "set",
            "Set camera settings in one run, in the order given: NAME=VALUE (several "
            "values separated by commas), or the older form NAME VALUE... for one "
            "setting. The settings live in the camera until it is switched off; "
            "'korvel save' keeps them.\n" +
                settings);
        // Held by shared pointers because the parser fills them after this function has returned,
        // and the command's lambda reads them later still. The options are captured by reference,
        // so the caller must keep them alive until the command has run.
        auto args = std::make_shared<Args>();
        auto verify = std::make_shared<bool>(false);
        sub->add_option("args", *args, "NAME=VALUE... or NAME VALUE...")->type_name("");
        sub->add_flag("--verify", *verify,
                      "Read every setting back afterwards and print it; "
                      "exit 1 if one differs");
        commands.push_back(
            {sub, [&options, args, verify] { return CommandSet(options, *args, *verify); }});
    }
    {
        auto* sub = app.add_subcommand(
            "load",
            "Set the camera settings listed in FILE, written as 'korvel get' prints "
            "them: one 'NAME VALUE...' line each, '#' starts a comment");
        auto file = std::make_shared<std::string>();
        auto verify = std::make_shared<bool>(false);
        sub->add_option("FILE", *file, "Settings file")->required();
        sub->add_flag("--verify", *verify, "Read every setting back afterwards and print it");
        commands.push_back(
            {sub, [&options, file, verify] { return CommandLoad(options, *file, *verify); }});
    }
}

// awb-once and save come after apply in the help, as the panel's buttons do.
void AddSettingsActionCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    // Both handlers receive the word list as `get` does and answer with a usage error if it is not
    // empty.
    AddWordsCommand(app, commands, options, "awb-once",
                    "Run one-push white balance and print the red and blue levels it found", "",
                    CommandAwbOnce);
    AddWordsCommand(app, commands, options, "save",
                    "Save the camera's settings in the camera, waiting until it has done so", "",
                    CommandSave);
}

}  // namespace korvel::cli
