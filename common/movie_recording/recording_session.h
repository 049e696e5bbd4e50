// A movie recording: the pictures handed over through a RecordingHandOff, encoded as JPEG and
// appended to a Motion-JPEG AVI file until the caller stops it, the camera goes, or the file
// cannot take more. Runs on the caller's thread (the viewer's recording thread, the korvel
// tool's recording thread) and owns the AVI writer while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "movie_recording/hand_off.h"

namespace korvel {

// What a sensor size code means for a recording: the frame size, the rate the file states
// until the achieved one is known, and the pictures skipped at the start (the counter must
// exceed `skip_threshold` before a picture is recorded). Codes outside 0 to 3 read as code 3.
struct RecordingFormat {
    int32_t width;
    int32_t height;
    uint32_t nominal_rate;  // frames per second, scale 1
    uint32_t skip_threshold;
};
RecordingFormat RecordingFormatOf(int32_t sensor_size_code);

// The 32-bit millisecond tick count (CLOCK_MONOTONIC) the achieved rate is measured with. It
// wraps after 49.7 days; the recording measures across a wrap correctly.
uint32_t RecordingClockMilliseconds();

// The movie's file: the capture base name (data folder and time stamp to the second) + ".avi".
// Two recordings started within one second share it; the second replaces the first.
std::string MakeRecordingFileName(std::string_view data_folder);
std::string MakeRecordingFileName(std::string_view data_folder, const std::tm& localTime);

enum class RecordingEnd {
    kStopped,      // keep_running turned false
    kCameraGone,   // camera_present said no
    kWriteFailed,  // a frame could not be encoded or written (a full disk, say)
    kFileFull,     // the file holds the writer's maximum of segments
    kNotStarted,   // the file could not be created, or no memory or encoder: no file
};
// "stopped", "camera gone", "write failed", "file full", "not started".
const char* RecordingEndText(RecordingEnd end);

struct RecordingSetup {
    std::string path;
    // Frame size and nominal rate, taken at the start.
    int32_t sensor_size_code = 3;
    // The run flag, read on every pass. Required.
    std::function<bool()> keep_running;
    // The camera's status, read on every pass: false (gone, or the status call failed) ends
    // the recording. Absent: always present.
    std::function<bool()> camera_present;
    // The code the skip threshold is looked up with, read at every test. Absent: the code above.
    std::function<int32_t()> current_sensor_size_code;
    // Millisecond tick count. Absent: RecordingClockMilliseconds.
    std::function<uint32_t()> clock;
    // Where watchers may follow the frames handed over to the writer while the recording runs.
    std::atomic<uint32_t>* progress = nullptr;
    // Longest sleep while no picture comes: bounds how late a stop or a camera drop-out is seen.
    int poll_ms = 20;
};

struct RecordingResult {
    RecordingEnd end = RecordingEnd::kNotStarted;
    uint32_t frames_handed_over = 0;  // frames given to the writer, a failed last one included
    uint32_t frames_written = 0;      // frames in the file
    uint32_t rate = 0;                // the frame rate the file states: rate / scale per second
    uint32_t scale = 0;
    // The movie is under its name: it holds at least one frame and was renamed into place.
    // Otherwise nothing under the name changed (an older file there stays as it was).
    bool file_kept = false;
    // The movie is kept and every header patch and the close succeeded: the file holds what
    // its counts say.
    bool file_complete = false;
    // Why the file could not be created or put in place (an errno value), 0 if it could.
    int file_error = 0;
    uint64_t cpu_nanoseconds = 0;  // processor time of the recording's thread
    uint32_t passes = 0;           // passes of the loop: it sleeps, so few while idle
    double FramesPerSecond() const { return scale == 0 ? 0.0 : double(rate) / scale; }
};

// Records until the run flag falls, the camera goes or the file fails; returns how it went.
// Publishes the hand-off buffer for the frame size at the start and withdraws it at the end.
// The movie is written under a temporary name beside the final one (beside a symbolic link's
// target) and renamed into place at the end only if it holds a frame; a name that is a
// device, a FIFO or a folder is refused (kNotStarted).
//
// The file states the nominal rate of the code (scale 1) until a frame has been taken; then the
// achieved rate: frames handed over / (last frame time - start time) in hundredths of a frame
// per second. An achieved rate below 0.01 frames per second, which the hundredths would state as
// 0, is written as frames x 1000 over the elapsed milliseconds instead.
RecordingResult RecordMovie(RecordingHandOff& hand_off, const RecordingSetup& setup);

}  // namespace korvel
