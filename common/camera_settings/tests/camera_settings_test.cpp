// The settings catalogue against the simulated camera: every setting written at both ends of its
// range reads back the same, and what the catalogue refuses never reaches the camera.
#include "camera_settings/camera_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim_fixture.h"

namespace korvel {
namespace {

// Only the read-back test needs this fixture, since it alone calls the settings' write and read;
// the CameraSettingsCatalogue tests are plain TESTs that look at names, ranges and parsing.
class CameraSettingsTest : public testing::SimulatedCamera {};

// The values a setting reads back after `values` were written (trigger settings: the line of
// the written number).
std::vector<std::int32_t> ReadBack(const CameraSetting& s,
                                   const std::vector<std::int32_t>& values) {
    const SettingReading reading = s.read();
    EXPECT_EQ(reading.result, 0) << s.name;
    for (const auto& group : reading.groups) {
        // A setting of fewer than four values returns its first group. One of four is searched for
        // the group that starts with the written number, so writing 3 1 2 3 picks the line
        // beginning with 3.
        if (s.values.size() < 4 || group[0] == values[0]) return group;
    }
    // Reached when no group matches or the reading has none. The empty list never equals written
    // values, so the caller's comparison fails too.
    return {};
}

TEST_F(CameraSettingsTest, EverySettingReadsBackItsLowestAndHighestValue) {
    for (const CameraSetting& s : CameraSettings()) {
        for (const bool high : {false, true}) {
            // All values sit at the same end: wb is tried as both lowest, then both highest, never
            // mixed.
            std::vector<std::int32_t> values;
            for (const ValueRange& r : s.values) values.push_back(high ? r.max : r.min);
            // The check comes before the write, and an ASSERT ends the whole test, so values the
            // catalogue refuses are not sent.
            ASSERT_TRUE(CheckSettingValues(s, values).empty()) << s.name;
            ASSERT_EQ(s.write(values), 0) << s.name;
            EXPECT_EQ(ReadBack(s, values), values)
                << s.name << (high ? " at its top" : " at its bottom");
        }
    }
}

TEST(CameraSettingsCatalogue, NamesAreUniqueAndFound) {
    for (const CameraSetting& s : CameraSettings()) {
        // Comparing addresses also proves the names unique: of two entries sharing a name, the
        // lookup can return only one, and the other fails here.
        EXPECT_EQ(FindCameraSetting(s.name), &s);
        EXPECT_FALSE(s.values.empty()) << s.name;
    }
    EXPECT_EQ(FindCameraSetting("frobnicate"), nullptr);
    EXPECT_EQ(FindCameraSetting(""), nullptr);
}

TEST(CameraSettingsCatalogue, ValuesOutsideTheRangeOrCountAreRefusedWithWhatItTakes) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> values;
        bool fits;
    };
    // The gain rows probe both sides of the limits 0 and 66, then a wrong count, including none.
    const Case cases[] = {
        {"gain", {66}, true},
        {"gain", {67}, false},
        {"gain", {-1}, false},
        {"gain", {1, 2}, false},
        {"gain", {}, false},
        {"color-density", {0}, false},
        {"wb", {255, 0}, true},
        {"wb", {256, 0}, false},
        {"wb", {1}, false},
        {"mirror", {2, 0}, false},
        {"still-count", {11}, false},
        {"trig-setting", {3, 1, 2, 3}, true},
        {"trig-setting", {4, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const CameraSetting* s = FindCameraSetting(c.name);
        // Must be an ASSERT, as the pointer is dereferenced next.
        ASSERT_NE(s, nullptr) << c.name;
        const std::string problem = CheckSettingValues(*s, c.values);
        EXPECT_EQ(problem.empty(), c.fits) << c.name << ": " << problem;
        if (!c.fits) {
            // A refusal has to contain the setting's whole description.
            EXPECT_NE(problem.find(DescribeSetting(*s)), std::string::npos) << problem;
        }
    }
    EXPECT_EQ(DescribeSetting(*FindCameraSetting("gain")),
              "gain takes 1 decimal value (0 to 66): index");
}

TEST(CameraSettingsCatalogue, SensorSizesByCodeNameOrDimensions) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> code;
    };
    // Matching is exact apart from case: a trailing space is not trimmed, and both dimensions must
    // agree.
    const Case cases[] = {
        {"0", 0},
        {"QXGA", 0},
        {"xga", 1},
        {"640x480", 2},
        {"1080P", 3},
        {"1920X1080", 3},
        {"", std::nullopt},
        {"4", std::nullopt},
        {"-1", std::nullopt},
        {"1080p ", std::nullopt},
        {"640x481", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSensorSize(c.text), c.code) << '"' << c.text << '"';
    EXPECT_EQ(ParseSensorSize(std::string(50000, 'x')), std::nullopt);
    EXPECT_EQ(FindSensorSize(3)->width, 1920u);
    EXPECT_EQ(FindSensorSize(4), nullptr);
    EXPECT_EQ(SensorSizeList(),
              "0 QXGA 2048x1536, 1 XGA 1024x768, 2 VGA 640x480, 3 1080p 1920x1080");
}

}  // namespace
}  // namespace korvel
