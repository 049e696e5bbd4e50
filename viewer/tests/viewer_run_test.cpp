// The whole viewer on the simulated camera: start-up, the live picture and its caption, the
// live window's layout, unplugging and re-plugging, and shut-down with its parameter file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "control_id.h"
#include "korvel_api.h"
#include "panel/control_panel.h"
#include "shell/gui_bridge.h"
#include "shell/live_window.h"
#include "shell/viewer_app.h"
#include "shell/viewer_state.h"
#include "usb/sim_camera.h"
#include "viewer_fixture.h"
#include "viewer_settings/parameter_file.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::halvex {
namespace {

using namespace korvel::halvex::testing;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ViewerRun, LivePictureAndCaption) {
    Start();
    ASSERT_NE(Live(), nullptr);
    EXPECT_EQ(Live()->windowTitle(), "Live");
    ASSERT_TRUE(WaitUntil(PictureShown)) << "no live picture";
    ASSERT_TRUE(WaitUntil(CaptionShowsRates, 8000)) << Live()->windowTitle().toStdString();
    const auto [shown, completed] = CaptionRates();
    EXPECT_GT(completed, 1.0);
    EXPECT_GT(shown, 0.0);

    // At 100 % the image area holds the frame at its own size: the simulated camera's colour
    // bars across the top half (white, yellow, cyan, green, magenta, red, blue, black).
    QImage grabbed = Live()->ImageArea()->grab().toImage();
    ASSERT_EQ(grabbed.width(), 1920);
    struct Bar {
        int index;
        bool red, green, blue;
    };
    const Bar bars[] = {{1, true, true, false},
                        {2, false, true, true},
                        {5, true, false, false},
                        {6, false, false, true}};
    const int y = 1080 / 4 + 100;  // below the frame number, above the ramp
    for (const Bar& bar : bars) {
        const QColor c = grabbed.pixelColor(1920 / 8 * bar.index + 1920 / 16, y);
        EXPECT_EQ(c.red() > 150, bar.red) << "bar " << bar.index;
        EXPECT_EQ(c.green() > 150, bar.green) << "bar " << bar.index;
        EXPECT_EQ(c.blue() > 150, bar.blue) << "bar " << bar.index;
    }
    Stop();
}

TEST_F(ViewerRun, UnplugEndsTheDisplayAndReplugRestartsIt) {
    Start();
    ASSERT_TRUE(WaitUntil(CaptionShowsRates, 8000));
    Bus::Instance().Unplug();
    ASSERT_TRUE(WaitUntil([] { return State().display.alive.load() == 0; }));
    ASSERT_TRUE(WaitUntil([] { return Live()->windowTitle() == "Live"; }));
    EXPECT_EQ(State().display_thread_owned.load(), 0);

    Bus::Instance().Replug();
    ASSERT_TRUE(WaitUntil([] { return State().display.alive.load() == 1; }));
    ASSERT_TRUE(WaitUntil(CaptionShowsRates, 8000)) << "no new picture after re-plugging";
    Stop();
}

TEST_F(ViewerRun, ScrollFiguresOfAFullHdPictureAtFullSize) {
    Start();
    LiveWindow* live = Live();
    ASSERT_TRUE(WaitUntil([&] { return live->Figures().content.width == 1920; }));
    // A client area of 640 x 480 between the scroll bars.
    const int barWidth = live->verticalScrollBar()->sizeHint().width();
    const int barHeight = live->horizontalScrollBar()->sizeHint().height();
    live->resize(640 + barWidth, 480 + barHeight);
    ASSERT_TRUE(WaitUntil([&] { return live->viewport()->size() == QSize(640, 480); }));
    QCoreApplication::processEvents();

    const LiveLayout& f = live->Figures();
    EXPECT_EQ(f.mx, 1280);
    EXPECT_EQ(f.my, 600);
    QScrollBar* h = live->horizontalScrollBar();
    QScrollBar* v = live->verticalScrollBar();
    EXPECT_EQ(h->maximum(), 1280);
    EXPECT_EQ(h->pageStep(), 640);
    EXPECT_EQ(h->singleStep(), 4);
    EXPECT_EQ(v->maximum(), 600);
    EXPECT_EQ(v->pageStep(), 480);
    EXPECT_EQ(v->singleStep(), 4);

    // A click in the trough moves by a quarter of the client area, an arrow by the line step.
    h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(h->value(), 160);
    v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(v->value(), 120);
    v->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(v->value(), 116);
    EXPECT_EQ(live->ImageArea()->pos(), QPoint(-160, -116));
    // Jumps to either end are ignored.
    h->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(h->value(), 160);
    EXPECT_EQ(live->ImageArea()->pos(), QPoint(-160, -116));
    Stop();
}

