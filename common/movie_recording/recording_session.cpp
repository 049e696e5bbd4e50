#include "movie_recording/recording_session.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "movie_file/avi_writer.h"
#include "still_image/bgr_picture.h"
#include "still_image/capture_name.h"
#include "still_image/jpeg_file.h"
#include "still_image/pending_file.h"

namespace korvel {

namespace {

// By sensor size code 0 2048x1536, 1 1024x768, 2 640x480, 3 1920x1080. The camera's first
// pictures after a (re)start are not worth recording; the faster the size, the more of them.
constexpr RecordingFormat kFormats[] = {
    {2048, 1536, 30, 15},
    {1024, 768, 15, 7},
    {640, 480, 5, 3},
    {1920, 1080, 3, 2},
};

// The achieved rate is stated in hundredths of a frame per second.
constexpr uint32_t kRateScale = 100;

uint64_t ThreadCpuNanoseconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return uint64_t(used.tv_sec) * 1000000000u + uint64_t(used.tv_nsec);
}

struct ZeroedBlock {
    explicit ZeroedBlock(size_t bytes) : data(new (std::nothrow) uint8_t[bytes]()), size(bytes) {}
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

// frames / elapsed x 1000 x 100 in double, in that order, truncated; see RecordMovie.
void AchievedRate(uint32_t frames, uint32_t elapsedMs, uint32_t* rate, uint32_t* scale) {
    const double hundredths = double(frames) / elapsedMs * 1000.0 * kRateScale;
    if (hundredths >= 1.0) {
        *rate = hundredths >= double(std::numeric_limits<uint32_t>::max())
                    ? std::numeric_limits<uint32_t>::max()
                    : static_cast<uint32_t>(hundredths);
        *scale = kRateScale;
    } else {
        // Fewer than one frame in 100 s: the writer refuses a rate of 0, and 0 would say
        // nothing. Frames per millisecond, exactly (frames < elapsed / 100000 here, no overflow).
        *rate = frames * 1000u;
        *scale = elapsedMs;
    }
}

}  // namespace

RecordingFormat RecordingFormatOf(int32_t sensor_size_code) {
    if (sensor_size_code < 0 || sensor_size_code > 3) sensor_size_code = 3;
    return kFormats[sensor_size_code];
}

uint32_t RecordingClockMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

std::string MakeRecordingFileName(std::string_view data_folder) {
    return MakeCaptureBaseName(data_folder) + ".avi";
}

std::string MakeRecordingFileName(std::string_view data_folder, const std::tm& localTime) {
    return MakeCaptureBaseName(data_folder, localTime) + ".avi";
}

const char* RecordingEndText(RecordingEnd end) {
    switch (end) {
        case RecordingEnd::kStopped:
            return "stopped";
        case RecordingEnd::kCameraGone:
            return "camera gone";
        case RecordingEnd::kWriteFailed:
            return "write failed";
        case RecordingEnd::kFileFull:
            return "file full";
        case RecordingEnd::kNotStarted:
            return "not started";
    }
    return "?";
}

RecordingResult RecordMovie(RecordingHandOff& hand_off, const RecordingSetup& setup) {
    RecordingResult result;
    const uint64_t cpuAtStart = ThreadCpuNanoseconds();
    const auto now = [&] { return setup.clock ? setup.clock() : RecordingClockMilliseconds(); };
    const auto thresholdNow = [&] {
        return RecordingFormatOf(setup.current_sensor_size_code ? setup.current_sensor_size_code()
                                                                : setup.sensor_size_code)
            .skip_threshold;
    };
    const RecordingFormat format = RecordingFormatOf(setup.sensor_size_code);

    // The blocks and the encoder first: a recording that cannot run leaves no file behind.
    ZeroedBlock picture(static_cast<size_t>(HandOffPictureBytes(format.width, format.height)));
    // As large as TurboJPEG's worst case, so no frame is lost to the size of its JPEG.
    ZeroedBlock jpegArea(JpegOutputAreaSize(format.width, format.height));
    JpegEncoder encoder;
    if (!picture.data || !jpegArea.data || !encoder.Ok() || !setup.keep_running) return result;
    // The movie is written aside and takes its name only once it holds a frame: a recording
    // that gets none (a stalled camera, a stop at once), or dies before its end, leaves an
    // older file of that name as it was. A symbolic link keeps pointing at the new movie; a
    // device or FIFO cannot take a movie, whose headers are completed last.
    PendingFile pending(setup.path, PendingFile::Accept::kFileOnly);
    if (!pending.Ok() || AviOpen(pending.TemporaryPath().c_str()) != kAviOk) {
        result.file_error = errno;
        return result;
    }

    bool fileOk = AviSetFrameSize(format.width, format.height) == kAviOk;
    result.rate = format.nominal_rate;
    result.scale = 1;
    fileOk &= AviSetFrameRate(result.rate, result.scale) == kAviOk;

    PublishHandOffBuffer(hand_off, picture.data.get(), format.width, format.height);
    if (setup.progress) setup.progress->store(0);
    const BgrPicture view{format.width, format.height, {picture.data.get(), picture.size}};
    const std::span<uint8_t> output(jpegArea.data.get(), jpegArea.size);
    uint32_t lastSeen = 0;
    const uint32_t startTime = now();
    uint32_t lastFrameTime = startTime;
    bool stop = false;
    result.end = RecordingEnd::kStopped;

    while (setup.keep_running()) {
        ++result.passes;
        if (stop) break;
        if (setup.camera_present && !setup.camera_present()) {
            // The rest of this pass still runs: a picture already handed over is kept.
            stop = true;
            result.end = RecordingEnd::kCameraGone;
        }
        const uint32_t counter = hand_off.counter.load();
        if (counter == lastSeen || counter <= thresholdNow()) {
            // Sleep until the next picture is handed over, rather than polling for it.
            if (!stop) WaitForHandOff(hand_off, counter, setup.poll_ms);
            continue;
        }
        lastSeen = counter;
        lastFrameTime = now();

        TakeHandOffForEncoding(hand_off);
        const size_t length = EncodeJpegToStream(encoder, view, output);
        ReleaseHandOff(hand_off);

        // A length of 0 (the encode failed) is refused by the writer like a failed write.
        const int32_t written = AviWriteFrame(output.first(length));
        if (written == kAviOk) {
            ++result.frames_written;
        } else if (!stop) {
            stop = true;
            result.end = written == kAviFull ? RecordingEnd::kFileFull : RecordingEnd::kWriteFailed;
        }
        ++result.frames_handed_over;
        if (setup.progress) setup.progress->store(result.frames_handed_over);
    }

    if (lastFrameTime != startTime) {
        // Modular: a tick count that wrapped during the recording still gives the right span.
        const uint32_t elapsed = lastFrameTime - startTime;
        uint32_t rate = 0, scale = 0;
        AchievedRate(result.frames_handed_over, elapsed, &rate, &scale);
        if (AviSetFrameRate(rate, scale) == kAviOk) {
            result.rate = rate;
            result.scale = scale;
        } else {
            fileOk = false;
        }
    }
    fileOk &= AviClose() == kAviOk;
    // A movie cut short by a failed write still holds its frames, readable: it is kept.
    if (result.frames_written > 0) {
        errno = 0;
        result.file_kept = pending.Commit();
        if (!result.file_kept) result.file_error = errno;
    }
    result.file_complete = fileOk && result.file_kept;

    WithdrawHandOffBuffer(hand_off);
    result.cpu_nanoseconds = ThreadCpuNanoseconds() - cpuAtStart;
    return result;
}

}  // namespace korvel
