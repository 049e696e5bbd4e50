// Still and continuous capture in the running viewer on the simulated camera: the files, their
// names and contents as a real reader sees them, and the failures a user must be told about.
#include "capture/still_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "control_id.h"
#include "shell/display_thread.h"
#include "viewer_fixture.h"

namespace korvel::halvex {
namespace {

using namespace korvel::halvex::testing;

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool HaveFfmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// The picture of an image file as ffmpeg decodes it, top row first, RGB.
QImage Decode(const fs::path& file) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
        file.string() + "'";
    FILE* probe = popen(command.c_str(), "r");
    int width = 0, height = 0;
    if (!probe || std::fscanf(probe, "%d,%d", &width, &height) != 2) {
        if (probe) pclose(probe);
        return {};
    }
    pclose(probe);
    QImage image(width, height, QImage::Format_RGB888);
    FILE* decode = popen(
        ("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
    if (!decode) return {};
    for (int y = 0; y < height; ++y) {
        if (std::fread(image.scanLine(y), 1, std::size_t(width) * 3, decode) !=
            std::size_t(width) * 3) {
            pclose(decode);
            return {};
        }
    }
    pclose(decode);
    return image;
}

// The simulated camera's picture: colour bars across the top half (white, yellow, cyan, green,
// magenta, red, blue, black), a grey ramp below them.
void ExpectCameraPicture(const QImage& image, int tolerance, const std::string& what) {
    ASSERT_FALSE(image.isNull()) << what;
    const int w = image.width(), h = image.height();
    struct Probe {
        int bar;
        int r, g, b;
    } const bars[] = {{1, 235, 235, 16}, {2, 16, 235, 235}, {5, 235, 16, 16}, {6, 16, 16, 235}};
    for (const Probe& p : bars) {
        const QColor c = image.pixelColor(w / 8 * p.bar + w / 16, h / 4 + h / 8);
        EXPECT_NEAR(c.red(), p.r, tolerance) << what << " bar " << p.bar;
        EXPECT_NEAR(c.green(), p.g, tolerance) << what << " bar " << p.bar;
        EXPECT_NEAR(c.blue(), p.b, tolerance) << what << " bar " << p.bar;
    }
    // Below the bars the ramp is grey and brightens to the right: the picture is not upside
    // down or mirrored.
    const QColor left = image.pixelColor(w / 8, h / 2 + h / 64);
    const QColor right = image.pixelColor(w * 7 / 8, h / 2 + h / 64);
    EXPECT_NEAR(left.red(), left.blue(), tolerance) << what;
    EXPECT_LT(left.green() + 60, right.green()) << what;
}

class StillCapture : public ViewerRun {
  protected:
    void SetUp() override {
        ViewerRun::SetUp();
        korvel::sim::Timing fast = Bus::Instance().GetTiming();
        fast.still_unit = std::chrono::milliseconds(10);
        Bus::Instance().SetTiming(fast);
    }
    // Starts the viewer and waits for the live picture.
    void StartLive() {
        Start();
        ASSERT_TRUE(WaitUntil(CaptionShowsRates, 8000));
    }
};

const std::regex kStillName(R"(File_\d{4}-\d{2}-\d{2}_\d{6}\.jpg)");

TEST_F(StillCapture, StillWritesAJpegIntoTheDataFolderAsTheCameraSawIt) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: the pictures cannot be read back";
    struct Case {
        const char* folder;
        fs::path where;
    };
    const Case cases[] = {{"pics", folder_ / "pics"}, {"pics/", folder_ / "pics"}, {"", folder_}};
    fs::create_directories(folder_ / "pics");
    StartLive();
    for (const Case& c : cases) {
        ViewerSettingsRecord().data_folder.Set(c.folder);
        const auto before = FilesIn(c.where);
        ShootStills(false);
        auto after = FilesIn(c.where);
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        // A second in the same second replaces the first; either way one new name at most.
        ASSERT_LE(added.size(), 1u) << c.folder;
        std::string name = added.empty() ? "" : added[0];
        if (name.empty()) {
            for (const auto& f : after)
                if (std::regex_match(f, kStillName)) name = f;
        }
        ASSERT_TRUE(std::regex_match(name, kStillName)) << "folder '" << c.folder << "': " << name;
        const QImage picture = Decode(c.where / name);
        ASSERT_EQ(picture.size(), QSize(1920, 1080)) << name;
        ExpectCameraPicture(picture, 40, name);
    }
    // Live view runs again after every capture.
    EXPECT_TRUE(WaitUntil([] { return State().display.alive.load() == 1; }));
    Stop();
}

TEST_F(StillCapture, ContinuousShootWritesNumberedTiffsWithOneTimeStamp) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed: the pictures cannot be read back";
    StartLive();
    // After the panel's start, which takes the camera's still count.
    ViewerSettings& settings = ViewerSettingsRecord();
    settings.still_count_index = 2;  // three pictures
    settings.image_quality = 1;      // "High": TIFF
    settings.data_folder.Set((folder_ / "series").string());
    fs::create_directories(folder_ / "series");
    ShootStills(true);
    const auto files = FilesIn(folder_ / "series");
    ASSERT_EQ(files.size(), 3u);
    const std::regex numbered(R"((File_\d{4}-\d{2}-\d{2}_\d{6})_C0([1-3])\.tif)");
    std::smatch first;
    ASSERT_TRUE(std::regex_match(files[0], first, numbered)) << files[0];
    for (int i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(files[i], m, numbered)) << files[i];
        EXPECT_EQ(m[1].str(), first[1].str()) << "one time stamp for the whole series";
        EXPECT_EQ(m[2].str(), std::to_string(i + 1));
        // TIFF is uncompressed: the colours are the conversion's own.
        ExpectCameraPicture(Decode(folder_ / "series" / files[i]), 25, files[i]);
    }
    Stop();
}

