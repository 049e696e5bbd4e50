/*
 * Pins down how typed text becomes a number or a gain index, running the parser over accepted,
 * malformed and out-of-range texts and the label search over the table from BuildGainLabels.
 */
#include "panel/value_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace korvel::halvex {
namespace {

TEST(ValueTextTest, ValueBoxNumbers) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // An expected 0 marks refused text, because the parser has no separate failure result. The
    // last rows straddle both 32-bit ends by one.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"63", 63},
        {"-5", -5},
        {"+7", 7},
        {" 12 ", 12},
        {"7.5", 0},
        {"abc", 0},
        {"12abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseValueBoxNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// Labels are found by position, not computed from the gain: 7.5 sits at 15, twice its value, but
// 48.0 sits at 66.
TEST(ValueTextTest, GainLabelsMatchByteForByte) {
    const GainLabels labels = BuildGainLabels();
    EXPECT_EQ(FindGainLabel(labels, "7.5db"), 15);
    EXPECT_EQ(FindGainLabel(labels, "48.0db"), 66);
    EXPECT_EQ(FindGainLabel(labels, "0.0db"), 0);
    for (const char* text : {"7.5", "7.5db ", " 7.5db", "7.5DB", "", "49.0db"}) {
        EXPECT_FALSE(FindGainLabel(labels, text).has_value()) << '"' << text << '"';
    }
    // Only the first 31 bytes of a box are looked at.
    EXPECT_FALSE(FindGainLabel(labels, std::string(40, 'x')).has_value());
}

}  // namespace
}  // namespace korvel::halvex
