#include "cli.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "korvel_api.h"

namespace korvel::cli {

std::optional<uint32_t> ParseHex(const std::string& text, uint32_t max) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    if (value > max) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<int64_t> ParseDecimal(const std::string& text, int64_t min, int64_t max) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    if (value < min || value > max) return std::nullopt;
    return value;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "korvel: %s\nTry 'korvel help'.\n", message.c_str());
    return kExitUsage;
}

bool StartCamera(const Options& options) {
    if (options.simulate) setenv("KORVEL_SIMULATE", "1", 1);
    if (Korvel_Init() != 0) {
        std::fprintf(stderr, "korvel: the camera library could not start\n");
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.wait_ms);
    uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    while (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "korvel: no ZQ880 camera found within %d ms\n", options.wait_ms);
            Korvel_Term();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void StopCamera() { Korvel_Term(); }

std::string ResultText(int32_t result) {
    switch (result) {
        case 0: return "ok";
        case -1: return "argument out of range";
        case 1: return "communication error";
        default: return std::to_string(result) + " requests failed";
    }
}

}  // namespace korvel::cli
