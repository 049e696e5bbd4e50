// The control panel's commands on the simulated camera: list selections, the sensor size change,
// capture and recording buttons, the one-push white balance, All Read and All Write, parameter
// files, the data folder and the device control panel.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/device_control_panel.h"
#include "korvel_api.h"
#include "panel_fixture.h"
#include "viewer_settings/parameter_file.h"

namespace korvel::halvex {
namespace {

namespace id = panel_id;
using namespace korvel::halvex::testing;
using Calls = std::vector<std::string>;

// What the host records for one restart of the stream. The tests compare whole call lists, so a
// missing, extra or swapped call fails them.
const Calls kRestart = {"StopDisplayThread", "RestartDisplayThread"};
const ShownMessage kCommunicationError{QMessageBox::NoIcon, "info", "Communication Error"};

// Unplugging is noticed with some delay, so this waits until the library reports the loss; a
// command sent earlier could still find the camera connected. A failed ASSERT leaves only this
// helper, and the calling test runs on.
void UnplugCamera() {
    Bus().Unplug();
    ASSERT_TRUE(korvel::testing::WaitFor([] { return !korvel::testing::Connected(); }));
}

// Starts from -1 so that a getter that fails without writing cannot pass for the valid code 0. The
// failure is recorded as well, and the value is returned either way.
std::int32_t CameraValue(std::int32_t (*get)(std::int32_t*)) {
    std::int32_t value = -1;
    EXPECT_EQ(get(&value), 0);
    return value;
}

// Packs the two flags into the code that the mirror setting uses: both flips give 1 + 2 * 1 = 3,
// the vertical one alone gives 0 + 2 * 1 = 2.
std::int32_t CameraMirror() {
    std::int32_t horizontal = -1;
    std::int32_t vertical = -1;
    EXPECT_EQ(Korvel_GetMirror(&horizontal, &vertical), 0);
    return horizontal + 2 * vertical;
}

// Four frame buffers registered for the test's own stream.
class FrameBuffers {
  public:
    // Each block gets its full size before its address is taken and is not resized afterwards, so
    // the registered pointers stay valid as long as the object lives.
    FrameBuffers() {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            blocks_[i].assign(0x600200, 0);
            pointers_[i] = blocks_[i].data();
        }
        EXPECT_EQ(Korvel_RegisterBuffer(4, pointers_.data()), 0);
    }
    // The stream stops before its buffers are unregistered, and the blocks are freed only after
    // this body has run, so the library does not hold pointers to freed memory. Both calls also
    // run when a test leaves early through an ASSERT.
    ~FrameBuffers() {
        Korvel_StopTrans();
        Korvel_UnregisterBuffer();
    }