TEST_F(StillCapture, ACameraThatTakesNoPictureGivesUpInTimeAndLiveViewReturns) {
    StartLive();
    ViewerSettingsRecord().data_folder.Set(folder_.string());
    // Gone from the bus: the still-ready byte never reads 1.
    Bus::Instance().Unplug();
    const std::uint32_t started = MillisecondClock();
    ShootStills(false);
    const std::uint32_t took = MillisecondClock() - started;
    // Still: one picture at one tenth of a second, so (1 x 1 + 50) x 100 ms.
    EXPECT_GE(took, 5100u);
    // Bounded: it gives up rather than waiting for a camera that is gone (a loaded machine
    // stretches the restart of the live view that follows).
    EXPECT_LT(took, 20000u * kTimeScale);
    EXPECT_TRUE(FilesIn(folder_).size() <= 1u) << "only the parameter file, no picture";
    EXPECT_TRUE(Live()->windowTitle().contains("Capture failed"))
        << Live()->windowTitle().toStdString();
    Bus::Instance().Replug();
    EXPECT_TRUE(WaitUntil(CaptionShowsRates, 8000)) << "live view did not come back";
    Stop();
}

TEST_F(StillCapture, AFolderThatCannotTakeTheFileIsReportedAndLeavesNothing) {
    StartLive();
    ViewerSettingsRecord().data_folder.Set((folder_ / "missing").string());
    ShootStills(false);
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
    EXPECT_TRUE(Live()->windowTitle().contains("Capture failed"))
        << Live()->windowTitle().toStdString();
    // The notice goes after a few seconds; the rates stay.
    EXPECT_TRUE(WaitUntil([] { return !Live()->windowTitle().contains("Capture failed"); }, 9000));
    Stop();
}

// A count or interval the camera would refuse (a damaged parameter file) takes no picture and
// says so, instead of driving the loop over the pictures (a million of them, window frozen).
TEST_F(StillCapture, CountsAndIntervalsTheCameraRefusesTakeNoPicture) {
    StartLive();
    ViewerSettings& settings = ViewerSettingsRecord();
    settings.data_folder.Set(folder_.string());
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {10, 0}, {0, 10},     {-1, 0},
        {0, -2}, {999999, 0}, {std::numeric_limits<std::int32_t>::max(), 0},
    };
    for (auto [countIndex, intervalIndex] : cases) {
        SCOPED_TRACE(std::to_string(countIndex) + ", " + std::to_string(intervalIndex));
        settings.still_count_index = countIndex;
        settings.still_interval_index = intervalIndex;
        Bus::Instance().ClearLog();
        ShootStills(true);
        EXPECT_TRUE(Live()->windowTitle().contains("Capture refused"))
            << Live()->windowTitle().toStdString();
        EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{});
    }
    Stop();
}

// A capture of several pictures keeps the windows responsive, and the panel's Continuous Shoot
// button, which reads "Stop" meanwhile, ends it.
TEST_F(StillCapture, ACaptureOfSeveralPicturesCanBeStopped) {
    StartLive();
    ViewerSettings& settings = ViewerSettingsRecord();
    settings.data_folder.Set(folder_.string());
    settings.still_count_index = 9;     // ten pictures
    settings.still_interval_index = 9;  // a second apart
    korvel::sim::Timing slow = Bus::Instance().GetTiming();
    slow.still_unit = std::chrono::milliseconds(100);  // the camera's own pace: ten seconds
    Bus::Instance().SetTiming(slow);
    auto* shoot = FindControl<QPushButton>(Panel(), 1003);
    ASSERT_NE(shoot, nullptr);
    QString textDuring;
    QTimer::singleShot(300, [&] {
        textDuring = shoot->text();
        shoot->click();
    });
    shoot->click();
    EXPECT_EQ(textDuring, "Stop") << "no event ran during the capture";
    EXPECT_EQ(shoot->text(), "Continuous Shoot");
    EXPECT_TRUE(Live()->windowTitle().contains("Capture stopped"))
        << Live()->windowTitle().toStdString();
    EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{});
    EXPECT_TRUE(WaitUntil(CaptionShowsRates, 8000)) << "live view did not come back";
    Stop();
}

}  // namespace
}  // namespace korvel::halvex
