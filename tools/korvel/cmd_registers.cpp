// info, and raw access to registers, I2C slaves and EEPROMs.
#include <cstdio>
#include <functional>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "korvel_api.h"

namespace korvel::cli {

namespace {

// Limits both the LEN of a read and the number of data bytes of a write.
constexpr uint32_t kMaxLength = 0xFFFF;

// The separator goes before each byte, so no line ends in a space: 17 bytes give a line of 16 and
// a line of one. An empty vector prints just a line end.
void PrintBytes(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::printf("%s%02x", i == 0 ? "" : (i % 16 == 0 ? "\n" : " "), bytes[i]);
    }
    std::printf("\n");
}

// Each word from index `first` on is one byte, and a single bad word voids the whole list. "1234"
// is refused as above ff, not split into 12 and 34.
std::optional<std::vector<uint8_t>> ParseBytes(const Args& args, size_t first) {
    std::vector<uint8_t> bytes;
    for (size_t i = first; i < args.size(); ++i) {
        const auto value = ParseHex(args[i], 0xFF);
        if (!value) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*value));
    }
    return bytes;
}

// A 7-bit I2C address above 7f is a plain number the bus cannot carry: say that, not that the
// number is malformed.
std::string LeadingProblem(const std::string& text, uint32_t max) {
    constexpr uint32_t kI2CAddressMax = 0x7F;
    // The I2C case is told by its maximum alone, so another command with a limit of 7f would get
    // this wording too. "90" parses without the limit and gets the I2C message; "zz" does not
    // parse and goes to HexProblem.
    if (max == kI2CAddressMax && ParseHex(text)) {
        return "the I2C slave address '" + text + "' is above 7f: I2C addresses have 7 bits";
    }
    return HexProblem(text, max);
}

// Closes a command whose camera was started: it stops the camera, then turns the library's result
// into a message and an exit code. Call it only after StartCamera returned true, because a failed
// start has already ended the library.
int Finish(int32_t result) {
    StopCamera();
    if (result != 0) {
        std::fprintf(stderr, "korvel: %s\n", ResultText(result).c_str());
        return kExitFailure;
    }
    return kExitOk;
}

// The shape shared by the read commands: leading hex arguments, an optional length, and a
// call that fills a buffer.
int ReadCommand(
    const Options& options, const Args& args, size_t leading, const std::vector<uint32_t>& maxima,
    const char* what,
    const std::function<int32_t(const std::vector<uint32_t>&, uint32_t, uint8_t*)>& read) {
    // With two leading words, as for DEV ADDR, two or three words are accepted; the third is the
    // length.
    if (args.size() < leading || args.size() > leading + 1) {
        return UsageError(std::string("wrong number of arguments for ") + what);
    }
    std::vector<uint32_t> values;
    for (size_t i = 0; i < leading; ++i) {
        const auto v = ParseHex(args[i], maxima[i]);
        if (!v) return UsageError(LeadingProblem(args[i], maxima[i]));
        values.push_back(*v);
    }
    // Without a length word one byte is read. The word is hexadecimal like the others, so "10"
    // asks for 16 bytes.
    uint32_t length = 1;
    if (args.size() == leading + 1) {
        const auto v = ParseHex(args[leading], kMaxLength);
        if (!v) return UsageError("not a valid length (hex, up to ffff): '" + args[leading] + "'");
        length = *v;
    }
    if (!StartCamera(options)) return kExitFailure;
    std::vector<uint8_t> buffer(length);
    const int32_t result = read(values, length, buffer.data());
    // The buffer is printed only on success, as after a failed read its content need not come from
    // the camera.
    if (result == 0) PrintBytes(buffer);
    return Finish(result);
}

// The counterpart of ReadCommand: the same leading words, then at least one data byte and no
// length word, since the length is the number of bytes given. Nothing is sent unless every word
// has parsed.
int WriteCommand(const Options& options, const Args& args, size_t leading,
                 const std::vector<uint32_t>& maxima, const char* what,
                 const std::function<int32_t(const std::vector<uint32_t>&,
                                             const std::vector<uint8_t>&)>& write) {
    if (args.size() < leading + 1) {
        return UsageError(std::string("wrong number of arguments for ") + what);
    }
    std::vector<uint32_t> values;
    for (size_t i = 0; i < leading; ++i) {
        const auto v = ParseHex(args[i], maxima[i]);
        if (!v) return UsageError(LeadingProblem(args[i], maxima[i]));
        values.push_back(*v);
    }
    const auto bytes = ParseBytes(args, leading);
    if (!bytes) return UsageError("data bytes are hexadecimal, 00 to ff");
    // Checked here because the words are not limited in number before; Length relies on it.
    if (bytes->size() > kMaxLength) return UsageError("too many data bytes");
    if (!StartCamera(options)) return kExitFailure;
    // The argument is evaluated first, so the write is over before Finish stops the camera.
    return Finish(write(values, *bytes));
}

