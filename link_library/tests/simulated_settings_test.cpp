// The simulated camera's answer to the settings: the apply request changes its picture, one-push
// white balance and saving run over time and are polled through the exports as the viewer polls
// them, and saved settings outlive unplugging while unsaved ones do not.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "korvel_api.h"
#include "sim_fixture.h"

namespace korvel::testing {
namespace {

using sim::PictureSettings;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

void ExpectPicture(const PictureSettings& got, const PictureSettings& want,
                   const std::string& what) {
    EXPECT_NEAR(got.brightness, want.brightness, 0.02) << what;
    EXPECT_NEAR(got.red, want.red, 0.01) << what;
    EXPECT_NEAR(got.blue, want.blue, 0.01) << what;
    EXPECT_NEAR(got.saturation, want.saturation, 0.01) << what;
    EXPECT_NEAR(got.contrast, want.contrast, 0.01) << what;
    EXPECT_EQ(got.mirror_horizontal, want.mirror_horizontal) << what;
    EXPECT_EQ(got.mirror_vertical, want.mirror_vertical) << what;
}

PictureSettings With(const std::function<void(PictureSettings&)>& change) {
    PictureSettings p;
    change(p);
    return p;
}

struct PictureCase {
    std::string name;
    std::function<int32_t()> set;
    PictureSettings picture;
};

std::vector<PictureCase> PictureCases() {
    return {
        {"PowerOn", [] { return 0; }, PictureSettings{}},
        // The brightness of the top gain is the cube root of its factor (1 + C0/C0) x FD/8.
        {"Gain66", [] { return Korvel_SetGain(66); },
         With([](auto& p) { p.brightness = static_cast<float>(std::cbrt(2.0 * 0xFD / 8)); })},
        {"AETarget", [] { return Korvel_SetAETarget(0x40); },
         With([](auto& p) { p.brightness = 0.5f; })},
        {"WhiteBalance", [] { return Korvel_SetWB(0xC0, 0x40); },
         With([](auto& p) { p.red = 1.5f, p.blue = 0.5f; })},
        {"AutomaticWhiteBalanceStaysNeutral",
         [] { return Korvel_SetWB(0xC0, 0x40) + Korvel_SetAWB(1); }, PictureSettings{}},
        {"ColorDensity", [] { return Korvel_SetColorDensity(32); },
         With([](auto& p) { p.saturation = 0.5f; })},
        {"AutoContrast", [] { return Korvel_SetAutoContrast(3); },
         With([](auto& p) { p.contrast = 1.5f; })},
        {"MirrorHorizontal", [] { return Korvel_SetMirror(1, 0); },
         With([](auto& p) { p.mirror_horizontal = true; })},
        {"MirrorVertical", [] { return Korvel_SetMirror(0, 1); },
         With([](auto& p) { p.mirror_vertical = true; })},
    };
}

// Each setting from the power-on state.
class Picture : public SimulatedCamera, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(Picture, AppliedSettingsChangeIt) {
    const PictureCase& c = GetParam();
    ASSERT_EQ(c.set(), 0);
    ExpectPicture(Bus().AppliedPicture(), c.picture, c.name);
}

INSTANTIATE_TEST_SUITE_P(Settings, Picture, ::testing::ValuesIn(PictureCases()),
                         [](const auto& p) { return p.param.name; });

// A register write alone leaves the picture; the apply request hands over only the groups its
// mask names.
TEST_F(SimulatedCamera, OnlyTheAppliedGroupsReachThePicture) {
    uint64_t before = 0, after = 0;
    Bus().AppliedPicture(&before);
    const uint8_t top_gain[2] = {0xC0, 0xFD};
    ASSERT_EQ(Korvel_DeviceWrite(1, 55, 2, top_gain), 0);
    EXPECT_EQ(Bus().AppliedPicture(&after), PictureSettings{});
    EXPECT_EQ(after, before);

    ASSERT_EQ(Korvel_SetAETarget(0x80), 0);  // applies the AE target group only
    EXPECT_EQ(Bus().AppliedPicture(&after).brightness, 1.0f);
    EXPECT_NE(after, before);

    const uint8_t exposure_group[3] = {0x04, 0x00, 0x00};
    ASSERT_EQ(Korvel_DeviceWrite(2, 13, 3, exposure_group), 0);
    EXPECT_GT(Bus().AppliedPicture().brightness, 3.9f);
}

// Polls as the viewer does: start, then ask until the answer is no longer "running".
TEST_F(SimulatedCamera, OnePushWhiteBalanceRunsToItsEnd) {
    const auto started = steady_clock::now();
    ASSERT_EQ(Korvel_Start1PushAWB(), 0);
    int32_t red = -1, blue = -1;
    int32_t result = Korvel_Get1PushAWBResult(&red, &blue);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(red, -1);
    int polls = 1;
    while (result == 2 && steady_clock::now() - started < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(milliseconds(1));
        result = Korvel_Get1PushAWBResult(&red, &blue);
        ++polls;
    }
    EXPECT_EQ(result, 0);
    EXPECT_GE(steady_clock::now() - started, Bus().GetTiming().one_push_awb);
    EXPECT_GT(polls, 2);
    // Plausible levels, and red and blue told apart (they lie in reverse order).
    EXPECT_EQ(red, Bus().PeekRegister(1, 25));
    EXPECT_EQ(blue, Bus().PeekRegister(1, 24));
    EXPECT_NE(red, blue);
    EXPECT_GT(red, 0x20);
    EXPECT_LT(blue, 0xF0);
    // The caller hands the result on as the white balance.
    ASSERT_EQ(Korvel_SetWB(red, blue), 0);
    EXPECT_NEAR(Bus().AppliedPicture().red, red / 128.0, 0.01);
}

TEST_F(SimulatedCamera, SavingRunsToItsEnd) {
    const auto started = steady_clock::now();
    ASSERT_EQ(Korvel_SaveSettings(), 0);
    int32_t result = Korvel_GetSaveResult();
    EXPECT_EQ(result, 2);
    while (result == 2 && steady_clock::now() - started < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(milliseconds(1));
        result = Korvel_GetSaveResult();
    }
    EXPECT_EQ(result, 1);
    EXPECT_GE(steady_clock::now() - started, Bus().GetTiming().save);
}

void SaveAndWait() {
    ASSERT_EQ(Korvel_SaveSettings(), 0);
    ASSERT_TRUE(WaitFor([] { return Korvel_GetSaveResult() != 2; }));
}

void ReplugAndWait() {
    Bus().Unplug();
    ASSERT_TRUE(WaitFor([] { return !Connected(); }));
    Bus().Replug();
    ASSERT_TRUE(WaitFor(Connected));
}

TEST_F(SimulatedCamera, SavedSettingsOutliveReplugAndANewStart) {
    ASSERT_EQ(Korvel_SetSharp(5), 0);
    ASSERT_EQ(Korvel_SetMirror(1, 1), 0);
    ASSERT_EQ(Korvel_SetStillCount(7), 0);
    SaveAndWait();
    ASSERT_EQ(Korvel_SetSharp(9), 0);  // not saved

    ASSERT_EQ(Korvel_Term(), 0);
    Bus().Unplug();
    Bus().Replug();
    ASSERT_EQ(Korvel_Init(), 0);
    ASSERT_TRUE(WaitFor(Connected));

    int32_t sharp = -1, count = -1, h = -1, v = -1;
    EXPECT_EQ(Korvel_GetSharp(&sharp), 0);
    EXPECT_EQ(sharp, 5);
    EXPECT_EQ(Korvel_GetStillCount(&count), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(Korvel_GetMirror(&h, &v), 0);
    EXPECT_EQ(h + v, 2);
    // The camera applies what it kept at power-on, and is not saving any more.
    EXPECT_TRUE(Bus().AppliedPicture().mirror_horizontal);
    EXPECT_EQ(Korvel_GetSaveResult(), 1);
}

TEST_F(SimulatedCamera, UnsavedSettingsAreLostOnReplug) {
    int32_t factory = -1, sharp = -1;
    ASSERT_EQ(Korvel_GetSharp(&factory), 0);
    ASSERT_EQ(Korvel_SetSharp(factory + 1), 0);
    ASSERT_EQ(Korvel_SetMirror(1, 0), 0);
    ReplugAndWait();
    EXPECT_EQ(Korvel_GetSharp(&sharp), 0);
    EXPECT_EQ(sharp, factory);
    EXPECT_EQ(Bus().AppliedPicture(), PictureSettings{});
}

}  // namespace
}  // namespace korvel::testing
