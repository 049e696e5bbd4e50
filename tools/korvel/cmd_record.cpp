// record: a movie from the stream, as the viewer records one. This thread streams and converts
// each newest complete frame and offers it through the recording hand-off; a second thread runs
// the recording (the same encoder, writer and achieved-rate patch as the viewer's).
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "conversion/convert.h"
#include "frame_ring/frame_reader.h"
#include "korvel_api.h"
#include "movie_recording/recording_session.h"
#include "still_image/pending_file.h"

namespace korvel::cli {

namespace {

constexpr int kBufferCount = 4;
// Handed to each Read so that, with no frames coming, the loop in CommandRecord still gets back to
// its checks for the deadline, an interrupt and the recorder's end.
constexpr std::chrono::milliseconds kFrameWait{100};
// A status call that fails counts as an absent camera, just as a set KORVEL_STATUS_NOT_CONNECTED
// bit does. RecordMovie gets this function as its camera check.
bool CameraPresent() {
    uint32_t status = 0;
    return Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED) == 0;
}

}  // namespace

// After the camera has started there is one way through the teardown, whatever went wrong: the
// recorder is joined, the stream stopped, the buffers unregistered and the camera stopped. Only
// then is the outcome judged and reported.
int CommandRecord(const Options& options, const RecordRequest& request) {
    RecordRequest ra = request;
    if (ra.file.empty()) ra.file = MakeRecordingFileName("");
    // Before the camera: a movie's headers are completed last, so it needs a file; a device,
    // FIFO or folder under the name is refused and left as it is.
    if (ClassifyOutput(ra.file) != OutputKind::kFile) {
        std::fprintf(stderr, "korvel: cannot record into %s: it is %s; a movie needs a file\n",
                     Printable(ra.file).c_str(), OutputKindText(ra.file));
        return kExitFailure;
    }
    if (!StartCamera(options)) return kExitFailure;

    const RecordingFormat format = RecordingFormatOf(ra.size_code);
    // YUV 4:2:2 takes two bytes a pixel, so a 1920x1080 frame has 1920 * 1080 * 2 = 4147200 bytes.
    const uint32_t frame_bytes = uint32_t(format.width) * uint32_t(format.height) * 2;
    uint32_t width = 0, height = 0, buffer_size = 0;
    Korvel_GetBufferSize(ra.size_code, &width, &height, &buffer_size);
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);

    // `storage` owns the memory and `buffers` holds the plain pointers that the library and the
    // FrameReader take. Both must stay in place until Korvel_UnregisterBuffer.
    std::unique_ptr<uint8_t[]> storage[kBufferCount];
    uint8_t* buffers[kBufferCount] = {};
    for (int i = 0; i < kBufferCount; ++i) {
        storage[i] = std::make_unique<uint8_t[]>(buffer_size);
        buffers[i] = storage[i].get();
    }
    // One BGR picture, reused for every frame: the conversion fills it and OfferPicture hands it
    // on.
    std::vector<uint8_t> picture(
        static_cast<size_t>(HandOffPictureBytes(format.width, format.height)));
    Korvel_RegisterBuffer(kBufferCount, buffers);
    // An optional, so that the scope can be ended by hand before the function returns. It begins
    // before the stream and lasts through the teardown, so a Ctrl-C while the recorder is
    // finishing the file does not kill the process.
    std::optional<InterruptScope> interrupts(std::in_place);

    RecordingHandOff hand_off;
    // `run` tells the recorder to stop; `ended` tells this thread that the recorder has finished,
    // perhaps on its own. `result` is a plain object: the recorder writes it, and this thread
    // reads it only after the join.
    std::atomic<bool> run{true};
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> progress{0};
    RecordingResult result;
    // A failed start does not return here, because the buffers are already registered. The loop is
    // skipped, the usual teardown runs and the failure is returned after it.
    bool streaming = Korvel_StartTrans(ra.size_code) == 0;
    if (!streaming) std::fprintf(stderr, "korvel: the stream could not be started\n");
    RecordingSetup setup;
    setup.path = ra.file;
    setup.sensor_size_code = ra.size_code;
    setup.keep_running = [&run] { return run.load(); };
    setup.camera_present = CameraPresent;
    setup.progress = &progress;
    std::thread recorder([&] {
        result = RecordMovie(hand_off, setup);
        ended.store(true);
    });

    // The seconds count from the start of the recording, as its achieved rate does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ra.seconds);
    FrameReader reader(semaphore, buffers);
    reader.Expect(frame_bytes);
    // The converter takes the height before the width, while OfferPicture takes the width first.
    const FrameReader::Consumer convert = [&](std::span<const uint8_t> frame) {
        ConvertYuv422ToBgr24(format.height, format.width, frame.data(), picture.data());
    };
    // Four things end the loop: no stream, a recorder that has finished, a signal, or the time
    // being up.
    while (streaming && !ended.load() && InterruptSignal() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        // A picture the library began rewriting under the conversion is not offered.
        if (reader.Read(kFrameWait, convert).status != FrameStatus::kFrame) continue;
        OfferPicture(hand_off, picture.data(), format.width, format.height);
    }
    // The flag is cleared before the wake-up. The other way round, the recorder could wake, still
    // find `run` true and go back to waiting, and the join would hang.
    run.store(false);
    WakeHandOff(hand_off);
    recorder.join();
    // The stream stops before its buffers are unregistered, and both happen before `storage` is
    // freed at the return.
    Korvel_StopTrans();
    Korvel_UnregisterBuffer();
    // From here on a signal is no longer held back by this command. InterruptSignal is still read
    // below, so it has to keep its value beyond the scope.
    interrupts.reset();
    StopCamera();
    if (!streaming) return kExitFailure;

    const std::string file = Printable(ra.file);
    // A file_error of 0 here stands for a lack of memory, since there is no errno to print.
    if (result.end == RecordingEnd::kNotStarted) {
        std::fprintf(stderr, "korvel: cannot create %s: %s\n", file.c_str(),
                     result.file_error != 0 ? std::strerror(result.file_error) : "no memory");
        return kExitFailure;
    }
    // An interrupt before the first frame also ends here: there is no movie to keep and the exit
    // code is kExitFailure.
    if (!result.file_kept) {
        // No frame came (a stalled camera), or the finished movie could not take its name.
        std::fprintf(stderr, "korvel: %s; %s left as it was\n",
                     result.frames_written == 0 ? "no frame was recorded"
                                                : ("the movie could not be put in place: " +
                                                   std::string(std::strerror(result.file_error)))
                                                      .c_str(),
                     file.c_str());
        if (result.end != RecordingEnd::kStopped) {
            std::fprintf(stderr, "korvel: the recording ended early: %s\n",
                         RecordingEndText(result.end));
        }
        return kExitFailure;
    }
    std::printf("frames %u, rate %.2f fps, file %s\n", result.frames_written,
                result.FramesPerSecond(), file.c_str());
    // An interrupt alone is no failure at this point: the movie was kept, and a complete one still
    // returns kExitOk. EndRun then ends the process by the signal.
    if (InterruptSignal() != 0) {
        std::fprintf(stderr, "korvel: interrupted: the movie holds the %u frames recorded\n",
                     result.frames_written);
    }
    // The movie stays on disk and its figures have been printed, but a recording that was not
    // stopped by this command still counts as failed.
    if (result.end != RecordingEnd::kStopped) {
        std::fprintf(stderr, "korvel: the recording ended early: %s\n",
                     RecordingEndText(result.end));
        return kExitFailure;
    }
    if (!result.file_complete) {
        std::fprintf(stderr, "korvel: the file could not be completed\n");
        return kExitFailure;
    }
    return kExitOk;
}

void AddRecordCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    auto* sub =
        app.add_subcommand("record",
                           "Record a Motion-JPEG AVI movie as the viewer does, for N seconds; "
                           "without FILE it is named by the time (File_YYYY-MM-DD_hhmmss.avi)");
    // Shared with the stored command because parsing fills it in after this function has returned.
    auto request = std::make_shared<RecordRequest>();
    AddSizeOption(sub, request->size_code)->required();
    // The range check also rules out 0, the default in RecordRequest, which would put the deadline
    // at the very start.
    sub->add_option("--seconds", request->seconds, "Length in seconds, 1 to 86400")
        ->type_name("N")
        ->required()
        ->check(CLI::Range(1, 86400));
    sub->add_option("file", request->file, "The movie file")->type_name("FILE.avi");
    commands.push_back({sub, [&options, request] { return CommandRecord(options, *request); }});
}

}  // namespace korvel::cli
