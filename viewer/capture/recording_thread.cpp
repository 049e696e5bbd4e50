// The recording thread: a movie of the live picture. The display thread hands it pictures
// through State().hand_off; the recording itself (encoding, the file, the achieved rate) is
// common/movie_recording's, shared with the korvel tool.
#include <filesystem>
#include <string>
#include <system_error>

#include "korvel_api.h"
#include "movie_recording/recording_session.h"
#include "shell/gui_bridge.h"
#include "shell/viewer_state.h"
#include "shell/worker_threads.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel::halvex {

namespace {

// What the user is told when a recording ended without being stopped.
std::string EndText(RecordingEnd end, const std::string& path, const std::string& folder) {
    switch (end) {
        case RecordingEnd::kCameraGone:
            return "The movie stopped: the camera went away. " + path + " holds what was recorded.";
        case RecordingEnd::kWriteFailed:
            return "The movie stopped: writing " + path +
                   " failed (is the disk full?). The file holds what was written before.";
        case RecordingEnd::kFileFull:
            return "The movie stopped: " + path + " holds the most frames a movie file can.";
        case RecordingEnd::kNotStarted: {
            std::error_code error;
            if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
                return "The movie could not be recorded: the data folder " + folder +
                       " does not exist.";
            }
            return "The movie could not be recorded: " + path + " could not be created.";
        }
        case RecordingEnd::kStopped:
            break;
    }
    return {};
}

bool CameraPresent() {
    std::uint32_t status = 0;
    return Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

}  // namespace

void RecordingThreadMain() {
    ViewerState& state = State();
    const ViewerSettings& settings = ViewerSettingsRecord();
    AnnounceAlive(state.recording, 1);

    RecordingSetup setup;
    const std::string folder = settings.data_folder.Get();
    setup.path = MakeRecordingFileName(folder);
    setup.sensor_size_code = settings.sensor_size_code.load();
    setup.keep_running = [&state] { return state.recording.run.load() == 1; };
    setup.camera_present = CameraPresent;
    setup.current_sensor_size_code = [&settings] { return settings.sensor_size_code.load(); };
    const RecordingResult result = RecordMovie(state.hand_off, setup);

    if (result.end != RecordingEnd::kStopped) {
        // Ended by itself (the camera went, the disk filled, no file): the panel unchecks
        // "Movie" and runs its handling of that on the user-interface thread, which stops this
        // thread. Until then it stays alive, so the panel sees a recording that has not been
        // stopped yet and StartRecordingThread cannot miss a thread that came and went; without
        // a bridge (the run is ending) nobody will stop it.
        if (GuiBridge* bridge = GuiBridge::Instance()) {
            bridge->PostRecordingEnded(
                QString::fromLocal8Bit(EndText(result.end, setup.path, folder).c_str()));
        }
        WaitDispatching([&state] {
            return state.recording.run.load() != 1 || GuiBridge::Instance() == nullptr;
        });
    }
    AnnounceAlive(state.recording, 0);
}

}  // namespace korvel::halvex