TEST_F(ViewerRun, FitModeCentresThePictureBetweenBlackBands) {
    ViewerSettingsRecord().zoom_mode = 3;
    Start();
    LiveWindow* live = Live();
    live->resize(640, 480);
    ASSERT_TRUE(WaitUntil([&] { return live->ImageArea()->size() == QSize(640, 480); }));
    ASSERT_TRUE(WaitUntil(PictureShown));
    // A picture drawn after the resize.
    ASSERT_TRUE(WaitUntil([] { return CaptionShowsRates(); }, 8000));
    const QImage grabbed = live->ImageArea()->grab().toImage();
    ASSERT_EQ(grabbed.size(), QSize(640, 480));
    for (const QPoint black :
         {QPoint(320, 5), QPoint(320, 55), QPoint(320, 425), QPoint(320, 475)}) {
        EXPECT_EQ(grabbed.pixelColor(black), QColor(Qt::black)) << black.y();
    }
    // Inside the picture: the yellow bar.
    const QColor yellow = grabbed.pixelColor(640 / 8 + 40, 60 + 360 / 4 + 30);
    EXPECT_GT(yellow.red(), 150);
    EXPECT_GT(yellow.green(), 150);
    EXPECT_LT(yellow.blue(), 100);
    EXPECT_EQ(live->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(live->verticalScrollBar()->maximum(), 0);
    Stop();
}

TEST_F(ViewerRun, StartAndCloseWithoutCameraWritesTheDefaultFile) {
    Bus::Instance().Unplug();
    Start();
    Stop();
    const fs::path file = folder_ / kViewerParameterFileName;
    ASSERT_TRUE(fs::exists(file));
    ASSERT_EQ(fs::file_size(file), kParameterFileSize);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(kParameterFileSize);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    ViewerSettings defaults;
    const auto expected = EncodeParameterFile(defaults);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
}

TEST_F(ViewerRun, ShutDownReleasesEverythingAndWritesTheSettingsLast) {
    Start();
    ASSERT_TRUE(WaitUntil(PictureShown));
    ViewerSettingsRecord().sharpness = 44;  // as the panel would leave it
    Stop();
    const ViewerState& state = State();
    EXPECT_EQ(state.link.alive.load(), 0);
    EXPECT_EQ(state.display.alive.load(), 0);
    for (const auto* buffer : state.frame_buffers) EXPECT_EQ(buffer, nullptr);
    for (const auto& bitmap : state.display_bitmaps) EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(Korvel_Term(), 1) << "the library was not terminated";
    ViewerSettings read;
    ASSERT_EQ(ReadParameterFile(folder_ / kViewerParameterFileName, read), kParameterFileOk);
    EXPECT_EQ(read.sharpness.load(), 44);
}

TEST_F(ViewerRun, ValuesOnNoListAreUsedSafelyAndWrittenBackUnchanged) {
    ViewerSettings odd;
    odd.priority = 1;  // the panel's values stay, whatever the camera holds
    odd.zoom_mode = 9;
    odd.shutter_speed_code = 99;
    odd.still_count_index = 57;
    odd.still_interval_index = -3;
    odd.image_quality = 12;
    odd.mirror_mode = 40;
    odd.gain_index = 500;
    const fs::path file = folder_ / kViewerParameterFileName;
    ASSERT_EQ(WriteParameterFile(file, odd), kParameterFileOk);
    ViewerSettingsRecord().zoom_quality = 42;  // not in the file; any number reaches the scaler
    Start();
    // An unknown zoom mode shows the picture at its own size.
    ASSERT_TRUE(WaitUntil(CaptionShowsRates, 8000));
    EXPECT_EQ(Live()->ImageArea()->size(), QSize(1920, 1080));
    Stop();

    ViewerSettings after;
    ASSERT_EQ(ReadParameterFile(file, after), kParameterFileOk);
    for (const ParameterFileWord& word : kParameterFileWords) {
        EXPECT_EQ((after.*word.setting).load(), (odd.*word.setting).load())
            << "offset " << word.offset;
    }
}

TEST_F(ViewerRun, PriorityPcFileGoesIntoTheCameraAndIsSaved) {
    {
        ViewerSettings file;
        file.priority = 1;
        file.sharpness = 50;
        file.ae_target = 90;
        ASSERT_EQ(WriteParameterFile(folder_ / kViewerParameterFileName, file), kParameterFileOk);
    }
    korvel::sim::Timing fast = Bus::Instance().GetTiming();
    fast.save = std::chrono::milliseconds(50);
    Bus::Instance().SetTiming(fast);
    Start();
    // The synchronisation runs behind the shown panel; closing at once would end it early.
    ASSERT_TRUE(WaitUntil([] { return !Panel()->CameraSyncRunning(); }));
    Stop();

    // Power the camera off and on: only saved settings survive.
    Bus::Instance().Unplug();
    Bus::Instance().Replug();
    ASSERT_EQ(Korvel_Init(), 0);
    ASSERT_TRUE(WaitUntil([] {
        std::uint32_t status = 4;
        return Korvel_GetInformation(0, &status) == 0 &&
               (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
    }));
    std::int32_t sharpness = -1, target = -1;
    EXPECT_EQ(Korvel_GetSharp(&sharpness), 0);
    EXPECT_EQ(Korvel_GetAETarget(&target), 0);
    Korvel_Term();
    EXPECT_EQ(sharpness, 50);
    EXPECT_EQ(target, 90);
}

// Std::filesystem cannot make a pipe; the viewer must not wait on one.
void MakeFifo(const fs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// A parameter file that is there but does not read holds settings the viewer does not know: it
// is left as it is at close, and the user hears of it. Each case leaves the file's bytes (or
// its kind) as they were.
TEST_F(ViewerRun, AParameterFileThatDoesNotReadIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a file whose read fails",
         [](const fs::path& file) {
             ViewerSettings kept;
             kept.gain_index = 33;
             ASSERT_EQ(WriteParameterFile(file, kept), kParameterFileOk);
             SetParameterFileReadFaultForTesting(EIO);
         }},
        {"a pipe", MakeFifo},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_ / kViewerParameterFileName;
        fs::remove_all(file);
        c.make(file);
        const auto kind = fs::symlink_status(file).type();
        std::vector<std::uint8_t> before;
        if (fs::is_regular_file(file)) before = ReadBytes(file);
        ::testing::internal::CaptureStderr();
        Start();
        SetParameterFileReadFaultForTesting(0);
        EXPECT_EQ(ViewerSettingsRecord().gain_index.load(), 0);  // the defaults
        ViewerSettingsRecord().sharpness = 50;
        shell_messages_.clear();
        Stop();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::symlink_status(file).type(), kind);
        if (!before.empty()) {
            EXPECT_EQ(ReadBytes(file), before);
        }
        EXPECT_NE(err.find("cannot read Korvel_Viewer.dat"), std::string::npos) << err;
        EXPECT_NE(err.find("left as it is"), std::string::npos) << err;
        ASSERT_EQ(shell_messages_.size(), 1u);
        EXPECT_TRUE(shell_messages_[0].contains("left as it is"));
        EXPECT_EQ(exit_code_, 1);
    }
}

