/*
 * Parses and prints the numbers of value boxes and looks up gain labels, without exceptions or
 * error codes: unusable number text gives 0 and an unknown label gives an empty optional.
 */
#include "panel/value_text.h"

#include <cstdio>
#include <limits>

namespace korvel::halvex {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::int32_t ParseValueBoxNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    // 2147483648, one above the positive maximum, so that the magnitude of the 32-bit minimum gets
    // through; without a minus sign it is refused at the end.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checking after each digit keeps the 64-bit magnitude from overflowing, however long the
        // text.
        if (magnitude > kLimit) return 0;
    }
    if (i == firstDigit) return 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i != text.size()) return 0;
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(value);
}

std::optional<int> FindGainLabel(const GainLabels& labels, std::string_view text) {
    // A shorter text passes whole, since substr clips the count.
    text = text.substr(0, kValueBoxTextLimit);
    for (int i = 0; i < kGainIndexCount; ++i) {
        if (labels[i] == text) return i;
    }
    return std::nullopt;
}

std::string NumberText(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

}  // namespace korvel::halvex