// The cast loses nothing, as WriteCommand has already refused more than kMaxLength bytes.
uint32_t Length(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(bytes.size());
}

// Compares the text itself, so "01" and "0x1" are refused although ParseHex would read them as 1.
// The limit of 2 in `maxima` would not be enough, as it lets 0 through. With no words at all the
// answer is false too, which keeps args[0] from being read.
bool EepromNumberValid(const Args& args) {
    return !args.empty() && (args[0] == "1" || args[0] == "2");
}

}  // namespace

int CommandInfo(const Options& options, const Args& args) {
    if (!args.empty()) return UsageError("info takes no arguments");
    uint32_t library = 0;
    // Asked before StartCamera so that the library version can be printed even when no camera
    // comes.
    Korvel_GetVersion(0, &library);
    // There is no StopCamera on this path: StartCamera has already ended the library when it
    // returns false.
    if (!StartCamera(options)) {
        std::printf("camera: not connected\nlibrary version: %08x\n", library);
        return kExitFailure;
    }
    // Set to 0 first, so a value that a call does not fill in prints as 0.
    uint32_t driver = 0, firmware = 0, status = 0;
    Korvel_GetVersion(1, &driver);
    Korvel_GetVersion(2, &firmware);
    Korvel_GetInformation(0, &status);
    std::printf("camera: connected%s\n", Simulated() ? " (simulated)" : "");
    std::printf("library version: %08x\ndriver version: %08x\nfirmware version: %08x\n", library,
                driver, firmware);
    std::printf("status word: %u\n", status);
    StopCamera();
    return kExitOk;
}

// The lambda gets the parsed words in order, v[0] the device and v[1] the address. "read 12 100
// 10" reads 16 bytes from address 0x100 of device 0x12.
int CommandRead(const Options& options, const Args& args) {
    return ReadCommand(
        options, args, 2, {0xFF, 0xFFFF}, "read DEV ADDR [LEN]",
        [](const auto& v, uint32_t n, uint8_t* b) { return Korvel_DeviceRead(v[0], v[1], n, b); });
}

// "write 12 100 1 2" sends the two bytes 01 and 02 to address 0x100 of device 0x12.
int CommandWrite(const Options& options, const Args& args) {
    return WriteCommand(options, args, 2, {0xFF, 0xFFFF}, "write DEV ADDR BYTE...",
                        [](const auto& v, const auto& bytes) {
                            return Korvel_DeviceWrite(v[0], v[1], Length(bytes), bytes.data());
                        });
}

// The 7-bit address goes to the library as typed, without a shift or a read/write bit.
int CommandI2CRead(const Options& options, const Args& args) {
    return ReadCommand(
        options, args, 1, {0x7F}, "i2c-read SLAVE [LEN]",
        [](const auto& v, uint32_t n, uint8_t* b) { return Korvel_I2CRead(v[0], n, b); });
}

// Only the slave address is a leading word. A register number that the slave expects has to be
// given as the first data bytes.
int CommandI2CWrite(const Options& options, const Args& args) {
    return WriteCommand(options, args, 1, {0x7F}, "i2c-write SLAVE BYTE...",
                        [](const auto& v, const auto& bytes) {
                            return Korvel_I2CWrite(v[0], Length(bytes), bytes.data());
                        });
}

int CommandEepromRead(const Options& options, const Args& args) {
    // Checked ahead of ReadCommand, so a missing number gets this message and not the one about
    // the number of arguments.
    if (!EepromNumberValid(args)) return UsageError("the EEPROM number is 1 or 2");
    return ReadCommand(options, args, 2, {2, 0xFFFF}, "eeprom-read 1|2 ADDR [LEN]",
                       [](const auto& v, uint32_t n, uint8_t* b) {
                           return Korvel_EEPROMRead(static_cast<int32_t>(v[0]), v[1], n, b);
                       });
}

int CommandEepromWrite(const Options& options, const Args& args) {
    // The same check as for reading; after it v[0] can only be 1 or 2.
    if (!EepromNumberValid(args)) return UsageError("the EEPROM number is 1 or 2");
    return WriteCommand(options, args, 2, {2, 0xFFFF}, "eeprom-write 1|2 ADDR BYTE...",
                        [](const auto& v, const auto& bytes) {
                            return Korvel_EEPROMWrite(static_cast<int32_t>(v[0]), v[1],
                                                      Length(bytes), bytes.data());
                        });
}

void AddInfoCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    AddWordsCommand(app, commands, options, "info",
                    "The camera's connection, versions and status word", nullptr, CommandInfo);
}

// The limits named in these help texts are enforced by the `maxima` lists and kMaxLength above, so
// a change to one needs a change to the other.
void AddRegisterCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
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
                    "Write bytes to EEPROM 1 or 2 from ADDR on (hexadecimal)", "1|2 ADDR BYTE...",
                    CommandEepromWrite);
}

}  // namespace korvel::cli
