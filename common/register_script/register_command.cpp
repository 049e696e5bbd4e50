// The register commands of a script, run on the camera through the library's register exports.
// Kept apart from the interpreter so that the parser builds and tests without the library.
#include <array>

#include "korvel_api.h"
#include "register_script/register_script.h"

namespace korvel {

namespace {

constexpr char kWriteLetter = 'w';
constexpr char kReadLetter = 'r';
constexpr std::int32_t kWriteNumbers = 3;  // device, address, data
constexpr std::int32_t kReadNumbers = 2;   // device, address
constexpr std::uint32_t kLastDevice = 4;   // the resolution transformation unit
constexpr std::uint32_t kWideDevice = 3;   // the unit with two-byte registers

constexpr char kUnknownCommand[] = "Error: unknown command specified.\n";
constexpr char kCountMismatch[] = "Error: parameter list is not match.\n";
constexpr char kDeviceMismatch[] = "Error: device no is not match.\n";
constexpr char kCommunicationError[] = "Error: Communication Error\n";

constexpr std::int32_t kInvalidCommand = 1;

std::uint32_t RegisterWidth(std::uint32_t device) {
    return device == kWideDevice ? 2 : 1;
}

}  // namespace

std::int32_t ExecuteRegisterCommand(char letter, std::int32_t count, std::uint32_t device,
                                    std::uint32_t address, std::uint32_t data) {
    const bool read = letter == kReadLetter;
    if (!read && letter != kWriteLetter) {
        AppendOutput("%s", kUnknownCommand);
        return kInvalidCommand;
    }
    if (count != (read ? kReadNumbers : kWriteNumbers)) {
        AppendOutput("%s", kCountMismatch);
        return kInvalidCommand;
    }
    if (device > kLastDevice) {
        AppendOutput("%s", kDeviceMismatch);
        return kInvalidCommand;
    }
    const int shown_device = static_cast<int>(device);  // 0..4 by now
    // Register bytes low byte first; a one-byte register uses only the first.
    std::array<std::uint8_t, 2> bytes{};
    if (read) {
        const std::int32_t result =
            Korvel_DeviceRead(device, address, RegisterWidth(device), bytes.data());
        if (result != 0) {
            AppendOutput("%s", kCommunicationError);
            return result;
        }
        const std::uint32_t value = bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8;
        AppendOutput("; r %d %.2x\n", shown_device, address);
        AppendOutput("w %d %.2x %.4x ; output of previous command\n", shown_device, address, value);
        return 0;
    }
    bytes = {static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8)};
    const std::int32_t result =
        Korvel_DeviceWrite(device, address, RegisterWidth(device), bytes.data());
    if (result != 0) {
        AppendOutput("%s", kCommunicationError);
        return result;
    }
    AppendOutput("w %d %.2x %.4x\n", shown_device, address, data);
    return 0;
}

}  // namespace korvel
