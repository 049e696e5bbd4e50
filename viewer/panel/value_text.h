// How a value box's text turns into a trackbar position, and a position into text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panel/control_table.h"

namespace korvel::halvex {

// The most of a value box's text that is looked at, in bytes.
inline constexpr std::size_t kValueBoxTextLimit = 31;

// A value box's text as a signed decimal number: optional blanks, an optional sign, digits and
// optional blanks. Anything else, and a number beyond 32 bits, reads as 0.
std::int32_t ParseValueBoxNumber(std::string_view text);

// The gain index whose label equals the text byte for byte (the text cut to
// kValueBoxTextLimit bytes first), or nothing.
std::optional<int> FindGainLabel(const GainLabels& labels, std::string_view text);

// A position as a value box shows it: "%d" in the process locale.
std::string NumberText(std::int32_t value);

}  // namespace korvel::halvex
