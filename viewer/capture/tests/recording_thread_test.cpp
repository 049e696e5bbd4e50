// The viewer's recording thread on the simulated camera, fed by the real display thread (no
// windows): a recording that ends because the camera went reaches the bridge's handler on the
// user-interface thread with a complete file; one the user stops does not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "korvel_api.h"
#include "movie_recording/recording_session.h"
#include "recording_test_support.h"
#include "shell/gui_bridge.h"
#include "shell/viewer_state.h"
#include "shell/worker_threads.h"
#include "test_support/scratch_files.h"
#include "usb/sim_camera.h"
#include "viewer_settings/viewer_settings.h"

namespace {

using namespace korvel;
using namespace korvel::halvex;
namespace fs = std::filesystem;

bool Dispatch(const std::function<bool()>& condition, int ms = 15000) {
    return rectest::WaitFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return condition();
        },
        ms);
}

bool Connected() {
    std::uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    return Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

// The parts of start-up the live pipeline needs, without the windows.
class ViewerRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        setenv("KORVEL_SIMULATE", "1", 1);
        korvel::sim::Bus::Instance().Reset();
        ResetViewerSettings(ViewerSettingsRecord());
        ViewerSettingsRecord().data_folder.Set(dir_.Path());
        bridge_ = std::make_unique<GuiBridge>();
        bridge_->SetRecordingEndedHandler([this](const QString& why) {
            ++ended_calls_;
            why_ = why.toStdString();
            StopRecordingThread();  // what the panel's Movie-off handling does first
        });
        ASSERT_EQ(Korvel_Init(), 0);
        ASSERT_TRUE(rectest::WaitFor(Connected));
        CreateDisplayBitmaps();
        sem_t* semaphore = nullptr;
        Korvel_GetDataSemaphoHandle(&semaphore);
        State().data_semaphore.store(semaphore);
        AllocateFrameBuffers();
        Korvel_RegisterBuffer(kFrameBufferCount, State().frame_buffers.data());
        RestartDisplayThread();
    }
    void TearDown() override {
        StopRecordingThread();
        StopDisplayThread();
        Korvel_StopTrans();
        Korvel_UnregisterBuffer();
        FreeFrameBuffers();
        DeleteDisplayBitmaps();
        Korvel_Term();
        State().data_semaphore.store(nullptr);
        bridge_.reset();
    }
    // The one movie the recording wrote.
    std::string Movie() const {
        std::string found;
        for (const auto& entry : fs::directory_iterator(dir_.Path())) {
            if (entry.path().extension() == ".avi") found = entry.path().string();
        }
        return found;
    }
    // Waits until the display thread has handed over pictures past the skip threshold.
    static bool FramesRecorded(std::uint32_t frames) {
        // The counter starts again from 0 when the recording publishes its buffer.
        return Dispatch([&] {
            return State().hand_off.buffer.load() != nullptr &&
                   State().hand_off.counter.load() >= RecordingFormatOf(3).skip_threshold + frames;
        });
    }

    avitest::ScratchDir dir_;
    std::unique_ptr<GuiBridge> bridge_;
    int ended_calls_ = 0;
    std::string why_;  // what the panel is to show
};

TEST_F(ViewerRecording, TheCameraGoingEndsTheRecordingAndTellsThePanel) {
    if (!rectest::HaveReaders()) GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    StartRecordingThread();
    ASSERT_TRUE(FramesRecorded(3));
    korvel::sim::Bus::Instance().Unplug();
    ASSERT_TRUE(Dispatch([&] { return ended_calls_ == 1; })) << "the handler did not run";
    EXPECT_NE(why_.find("the camera went away"), std::string::npos) << why_;
    EXPECT_EQ(State().recording.alive.load(), 0);
    EXPECT_EQ(State().hand_off.buffer.load(), nullptr);
    const rectest::ProbedMovie movie = rectest::ProbeMovie(Movie());
    EXPECT_EQ(movie.codec, "mjpeg");
    EXPECT_EQ(movie.width, 1920);
    EXPECT_EQ(movie.height, 1080);
    EXPECT_GE(movie.frames, 1);
    EXPECT_TRUE(movie.ffmpeg_clean);
}

TEST_F(ViewerRecording, AStoppedRecordingIsCompleteAndTheHandlerDoesNotRun) {
    if (!rectest::HaveReaders()) GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    StartRecordingThread();
    ASSERT_TRUE(FramesRecorded(2));
    StopRecordingThread();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended_calls_, 0);
    const rectest::ProbedMovie movie = rectest::ProbeMovie(Movie());
    EXPECT_GE(movie.frames, 1);
    EXPECT_TRUE(movie.ffmpeg_clean);
}

// A recording that cannot start or cannot go on tells the panel why, in words for the user.
TEST_F(ViewerRecording, AFailedRecordingSaysWhy) {
    struct Case {
        const char* name;
        std::string folder;
        std::int64_t file_size_limit;  // 0: none
        const char* says;
    };
    const Case cases[] = {
        {"a data folder that does not exist", dir_.Path() + "/gone", 0, "does not exist"},
        {"a full disk", dir_.Path(), 200000, "failed (is the disk full?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ended_calls_ = 0;
        why_.clear();
        ViewerSettingsRecord().data_folder.Set(c.folder);
        std::unique_ptr<korvel::test_support::FileSizeLimit> limit;
        if (c.file_size_limit > 0) {
            limit = std::make_unique<korvel::test_support::FileSizeLimit>(c.file_size_limit);
            if (!limit->Ok()) GTEST_SKIP() << "cannot lower the file size limit here";
        }
        StartRecordingThread();
        ASSERT_TRUE(Dispatch([&] { return ended_calls_ == 1; })) << "the handler did not run";
        limit.reset();
        EXPECT_NE(why_.find(c.says), std::string::npos) << why_;
        EXPECT_EQ(State().recording.alive.load(), 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