// Closing saves through a symbolic link, dangling or not; a save that fails is reported on
// standard error and in a box, and leaves what was there.
TEST_F(ViewerRun, ClosingSavesThroughLinksAndReportsAFailedSave) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool saved;
    };
    const Case cases[] = {
        {"a dangling link",
         [this](const fs::path& file) {
             fs::create_directory(folder_ / "kept");
             fs::create_symlink("kept/settings.dat", file);
         },
         true},
        {"a link into a folder that does not exist",
         [](const fs::path& file) { fs::create_symlink("gone/settings.dat", file); }, false},
        {"a read-only file",
         [](const fs::path& file) {
             ViewerSettings kept;
             ASSERT_EQ(WriteParameterFile(file, kept), kParameterFileOk);
             fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_ / kViewerParameterFileName;
        fs::remove_all(file);
        fs::remove_all(folder_ / "kept");
        c.make(file);
        const auto kind = fs::symlink_status(file).type();
        std::vector<std::uint8_t> before;
        if (fs::is_regular_file(file)) before = ReadBytes(file);
        Bus::Instance().Unplug();  // no camera: the panel keeps the file's settings
        Start();
        ViewerSettingsRecord().sharpness = 50;
        shell_messages_.clear();
        ::testing::internal::CaptureStderr();
        Stop();
        const std::string err = ::testing::internal::GetCapturedStderr();
        Bus::Instance().Reset();
        EXPECT_EQ(fs::symlink_status(file).type(), kind);
        if (c.saved) {
            EXPECT_EQ(exit_code_, 0);
            EXPECT_TRUE(shell_messages_.empty());
            ViewerSettings read;
            ASSERT_EQ(ReadParameterFile(folder_ / "kept" / "settings.dat", read), kParameterFileOk);
            EXPECT_EQ(read.sharpness.load(), 50);
        } else {
            EXPECT_EQ(exit_code_, 1);
            EXPECT_NE(err.find("could not be saved"), std::string::npos) << err;
            ASSERT_EQ(shell_messages_.size(), 1u);
            EXPECT_TRUE(shell_messages_[0].contains("could not be saved"));
            if (!before.empty()) {
                EXPECT_EQ(ReadBytes(file), before);
            }
        }
    }
}

// A slow camera (two seconds a control transfer) holds no window: both are shown when start-up
// returns, the synchronisation still running behind the panel, and closing does not wait for it.
TEST_F(ViewerRun, ASlowCameraShowsTheWindowsAtOnce) {
    setenv("KORVEL_SIMULATE", "slow-control=2s", 1);
    Start();
    ASSERT_NE(Panel(), nullptr);
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_TRUE(Live()->isVisible());
    EXPECT_TRUE(Panel()->CameraSyncRunning());
    // The windows take their events meanwhile.
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    EXPECT_TRUE(WaitUntil([&ran] { return ran; }, 1000));
    Stop();
    EXPECT_EQ(exit_code_, 0);
    EXPECT_TRUE(fs::exists(folder_ / kViewerParameterFileName));
}

// A movie that cannot be recorded is not just a Movie button that unchecks itself: the panel
// says why.
TEST_F(ViewerRun, AMovieThatCannotBeRecordedSaysWhy) {
    Start();
    ASSERT_TRUE(WaitUntil(PictureShown));
    ViewerSettingsRecord().data_folder.Set((folder_ / "gone").string());
    auto* movie = FindControl<QPushButton>(Panel(), 1004);
    ASSERT_NE(movie, nullptr);
    movie->click();
    ASSERT_TRUE(WaitUntil([this] { return !panel_messages_.empty(); }));
    EXPECT_FALSE(movie->isChecked());
    EXPECT_EQ(movie->text(), "Movie");
    EXPECT_TRUE(panel_messages_[0].contains("does not exist")) << panel_messages_[0].toStdString();
    EXPECT_EQ(State().recording.alive.load(), 0);
    Stop();
}

}  // namespace
}  // namespace korvel::halvex