  private:
    std::array<std::vector<std::uint8_t>, 4> blocks_;
    std::array<std::uint8_t*, 4> pointers_{};
};

// Tests one bit of the status word, so other status bits do not disturb the answer. It takes no
// arguments so that WaitFor can poll it directly.
bool Streaming() {
    return (korvel::testing::StatusWord() & KORVEL_STATUS_STREAMING) != 0;
}

// ---- List selections ----

TEST_F(ControlPanelTest, CameraSelectionsStoreSendAndReportFailures) {
    Open();
    // The two choices of a row differ in value, so the second round shows that the setting moved
    // again without the camera. For the DVI resolution, for example, it goes from 1 for "720p" to
    // 0 for "XGA".
    const struct {
        int control;
        const char* plugged;    // chosen with the camera there: the camera takes it
        const char* unplugged;  // chosen without it: only the setting takes it
        std::int32_t plugged_value, unplugged_value;
        SettingWord ViewerSettings::*setting;
        // Reads the mode back through the library and not from the settings, which shows that the
        // choice reached the camera.
        std::function<std::int32_t()> camera;
        bool reports_failure;
    } cases[] = {
        {id::kDviResolution, "720p", "XGA", 1, 0, &ViewerSettings::dvi_resolution_code,
         [] { return CameraValue(Korvel_GetDVIResolution); }, true},
        {id::kShutterSpeed, "1/125", "1/250", 9, 12, &ViewerSettings::shutter_speed_code,
         [] { return CameraValue(Korvel_GetShutterSpeed); }, true},
        {id::kAe, "Center photometric", "OFF", 2, 0, &ViewerSettings::ae_mode,
         [] { return CameraValue(Korvel_GetAE); }, true},
        {id::kAutoContrast, "Hard", "Soft", 3, 1, &ViewerSettings::auto_contrast_mode,
         [] { return CameraValue(Korvel_GetAutoContrast); }, true},
        {id::kWhiteBalance, "AWB", "AWB Full", 1, 2, &ViewerSettings::white_balance_mode,
         [] { return CameraValue(Korvel_GetAWB); }, false},
        {id::kMirror, "H Flip & V Flip", "V Flip", 3, 2, &ViewerSettings::mirror_mode, CameraMirror,
         false},
        {id::kFlickerless, "60Hz", "50Hz", 1, 2, &ViewerSettings::flickerless_mode,
         [] { return CameraValue(Korvel_GetFlickerless); }, false},
        {id::kAgc, "ON", "OFF", 1, 0, &ViewerSettings::agc_mode,
         [] { return CameraValue(Korvel_GetAGC); }, false},
        {id::kBlc, "ON", "OFF", 1, 0, &ViewerSettings::blc_mode,
         [] { return CameraValue(Korvel_GetBacklightingAdjustment); }, false},
    };
    // Each value is read straight after its own choice, before a later row can touch the same
    // register: the AE and AGC modes share one.
    for (const auto& c : cases) {
        Choose(c.control, c.plugged);
        EXPECT_EQ((settings_.*c.setting).load(), c.plugged_value) << c.plugged;
        EXPECT_EQ(c.camera(), c.plugged_value) << c.plugged;
    }
    EXPECT_TRUE(messages_.empty());

    UnplugCamera();
    for (const auto& c : cases) {
        // Cleared for each row, so a reporting control has to show exactly one message of its own
        // and the others none.
        messages_.clear();
        Choose(c.control, c.unplugged);
        EXPECT_EQ((settings_.*c.setting).load(), c.unplugged_value) << c.unplugged;
        // A failed send does not roll the selection back: list and setting both keep the new
        // choice.
        EXPECT_EQ(Combo(c.control)->currentText(), c.unplugged);
        EXPECT_EQ(messages_, c.reports_failure ? std::vector{kCommunicationError}
                                               : std::vector<ShownMessage>{})
            << c.control;
    }
    // Covers both rounds: none of these selections restarts the stream, whether or not the camera
    // took them.
    EXPECT_TRUE(host_.calls.empty());
}

TEST_F(ControlPanelTest, ViewerSelectionsStayInTheViewer) {
    Open();
    // Drops whatever opening the panel put on the bus, so that the check for register writes below
    // sees the selections alone.
    Bus().ClearLog();
    // The still count and the interval are stored as positions counted from zero, so "5" becomes 4
    // and "1.0 sec" becomes 9. The zoom quality is stored as a code instead, 5 for "Speed".
    const struct {
        int control;
        const char* text;
        SettingWord ViewerSettings::*setting;
        std::int32_t value;
    } cases[] = {
        {id::kStillCount, "5", &ViewerSettings::still_count_index, 4},
        {id::kStillInterval, "1.0 sec", &ViewerSettings::still_interval_index, 9},
        {id::kImageQuality, "High", &ViewerSettings::image_quality, 1},
        {id::kZoomQuality, "Speed", &ViewerSettings::zoom_quality, 5},
        {id::kPriority, "PC", &ViewerSettings::priority, 1},
    };
    for (const auto& c : cases) {
        Choose(c.control, c.text);
        EXPECT_EQ((settings_.*c.setting).load(), c.value) << c.text;
    }
    EXPECT_TRUE(RegisterWrites().empty());
    EXPECT_TRUE(host_.calls.empty());

    // A notification other than a confirmed selection does nothing.
    Combo(id::kStillCount)->setCurrentIndex(0);
    panel_->Command(id::kStillCount, 1);
    EXPECT_EQ(settings_.still_count_index, 4);
}

TEST_F(ControlPanelTest, ZoomRestartsTheStreamUnlessRecording) {
    Open();
    const struct {
        bool recording;
        const char* text;
        std::int32_t zoom;
        Calls calls;
    } cases[] = {{false, "50%", 2, kRestart}, {true, "Show whole image", 3, {}}};
    // The zoom mode is stored in both rows; only the restart depends on the recording, whose
    // stream must not be interrupted.
    for (const auto& c : cases) {
        host_.calls.clear();
        host_.recording = c.recording;
        Choose(id::kZoom, c.text);
        EXPECT_EQ(settings_.zoom_mode, c.zoom);
        EXPECT_EQ(host_.calls, c.calls) << c.recording;
    }
}

TEST_F(ControlPanelTest, AeOffSendsTheAgcModeWhileAllWriteSendsAeZero) {
    Open();
    // Turning AE off sends the stored AGC mode, so that mode is set to ON first. With AGC off the
    // byte would be 0x05, the same as for an AE mode, and the two could not be told apart.
    Choose(id::kAgc, "ON");
    constexpr int kAgcOnByte = 0x45;
    constexpr int kAgcOffByte = 0x05;  // also what every AE mode writes there

    Bus().ClearLog();
    Choose(id::kAe, "OFF");
    EXPECT_EQ(settings_.ae_mode, 0);
    EXPECT_EQ(BytesWrittenTo(1, 52), std::vector<int>{kAgcOnByte});  // Korvel_SetAGC(1) alone
    EXPECT_EQ(CameraValue(Korvel_GetAGC), 1);

    // All Write: the still count, the sequence with Korvel_SetAE(0) and then the AGC, the save;
    // no message and no refresh of the controls.
    settings_.sharpness = 5;
    const QString sharpnessShown = Box(id::kSharpnessBox)->text();
    Bus().ClearLog();
    Button(id::kAllWrite)->click();
    // The order matters because both calls write register 52: Korvel_SetAE(0) leaves 0x05 there
    // and the AGC then makes it 0x45. The other way round the camera would end with its AGC off.
    EXPECT_EQ(BytesWrittenTo(1, 52), (std::vector<int>{kAgcOffByte, kAgcOnByte}));
    const auto writes = RegisterWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), (std::pair<int, int>{0, 2}));  // still count
    EXPECT_EQ(writes.back(), (std::pair<int, int>{2, 19}));  // save
    EXPECT_EQ(Bus().PeekRegister(1, 147), 5);
    EXPECT_EQ(Box(id::kSharpnessBox)->text(), sharpnessShown);
    EXPECT_TRUE(messages_.empty());
}

