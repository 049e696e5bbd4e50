#include "viewer_settings/viewer_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "viewer_settings/parameter_file.h"

namespace korvel {
namespace {

struct Default {
    const char* name;
    SettingWord ViewerSettings::*setting;
    std::int32_t value;
};

// The values the viewer starts with before any parameter file is read.
constexpr Default kDefaults[] = {
    {"priority", &ViewerSettings::priority, 0},
    {"gain index", &ViewerSettings::gainIndex, 0},
    {"sharpness", &ViewerSettings::sharpness, 36},
    {"colour density", &ViewerSettings::colorDensity, 26},
    {"red level", &ViewerSettings::redLevel, 121},
    {"blue level", &ViewerSettings::blueLevel, 106},
    {"AE target", &ViewerSettings::aeTarget, 127},
    {"sensor size code", &ViewerSettings::sensorSizeCode, 3},
    {"DVI resolution code", &ViewerSettings::dviResolutionCode, 3},
    {"still count index", &ViewerSettings::stillCountIndex, 0},
    {"still interval index", &ViewerSettings::stillIntervalIndex, 0},
    {"shutter speed code", &ViewerSettings::shutterSpeedCode, 0},
    {"image quality", &ViewerSettings::imageQuality, 0},
    {"auto contrast mode", &ViewerSettings::autoContrastMode, 0},
    {"AE mode", &ViewerSettings::aeMode, 0},
    {"white balance mode", &ViewerSettings::whiteBalanceMode, 0},
    {"AGC mode", &ViewerSettings::agcMode, 0},
    {"flickerless mode", &ViewerSettings::flickerlessMode, 0},
    {"reserved word", &ViewerSettings::reservedWord, 0},
    {"mirror mode", &ViewerSettings::mirrorMode, 0},
    {"zoom mode", &ViewerSettings::zoomMode, 0},
    {"zoom quality", &ViewerSettings::zoomQuality, 7},
    {"BLC mode", &ViewerSettings::blcMode, 0},
};

void ExpectDefaults(const ViewerSettings& settings) {
    for (const Default& d : kDefaults) {
        EXPECT_EQ((settings.*d.setting).load(), d.value) << d.name;
    }
    EXPECT_EQ(settings.dataFolder.Get(), "");
}

TEST(ViewerSettings, StartsWithTheCompiledInDefaults) {
    ViewerSettings settings;
    ExpectDefaults(settings);
    ExpectDefaults(ViewerSettingsRecord());
}

TEST(ViewerSettings, ResetRestoresEveryDefault) {
    ViewerSettings settings;
    for (const Default& d : kDefaults) {
        (settings.*d.setting) = d.value + 1000;
    }
    settings.dataFolder.Set("/srv/pictures");
    ResetViewerSettings(settings);
    ExpectDefaults(settings);
}

TEST(DataFolder, KeepsAtMost259BytesUpToTheFirstNul) {
    const std::string longest(kDataFolderMaxLength, 'a');
    struct Case {
        std::string given;
        std::string kept;
        bool whole;
    };
    const Case cases[] = {
        {"", "", true},
        {"/home/user/Pictures", "/home/user/Pictures", true},
        {"/m\351dia", "/m\351dia", true},  // 8-bit text is kept byte for byte
        {longest, longest, true},
        {longest + "b", longest, false},
        {std::string("/tmp\0/etc", 9), "/tmp", false},
    };
    for (const Case& c : cases) {
        DataFolder folder;
        EXPECT_EQ(folder.Set(c.given), c.whole) << c.given;
        EXPECT_EQ(folder.Get(), c.kept) << c.given;
    }
}

// Loads and folder changes on one thread while a display-like and a capture-like reader run:
// the readers must only ever see whole values that were really stored.
TEST(ViewerSettings, ReadersSeeWholeValuesWhileTheSettingsChange) {
    ViewerSettings settings;
    const std::string folders[2] = {std::string(200, 'x'), "/data"};
    std::array<std::array<std::uint8_t, kParameterFileSize>, 2> images;
    for (int i = 0; i < 2; ++i) {
        ViewerSettings source;
        source.sensorSizeCode = i == 0 ? 3 : 1;
        source.zoomMode = i == 0 ? 0 : 3;
        source.dataFolder.Set(folders[i]);
        images[i] = EncodeParameterFile(source);
    }

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::int32_t code = settings.sensorSizeCode.load();
            const std::int32_t zoom = settings.zoomMode.load();
            const std::string folder = settings.dataFolder.Get();
            ASSERT_TRUE(code == 3 || code == 1) << code;
            ASSERT_TRUE(zoom == 0 || zoom == 3) << zoom;
            ASSERT_TRUE(folder.empty() || folder == folders[0] || folder == folders[1]);
            ++reads;
        }
    });
    // Keep changing until the reader has really run alongside for a while.
    for (int round = 0; round < 2000 || reads.load() < 500; ++round) {
        DecodeParameterFile(images[round % 2], settings);
        settings.dataFolder.Set(folders[(round + 1) % 2]);
    }
    done = true;
    reader.join();
}

}  // namespace
}  // namespace korvel
