/*
 * Checks the defaults, the reset, the folder cutting and the concurrent reading of the viewer
 * settings. One table, kDefaults, pairs each number with its expected start value, and
 * ExpectDefaults walks it for both a fresh record and a reset one. The last test encodes two
 * parameter file images, then decodes them in turn into a shared object while a second thread
 * reads it. There a torn or invented value, not a wrong default, is what makes an assertion fail.
 */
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

// Holds a pointer to member, so one loop can reach the same setting in whichever ViewerSettings
// object it is given.
struct Default {
    const char* name;
    SettingWord ViewerSettings::*setting;
    std::int32_t value;
};

// The values the viewer starts with before any parameter file is read.
constexpr Default kDefaults[] = {
    {"priority", &ViewerSettings::priority, 0},
    {"gain index", &ViewerSettings::gain_index, 0},
    {"sharpness", &ViewerSettings::sharpness, 36},
    {"colour density", &ViewerSettings::color_density, 26},
    {"red level", &ViewerSettings::red_level, 121},
    {"blue level", &ViewerSettings::blue_level, 106},
    {"AE target", &ViewerSettings::ae_target, 127},
    {"sensor size code", &ViewerSettings::sensor_size_code, 3},
    {"DVI resolution code", &ViewerSettings::dvi_resolution_code, 3},
    {"still count index", &ViewerSettings::still_count_index, 0},
    {"still interval index", &ViewerSettings::still_interval_index, 0},
    {"shutter speed code", &ViewerSettings::shutter_speed_code, 0},
    {"image quality", &ViewerSettings::image_quality, 0},
    {"auto contrast mode", &ViewerSettings::auto_contrast_mode, 0},
    {"AE mode", &ViewerSettings::ae_mode, 0},
    {"white balance mode", &ViewerSettings::white_balance_mode, 0},
    {"AGC mode", &ViewerSettings::agc_mode, 0},
    {"flickerless mode", &ViewerSettings::flickerless_mode, 0},
    {"reserved word", &ViewerSettings::reserved_word, 0},
    {"mirror mode", &ViewerSettings::mirror_mode, 0},
    {"zoom mode", &ViewerSettings::zoom_mode, 0},
    {"zoom quality", &ViewerSettings::zoom_quality, 7},
    {"BLC mode", &ViewerSettings::blc_mode, 0},
};

void ExpectDefaults(const ViewerSettings& settings) {
    for (const Default& d : kDefaults) {
        // The name is streamed because all rows share this line, and a failure would otherwise not
        // tell which setting differs.
        EXPECT_EQ((settings.*d.setting).load(), d.value) << d.name;
    }
    EXPECT_EQ(settings.data_folder.Get(), "");
}

TEST(ViewerSettings, StartsWithTheCompiledInDefaults) {
    ViewerSettings settings;
    ExpectDefaults(settings);
    // The shared record is compared too, which holds only while nothing in this process has
    // written to it.
    ExpectDefaults(ViewerSettingsRecord());
}

TEST(ViewerSettings, ResetRestoresEveryDefault) {
    ViewerSettings settings;
    // Adding 1000 moves each word off its own default, for example 36 to 1036, so a reset that
    // skips one of them is caught.
    for (const Default& d : kDefaults) {
        (settings.*d.setting) = d.value + 1000;
    }
    settings.data_folder.Set("/srv/pictures");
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
    // The fifth case is 260 bytes, so its last byte is dropped and Set returns false. The sixth
    // passes the length 9 (4 + 1 + 4) because a string built from the bare literal would already
    // end at the NUL.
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
    // Image 0 carries sensor code 3 with zoom 0, image 1 carries 1 with 3, so the two differ in
    // each field the reader checks.
    for (int i = 0; i < 2; ++i) {
        ViewerSettings source;
        source.sensor_size_code = i == 0 ? 3 : 1;
        source.zoom_mode = i == 0 ? 0 : 3;
        source.data_folder.Set(folders[i]);
        images[i] = EncodeParameterFile(source);
    }

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::int32_t code = settings.sensor_size_code.load();
            const std::int32_t zoom = settings.zoom_mode.load();
            const std::string folder = settings.data_folder.Get();
            // Each value is checked alone: a read during a load may pair the code of one image
            // with the zoom of the other. An empty folder is accepted because the reader can run
            // before the first change.
            ASSERT_TRUE(code == 3 || code == 1) << code;
            ASSERT_TRUE(zoom == 0 || zoom == 3) << zoom;
            ASSERT_TRUE(folder.empty() || folder == folders[0] || folder == folders[1]);
            ++reads;
        }
    });
    // Keep changing until the reader has really run alongside for a while.
    for (int round = 0; round < 2000 || reads.load() < 500; ++round) {
        // The folder set next is the one the image does not hold: round 0 decodes image 0 with the
        // 200-byte folder, then stores "/data".
        DecodeParameterFile(images[round % 2], settings);
        settings.data_folder.Set(folders[(round + 1) % 2]);
    }
    // Must come before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
}

}  // namespace
}  // namespace korvel