// ---- Sensor size ----

TEST_F(ControlPanelTest, SensorSizeChangeKeepsOrReplacesTheShutterSpeed) {
    // A real stream on the simulated camera, run by the test itself, so that the check below can
    // see the size change stop it. As a local object it stops the stream and unregisters the
    // buffers however the test ends.
    FrameBuffers buffers;
    ASSERT_EQ(Korvel_StartTrans(3), 0);
    ASSERT_TRUE(korvel::testing::WaitFor(Streaming));
    Open();
    // "1/30" is not on the list for XGA, so the size change below is forced to replace it.
    Choose(id::kShutterSpeed, "1/30");

    // What the display thread would find when it restarts.
    std::vector<std::pair<bool, std::int32_t>> atRestart;  // streaming, sensor size code
    // Looks at the state during the call itself; once Choose has returned, the order of the steps
    // could no longer be seen. The expected single entry {false, 1} means that the stream had
    // stopped and the new size was stored before the restart.
    host_.during = [&](const std::string& call) {
        if (call == "RestartDisplayThread") {
            atRestart.emplace_back(Streaming(), settings_.sensor_size_code.load());
        }
    };
    Bus().ClearLog();
    Choose(id::kSensorSize, "XGA");
    QComboBox* shutter = Combo(id::kShutterSpeed);
    // The XGA list has 11 speeds and the 1080p list 14. The replacement for "1/30" goes to the
    // list, the setting and the camera alike, as code 6 for "1/60", and the user is told.
    EXPECT_EQ(shutter->count(), 11);
    EXPECT_EQ(shutter->currentText(), "1/60");
    EXPECT_EQ(settings_.shutter_speed_code, 6);
    EXPECT_EQ(CameraValue(Korvel_GetShutterSpeed), 6);
    EXPECT_EQ(messages_, (std::vector<ShownMessage>{
                             {QMessageBox::Information, "info", "Shutter speed was changed."}}));
    EXPECT_EQ(host_.calls, kRestart);
    EXPECT_EQ(atRestart, (std::vector<std::pair<bool, std::int32_t>>{{false, 1}}));
    EXPECT_EQ(pauses_, (std::vector<std::pair<long long, bool>>{{2000, true}}));
    // An override cursor covers the whole application until it is taken back, so none may be left
    // once the change is done.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // Back to 1080p: "1/60" is on the long list too, so nothing is said or sent about it.
    messages_.clear();
    host_.calls.clear();
    Bus().ClearLog();
    Choose(id::kSensorSize, "1080p");
    EXPECT_EQ(shutter->count(), 14);
    EXPECT_EQ(shutter->currentText(), "1/60");
    EXPECT_EQ(settings_.sensor_size_code, 3);
    EXPECT_TRUE(messages_.empty());
    // With the shutter speed kept, the change of size writes no register at all, yet the stream is
    // still restarted and a second pause is made.
    EXPECT_TRUE(RegisterWrites().empty());
    EXPECT_EQ(host_.calls, kRestart);
    EXPECT_EQ(pauses_.size(), 2u);

    // During a recording the list is rebuilt, the stream is left alone.
    host_.calls.clear();
    // The size and its list follow the choice, but there is no restart and no further pause: the
    // count stays at 2.
    host_.recording = true;
    Choose(id::kSensorSize, "XGA");
    EXPECT_EQ(shutter->count(), 11);
    EXPECT_EQ(settings_.sensor_size_code, 1);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(pauses_.size(), 2u);
}

// ---- Capture and recording ----

TEST_F(ControlPanelTest, CaptureButtonsNeedTheCamera) {
    Open();
    Button(id::kStill)->click();
    Button(id::kContinuousShoot)->click();
    // Both buttons go through the same host call; its argument alone tells a single still from
    // continuous shooting.
    EXPECT_EQ(host_.calls, (Calls{"ShootStills(false)", "ShootStills(true)"}));

    UnplugCamera();
    host_.calls.clear();
    Button(id::kStill)->click();
    Button(id::kContinuousShoot)->click();
    QPushButton* movie = Button(id::kMovie);
    movie->click();
    EXPECT_TRUE(host_.calls.empty());
    // A click toggles a checkable button before its command runs, so a refused movie has to take
    // the check mark back. Otherwise the button would look as if a recording were running.
    EXPECT_FALSE(movie->isChecked());
    EXPECT_EQ(movie->text(), "Movie");
    EXPECT_TRUE(Button(id::kStill)->isEnabled());
}

// A capture's waits let the window's events in: meanwhile only the Continuous Shoot button is
// usable, reading "Stop", and it or the close box ends the capture.
TEST_F(ControlPanelTest, ACaptureLeavesOnlyItsStopButton) {
    Open();
    QPushButton* shoot = Button(id::kContinuousShoot);
    const QString text = shoot->text();
    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    // The close box comes last, because it shuts the panel on which the other case still has to
    // run.
    const Case cases[] = {
        {"the Stop button", [shoot] { shoot->click(); }},
        {"the close box", [this] { panel_->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.calls.clear();
        // The checks sit in a callback that would fail silently by not being called; this flag
        // proves that they ran.
        bool looked = false;
        host_.during = [&](const std::string& call) {
            // The callback sees the host's other calls too. Stopping the capture below makes the
            // call StopStills while this one is still running, and without this line the callback
            // would enter itself again.
            if (call != "ShootStills(true)") return;
            looked = true;
            EXPECT_EQ(shoot->text(), "Stop");
            EXPECT_TRUE(shoot->isEnabled());
            for (int control : {id::kStill, id::kMovie, id::kAe, id::kAllRead, id::kSharpness}) {
                EXPECT_FALSE(FindControl<QWidget>(panel_.get(), control)->isEnabled()) << control;
            }
            // A Still command arriving meanwhile starts no second capture.
            panel_->Command(id::kStill, id::kNotifyClicked);
            c.stop();
        };
        shoot->click();
        // The callback holds references to the loop's local variables, so it is removed before
        // they go out of scope.
        host_.during = nullptr;
        EXPECT_TRUE(looked);
        // At least two, since closing the panel may add host calls after the stop. It is an ASSERT
        // because the first two entries are indexed next.
        ASSERT_GE(host_.calls.size(), 2u);
        EXPECT_EQ(host_.calls[0], "ShootStills(true)");
        EXPECT_EQ(host_.calls[1], "StopStills");
        EXPECT_EQ(shoot->text(), text);
        EXPECT_TRUE(Button(id::kStill)->isEnabled());
        EXPECT_TRUE(Button(id::kAllRead)->isEnabled());
    }
}

TEST_F(ControlPanelTest, MovieStartsAndStopsARecording) {
    Open();
    QPushButton* movie = Button(id::kMovie);
    QPushButton* still = Button(id::kStill);
    QPushButton* continuous = Button(id::kContinuousShoot);
    // The display restarts before the recording thread begins, and on the way back the recording
    // thread ends before the display is touched, so a restart does not fall within a recording.
    const Calls on = {"StopDisplayThread", "RestartDisplayThread", "StartRecordingThread"};
    const Calls off = {"StopRecordingThread", "StopDisplayThread", "RestartDisplayThread"};

    movie->click();
    EXPECT_EQ(host_.calls, on);
    EXPECT_TRUE(movie->isChecked());
    EXPECT_EQ(movie->text(), "Stop");
    EXPECT_FALSE(still->isEnabled());
    EXPECT_FALSE(continuous->isEnabled());

    host_.calls.clear();
    movie->click();
    EXPECT_EQ(host_.calls, off);
    EXPECT_EQ(movie->text(), "Movie");
    EXPECT_TRUE(still->isEnabled());
    EXPECT_TRUE(continuous->isEnabled());

    // A recording that ends by itself returns the panel to the same idle state.
    movie->click();
    host_.calls.clear();
    messages_.clear();
    // Takes the same path back as a click on Stop: the same three host calls in the same order,
    // plus the message.
    panel_->RecordingEndedByItself("The movie stopped: writing x.avi failed (is the disk full?).");
    EXPECT_EQ(host_.calls, off);
    EXPECT_FALSE(movie->isChecked());
    EXPECT_EQ(movie->text(), "Movie");
    EXPECT_TRUE(still->isEnabled());
    EXPECT_TRUE(continuous->isEnabled());
    // The user hears why, as of the panel's other failures.
    EXPECT_EQ(messages_, (std::vector<ShownMessage>{
                             {QMessageBox::Warning, "Error",
                              "The movie stopped: writing x.avi failed (is the disk full?)."}}));
}

TEST_F(ControlPanelTest, NoRecordingStartsAfterThePanelClosedDuringTheRestart) {
    Open();
    panel_->show();
    // Closes the panel from inside the first step of the movie command, so the rest of that
    // command runs on with the panel already closed.
    host_.during = [this](const std::string& call) {
        if (call == "StopDisplayThread") panel_->close();
    };
    Button(id::kMovie)->click();
    // The display thread that was stopped is still restarted, but StartRecordingThread does not
    // follow: the command has to look at the panel's state again after the restart.
    EXPECT_EQ(host_.calls,
              (Calls{"StopDisplayThread", "PostCloseLiveWindow", "RestartDisplayThread"}));
    EXPECT_FALSE(host_.recording);

    // A recording's end queued before the close changes nothing any more.
    host_.calls.clear();
    messages_.clear();
    panel_->RecordingEndedByItself("The movie stopped: the camera went away.");
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_TRUE(messages_.empty());
}

// ---- One-push white balance ----

TEST_F(ControlPanelTest, OnePushWhiteBalanceLocksTheLevelsUntilItsResult) {
    Open();
    Choose(id::kWhiteBalance, "Manual");
    // The four controls that are locked together while the camera measures. The red and blue text
    // boxes are not among them and stay usable.
    const int locked[] = {id::kWhiteBalance, id::kOnePushAuto, id::kRed, id::kBlue};
    Bus().ClearLog();
    Button(id::kOnePushAuto)->click();
    for (int control : locked)
        EXPECT_FALSE(FindControl(panel_.get(), control)->isEnabled()) << control;
    EXPECT_TRUE(Box(id::kRedBox)->isEnabled());
    EXPECT_TRUE(Box(id::kBlueBox)->isEnabled());

    // Waits with events being delivered, so that the panel can pick up the result and unlock its
    // controls; a plain sleep would hold up the panel as well. The limit is 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button(id::kOnePushAuto)->isEnabled(); }, 5000));
    for (int control : locked)
        EXPECT_TRUE(FindControl(panel_.get(), control)->isEnabled()) << control;
    std::int32_t red = -1;
    std::int32_t blue = -1;
    // The result is fetched from the library again and compared with settings, slider and box, so
    // the test does not depend on the levels the simulated camera happens to find.
    ASSERT_EQ(Korvel_Get1PushAWBResult(&red, &blue), 0);
    EXPECT_EQ(settings_.red_level, red);
    EXPECT_EQ(settings_.blue_level, blue);
    EXPECT_EQ(Slider(id::kRed)->value(), red);
    EXPECT_EQ(Box(id::kBlueBox)->text(), QString::number(blue));
    // The camera's own levels are not sent back.
    EXPECT_TRUE(BytesWrittenTo(1, 61).empty());

    // A start the camera does not take changes nothing.
    UnplugCamera();
    // The controls may be locked only after the camera has accepted the start. Locked earlier,
    // they would wait for a result that never comes.
    Button(id::kOnePushAuto)->click();
    for (int control : locked)
        EXPECT_TRUE(FindControl(panel_.get(), control)->isEnabled()) << control;
}

// ---- All Read and All Write ----

TEST_F(ControlPanelTest, AllReadShowsAeOffWhileTheCameraRunsAgc) {
    Open();
    // Set through the library, past the panel, so that its settings are out of date. The AGC has
    // to come after the AE mode, because setting an AE mode writes the AGC-off byte to the
    // register they share.
    ASSERT_EQ(Korvel_SetAE(1), 0);
    ASSERT_EQ(Korvel_SetAGC(1), 0);
    ASSERT_EQ(Korvel_SetStillCount(5), 0);
    ASSERT_EQ(Korvel_SetSharp(17), 0);
    Button(id::kAllRead)->click();
    EXPECT_EQ(settings_.ae_mode, 0);
    EXPECT_EQ(settings_.agc_mode, 1);
    EXPECT_EQ(Combo(id::kAe)->currentText(), "OFF");
    EXPECT_EQ(Combo(id::kAgc)->currentText(), "ON");
    EXPECT_EQ(Combo(id::kStillCount)->currentText(), "5");
    EXPECT_EQ(Box(id::kSharpnessBox)->text(), "17");

    // Without the camera nothing is read, and the panel still shows its settings.
    UnplugCamera();
    // Changes the setting but not the box. The box showing 12 afterwards proves that All Read
    // refreshes the controls from the settings even when it could read nothing.
    settings_.sharpness = 12;
    Button(id::kAllRead)->click();
    EXPECT_EQ(Box(id::kSharpnessBox)->text(), "12");
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ControlPanelTest, AllWriteStopsAtTheFirstFailure) {
    Open();
    Bus().ClearLog();
    // Only the next transfer fails and later ones would succeed, so a log with a single entry
    // shows that All Write gave up by itself.
    Bus().FailNextControlTransfers(1);
    Button(id::kAllWrite)->click();
    const auto log = Bus().Log();
    ASSERT_EQ(log.size(), 1u);  // the still count, which failed
    EXPECT_FALSE(log[0].ok);
    EXPECT_EQ(log[0].wIndex, 2);

    UnplugCamera();
    Bus().ClearLog();
    Button(id::kAllWrite)->click();
    // Without the camera not even a failed transfer is logged, and All Write reports neither kind
    // of failure to the user.
    EXPECT_TRUE(Bus().Log().empty());
    EXPECT_TRUE(messages_.empty());
}

// ---- Parameter files ----

TEST_F(ControlPanelTest, LoadShowsTheFileAndChangesNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("xga.dat");
    {
        ViewerSettings file;
        // Differs from the 1080p with which the panel opens, so the checks can tell a loaded size
        // from a chosen one.
        file.sensor_size_code = 1;
        file.sharpness = 20;
        file.shutter_speed_code = 3;
        file.data_folder.Set("/srv/pictures");
        ASSERT_EQ(WriteParameterFile(QFile::encodeName(path).toStdString(), file), 0);
    }
    Open();
    Bus().ClearLog();
    // The fixture's choosers answer with this path instead of opening a dialog, and record how
    // they were asked.
    choice_ = path;
    Button(id::kLoad)->click();
    EXPECT_EQ(load_choosers_,
              (std::vector<ChooserCall>{
                  {"Select filename to load.", {"Parameter Files (*.dat)", "All Files (*)"}, {}}}));
    EXPECT_EQ(settings_.sensor_size_code, 1);
    EXPECT_EQ(Combo(id::kSensorSize)->currentText(), "XGA");
    EXPECT_EQ(Box(id::kSharpnessBox)->text(), "20");
    EXPECT_EQ(Box(id::kDataFolder)->text(), "/srv/pictures");
    // The shutter list keeps its 1080p items, "1/30" among them.
    EXPECT_EQ(Combo(id::kShutterSpeed)->count(), 14);
    EXPECT_EQ(Combo(id::kShutterSpeed)->currentText(), "1/30");
    // Loading fills settings and controls only: unlike choosing XGA from the list, it neither
    // restarts the stream nor writes a register. All Write is the command that sends the settings.
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_TRUE(RegisterWrites().empty());
    EXPECT_TRUE(messages_.empty());

    // A file that cannot be read, and a cancelled chooser.
    choice_ = dir.filePath("missing.dat");
    Button(id::kLoad)->click();
    EXPECT_EQ(messages_,
              (std::vector<ShownMessage>{{QMessageBox::Warning, "Error", "Load failed."}}));
    // A failed load leaves the settings from the earlier file in place.
    EXPECT_EQ(settings_.sensor_size_code, 1);
    messages_.clear();
    choice_.clear();
    Button(id::kLoad)->click();
    EXPECT_TRUE(messages_.empty());
    // One chooser for each of the three clicks, so the silent last click did ask and was
    // cancelled.
    EXPECT_EQ(load_choosers_.size(), 3u);
}

TEST_F(ControlPanelTest, SaveThenLoadRoundTripsTheSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Open();
    Choose(id::kMirror, "V Flip");
    Choose(id::kStillInterval, "0.4 sec");
    Choose(id::kZoom, "75%");
    TypeAndEnter(id::kGainBox, "7.5db");
    settings_.data_folder.Set("/srv/pictures");
    // The encoded bytes serve as a snapshot: comparing them later covers everything the file
    // holds, not just the settings changed here.
    const auto saved = EncodeParameterFile(settings_);

    choice_ = dir.filePath("settings");  // no suffix is added
    Button(id::kSave)->click();
    EXPECT_EQ(save_choosers_,
              (std::vector<ChooserCall>{{"Select filename to save.",
                                         {"Parameter Files (*.dat)", "All Files (*)"},
                                         "untitled.dat"}}));
    EXPECT_EQ(messages_,
              (std::vector<ShownMessage>{{QMessageBox::Information, "Parameter", "Saved."}}));
    EXPECT_EQ(QFileInfo(choice_).size(), static_cast<qint64>(kParameterFileSize));

    // Moves each of these settings away from its saved value, since otherwise the comparison after
    // loading would hold even if nothing had been loaded.
    Choose(id::kMirror, "Normal");
    Choose(id::kStillInterval, "0.1 sec");
    Choose(id::kZoom, "100%");
    TypeAndEnter(id::kGainBox, "0.0db");
    settings_.data_folder.Set("/tmp");
    Button(id::kLoad)->click();
    EXPECT_EQ(EncodeParameterFile(settings_), saved);
    EXPECT_EQ(Combo(id::kMirror)->currentText(), "V Flip");
    EXPECT_EQ(Combo(id::kStillInterval)->currentText(), "0.4 sec");
    EXPECT_EQ(Combo(id::kZoom)->currentText(), "75%");
    EXPECT_EQ(Box(id::kGainBox)->text(), "7.5db");
    EXPECT_EQ(Box(id::kDataFolder)->text(), "/srv/pictures");

    messages_.clear();
    // The folder does not exist, so the file cannot be created and the save has to report its
    // failure.
    choice_ = dir.filePath("no-such-folder/settings.dat");
    Button(id::kSave)->click();
    EXPECT_EQ(messages_,
              (std::vector<ShownMessage>{{QMessageBox::Warning, "Error", "Save failed."}}));
}

// ---- Data folder ----

TEST_F(ControlPanelTest, BrowseTakesOnlyFoldersAParameterFileCanHold) {
    settings_.data_folder.Set("/srv/start");
    Open();
    // The limit counts bytes, not characters: the slash and 129 names of two bytes make 1 + 2 *
    // 129 = 259, which still fits, though it is only 130 characters. One more "a" makes 260 and is
    // refused.
    const QString twoByteName(129, QChar(0xE9));  // "é" is two bytes in a file name
    const struct {
        QString chosen;
        bool taken;
    } cases[] = {
        {"/" + twoByteName, true},         // 259 bytes
        {"/" + twoByteName + "a", false},  // 260 bytes
        {"/" + QString(300, 'a'), false},
        {QString(), false},  // cancelled
    };
    for (const auto& c : cases) {
        // Setting and box are both put back, because an accepted folder from the row before would
        // otherwise become the start folder of the next chooser.
        settings_.data_folder.Set("/srv/start");
        Box(id::kDataFolder)->setText("/srv/start");
        messages_.clear();
        folder_choosers_.clear();
        choice_ = c.chosen;
        Button(id::kBrowse)->click();
        EXPECT_EQ(folder_choosers_,
                  (std::vector<ChooserCall>{{"Select data folder", {}, "/srv/start"}}));
        const QString expected = c.taken ? c.chosen : QString("/srv/start");
        EXPECT_EQ(QString::fromLocal8Bit(settings_.data_folder.Get()), expected);
        EXPECT_EQ(Box(id::kDataFolder)->text(), expected);
        // Cancelling is neither taken nor refused: the old folder stays and no message appears.
        const bool refused = !c.taken && !c.chosen.isEmpty();
        ASSERT_EQ(messages_.size(), refused ? 1u : 0u) << c.chosen.size();
        if (refused) {
            EXPECT_EQ(messages_[0].icon, QMessageBox::Warning);
            EXPECT_EQ(messages_[0].title, "Error");
            EXPECT_TRUE(messages_[0].text.contains("259 bytes"));
        }
    }
}

// ---- Device control panel ----

TEST_F(ControlPanelTest, DeviceControlPanelOpensOnceAndClosesWithThePanel) {
    Open();
    panel_->show();
    panel_->activateWindow();
    // Keyboard shortcuts work only in the active window, and activation arrives from the window
    // system with a delay.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
    auto consoles = [this] { return panel_->findChildren<DeviceControlPanel*>(); };

    Box(id::kSharpnessBox)->setFocus();
    // The key goes to a text box that has the focus, which shows that the shortcut is not
    // swallowed while the user is editing.
    QTest::keyClick(Box(id::kSharpnessBox), Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(consoles().size(), 1);
    DeviceControlPanel* console = consoles()[0];
    EXPECT_TRUE(console->isVisible());

    // The context menu's entry shows the same panel.
    EXPECT_EQ(panel_->contextMenuPolicy(), Qt::ActionsContextMenu);
    const auto actions = panel_->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "Device Control Panel...");
    actions[0]->trigger();
    ASSERT_EQ(consoles().size(), 1);
    EXPECT_EQ(consoles()[0], console);

    // Closed by the user, it is made anew on the next request.
    console->close();
    // A widget released with deleteLater goes away only when its DeferredDelete event is
    // delivered. No event loop runs here to do that, so the event is sent by hand; until then the
    // closed console would still be found among the children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(consoles().isEmpty());
    actions[0]->trigger();
    ASSERT_EQ(consoles().size(), 1);
    // A QPointer turns null when its object is deleted, so the last check can ask about the
    // console without touching freed memory.
    QPointer<DeviceControlPanel> second = consoles()[0];
    EXPECT_TRUE(second->isVisible());

    panel_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}

// ---- The desktop's dialogs ----

// Runs `inspect` on the modal dialog the next call opens.
template <typename Dialog>
void WhenOpened(std::function<void(Dialog*)> inspect) {
    // Opening a modal dialog blocks the caller, so this has to be called first: the timer fires
    // from the dialog's own event loop. The inspect function must end the dialog, or the call that
    // opened it does not return.
    QTimer::singleShot(0, [inspect] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspect(dialog);
    });
}

TEST_F(ControlPanelTest, DesktopDialogs) {
    Open();
    const PanelPlatform desktop = DesktopPanelPlatform();
    // Kept for the last check: going through the file dialogs must not move the process to another
    // folder, since relative paths would then change their meaning.
    const QString workingDirectory = QDir::currentPath();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Showing a message returns nothing to compare, so this flag is the only proof that the box
    // appeared and was inspected.
    bool seen = false;
    WhenOpened<QMessageBox>([&](QMessageBox* box) {
        seen = true;
        EXPECT_EQ(box->text(), "Save failed.");
        EXPECT_EQ(box->windowTitle(), "Error");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), panel_.get());
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });
    desktop.show_message(panel_.get(), QMessageBox::Warning, "Error", "Save failed.");
    EXPECT_TRUE(seen);

    const QStringList filters = {"Parameter Files (*.dat)", "All Files (*)"};
    const QString typed = dir.filePath("typed");
    WhenOpened<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Select filename to save.");
        // The test works the dialog through Qt's own widget, which a native dialog would not
        // allow.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->nameFilters(), filters);
        EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
        // With no default suffix the name comes back as "typed" and not as "typed.dat".
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
        ASSERT_FALSE(dialog->selectedFiles().isEmpty());
        EXPECT_EQ(QFileInfo(dialog->selectedFiles()[0]).fileName(), "untitled.dat");
        // No file of this name exists, so accepting does not bring up a question about
        // overwriting, which would block the test.
        dialog->selectFile(typed);
        static_cast<QDialog*>(dialog)->accept();  // public there, the same override
    });
    EXPECT_EQ(desktop.choose_file_to_save(panel_.get(), "Select filename to save.", filters,
                                          "untitled.dat"),
              typed);

    WhenOpened<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Select filename to load.");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        // A cancelled chooser has to come back as an empty path, which the panel takes as no
        // choice.
        dialog->reject();
    });
    EXPECT_TRUE(
        desktop.choose_file_to_load(panel_.get(), "Select filename to load.", filters).isEmpty());

    WhenOpened<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Select data folder");
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, and the same folder could then be spelled in two ways.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        static_cast<QDialog*>(dialog)->accept();  // public there, the same override
    });
    EXPECT_EQ(
        QDir(desktop.choose_folder(panel_.get(), "Select data folder", dir.path())).canonicalPath(),
        QDir(dir.path()).canonicalPath());
    EXPECT_EQ(QDir::currentPath(), workingDirectory);
}

}  // namespace
}  // namespace korvel::halvex
