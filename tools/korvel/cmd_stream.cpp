// stream and grab: the consumer side of the frame stream, as any program on the library does it.
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "conversion/convert.h"
#include "frame_ring/frame_reader.h"
#include "korvel_api.h"
#include "still_image/jpeg_file.h"
#include "still_image/pending_file.h"
#include "still_image/png_file.h"
#include "still_image/still_result.h"
#include "still_image/tiff_file.h"

namespace korvel::cli {

namespace {

// Runs the two commands that consume frames: one counts them and reports rates, the other writes
// them out as pictures or raw data. Both keep the same order: start the camera, register buffers,
// build a reader on the library's semaphore, start the transfer, read in short waits, stop the
// transfer, release the buffers, stop the camera. The reader passes a frame to a callback and
// returns a status that decides whether it counts. For grab, ChooseFormat settles the format
// before the camera starts, and FrameSink gives each accepted picture its own file or appends raw
// frames to one output.
constexpr int kBufferCount = 4;
constexpr auto kGrabLimit = std::chrono::seconds(15);  // for the first frame, and between frames

// Registered buffers for the life of a command, unregistered before they are freed.
class FrameBuffers {
  public:
    explicit FrameBuffers(uint32_t bytes) {
        // All the storage is allocated before the library gets the pointers, so an allocation that
        // throws leaves nothing registered.
        for (auto& b : storage_) b = std::make_unique<uint8_t[]>(bytes);
        for (int i = 0; i < kBufferCount; ++i) pointers_[i] = storage_[i].get();
        Korvel_RegisterBuffer(kBufferCount, pointers_);
    }
    // The destructor body runs before the members are destroyed, so the library lets go of the
    // buffers while the memory still exists. StopTrans has to come earlier, which both commands
    // ensure by calling it inside the block that holds this object.
    ~FrameBuffers() { Korvel_UnregisterBuffer(); }
    // A copy would unregister the buffers a second time, while the first object is still using
    // them.
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;
    // The same pointers in the same order as registered, for the FrameReader to find the slots.
    // The span refers to this object and must not outlive it.
    std::span<uint8_t* const> Ring() const { return pointers_; }

  private:
    std::unique_ptr<uint8_t[]> storage_[kBufferCount];
    uint8_t* pointers_[kBufferCount] = {};
};

// Every frame is read through the one frame reader; a read waits this long at most, so that an
// interrupt or the end of --seconds is seen soon.
constexpr std::chrono::milliseconds kFrameWait{100};

// Sizes for one size code. frame_bytes is the image data alone and is what the reader expects and
// the sink writes; buffer_bytes is what the library asks for each registered buffer and is used
// only for allocating.
struct FrameShape {
    uint32_t width = 0, height = 0, frame_bytes = 0, buffer_bytes = 0;
};

FrameShape ShapeOf(int32_t code) {
    FrameShape shape;
    Korvel_GetBufferSize(code, &shape.width, &shape.height, &shape.buffer_bytes);
    // YUYV takes two bytes a pixel: 640x480 gives 614400 bytes.
    shape.frame_bytes = shape.width * shape.height * 2;
    return shape;
}

// --- grab's files ---

enum class Format { kPng, kJpeg, kTiff, kYuv };

// Several words may lead to one format, so jpg and jpeg count as the same when --format and the
// file name are compared.
struct FormatName {
    const char* word;  // --format and extension
    Format format;
    const char* label;
};
constexpr FormatName kFormats[] = {
    {"png", Format::kPng, "PNG"},    {"jpg", Format::kJpeg, "JPEG"},
    {"jpeg", Format::kJpeg, "JPEG"}, {"tif", Format::kTiff, "TIFF"},
    {"tiff", Format::kTiff, "TIFF"}, {"yuv", Format::kYuv, "YUYV"},
};

// Takes the word by value to lower its case in place, so F.PNG is recognised. An empty word
// matches no entry and gives no format.
std::optional<Format> FormatOfWord(std::string word) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatName& f : kFormats) {
        if (word == f.word) return f.format;
    }
    return std::nullopt;
}

const char* LabelOf(Format format) {
    for (const FormatName& f : kFormats) {
        if (f.format == format) return f.label;
    }
    return "";
}

// The extension of the file name (after its last dot, not in a folder name), or "".
std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // The dot must come after the last slash: "shots.d/frame" has no extension, while
    // "shots.d/frame.png" has png.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot + 1);
}

// The file of frame `index` (1-based) of `count`: numbered before the extension when pictures
// are more than one.
std::string NumberedName(const std::string& path, int64_t index, int64_t count) {
    if (count == 1) return path;
    const std::string extension = ExtensionOf(path);
    // The extra one removed is the dot, which goes back in front of the extension in the last
    // line.
    const std::string stem =
        extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);
    // At least three digits, and more when the count needs them, so that the names sort in frame
    // order: frame 7 of 12 goes to f-007.png, frame 7 of 10000 to f-00007.png.
    const std::size_t digits = std::max<std::size_t>(3, std::to_string(count).size());
    std::string number = std::to_string(index);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return stem + "-" + number + (extension.empty() ? "" : "." + extension);
}

// Where the frames go. Raw frames follow each other in one file or on standard output;
// pictures get a file each.
class FrameSink {
  public:
    // Keeps a reference to the request, which must outlive the sink. info_ is initialised by
    // calling ToStdout, which reads request_, so request_ has to stay declared before it.
    FrameSink(const GrabRequest& request, Format format, const FrameShape& shape)
        : request_(request),
          format_(format),
          shape_(shape),
          // Frames on standard output or a device or FIFO (/dev/stdout in a pipe included): the
          // report goes to standard error, out of the data's way.
          info_(ToStdout() || ClassifyOutput(request.file) == OutputKind::kStream ? stderr
                                                                                  : stdout),
          picture_(static_cast<size_t>(Bgr24RowStride(static_cast<int32_t>(shape.width)) *
                                       shape.height)) {}

    bool ToStdout() const { return request_.file == "-"; }
    // Raw frames go straight to a device or FIFO, not to a file renamed at the end.
    bool WritesThrough() const { return file_ && file_->WritesThrough(); }

    // Writes one frame; false after reporting why.
    bool Write(const uint8_t* frame, int64_t index) {
        if (format_ == Format::kYuv) return WriteRaw(frame);
        // The name is built from the 1-based index, so the caller passes the number of saved
        // frames plus one.
        const std::string path = NumberedName(request_.file, index, request_.count);
        // Converts into picture_, one buffer reused for every frame, which the BgrPicture below
        // refers to. The savers therefore have to finish with it before the next call.
        ConvertYuv422ToBgr24(static_cast<int32_t>(shape_.height),
                             static_cast<int32_t>(shape_.width), frame, picture_.data());
        const BgrPicture picture{static_cast<int32_t>(shape_.width),
                                 static_cast<int32_t>(shape_.height), picture_};
        // Cleared so that an old error number is not reported as the reason when a saver fails
        // without setting one.
        errno = 0;
        int32_t result = kStillEncodeFailed;
        switch (format_) {
            case Format::kPng:
                result = SavePngFile(path, picture);
                break;
            case Format::kJpeg:
                result = SaveJpegFile(path, picture);
                break;
            case Format::kTiff:
                result = SaveTiffFile(path, picture);
                break;
            // Raw frames have returned at the top; the case keeps the switch complete over the
            // enum.
            case Format::kYuv:
                break;
        }
        if (result != kStillOk) {
            // Copied at once, because later library calls may change errno.
            const int error = errno;
            std::fprintf(stderr, "korvel: cannot write %s: %s\n", path.c_str(),
                         result == kStillFileFailed && error != 0 ? std::strerror(error)
                                                                  : StillResultText(result));
            return false;
        }
        std::fprintf(info_, "%s: %ux%u, from yuyv422, %s\n", path.c_str(), shape_.width,
                     shape_.height, LabelOf(format_));
        return true;
    }

    // Ends the raw output: the file goes under its name only now, complete.
    bool Finish(int64_t frames) {
        if (format_ != Format::kYuv) return true;
        FILE* info = info_;
        // Frames on standard output may still sit in stdio's buffer, so a full disk or a closed
        // pipe can show up only at this flush.
        if (ToStdout()) {
            if (std::fflush(stdout) != 0) return ReportWrite("standard output", errno);
        } else if (!file_ || !file_->Commit()) {
            return ReportWrite(request_.file, errno);
        }
        std::fprintf(info, "%s: %ux%u yuyv422, %u bytes a frame, %lld frame%s\n",
                     ToStdout() ? "standard output" : request_.file.c_str(), shape_.width,
                     shape_.height, shape_.frame_bytes, static_cast<long long>(frames),
                     frames == 1 ? "" : "s");
        return true;
    }

  private:
    bool WriteRaw(const uint8_t* frame) {
        if (ToStdout()) {
            if (std::fwrite(frame, 1, shape_.frame_bytes, stdout) != shape_.frame_bytes) {
                return ReportWrite("standard output", errno);
            }
            return true;
        }
        // The file is created with the first frame and not in the constructor, so a run in which
        // no frame arrives does not touch the output path.
        if (!file_) {
            errno = 0;
            file_ = std::make_unique<PendingFile>(request_.file);
            if (!file_->Ok()) {
                std::fprintf(stderr, "korvel: cannot create %s: %s\n", request_.file.c_str(),
                             std::strerror(errno));
                return false;
            }
        }
        if (!file_->WriteAll({frame, shape_.frame_bytes})) return ReportWrite(request_.file, errno);
        return true;
    }

    // Always returns false, so callers can report and fail in one statement. Callers pass errno as
    // an argument, which saves it before the printing can change it.
    static bool ReportWrite(const std::string& what, int error) {
        std::fprintf(stderr, "korvel: cannot write %s: %s\n", what.c_str(),
                     error != 0 ? std::strerror(error) : "write error");
        return false;
    }

    const GrabRequest& request_;
    Format format_;
    FrameShape shape_;
    FILE* info_;
    std::vector<uint8_t> picture_;
    std::unique_ptr<PendingFile> file_;
};

// The format grab writes, from --format and the name; the problem in *error when they disagree.
std::optional<Format> ChooseFormat(const GrabRequest& request, std::string* error) {
    const std::optional<Format> asked =
        request.format.empty() ? std::nullopt : FormatOfWord(request.format);
    if (request.file == "-") {
        if (asked && *asked != Format::kYuv) {
            *error = "standard output takes raw frames only (--format yuv); pictures go to files";
            return std::nullopt;
        }
        return Format::kYuv;
    }
    const std::string extension = ExtensionOf(request.file);
    const std::optional<Format> named = FormatOfWord(extension);
    if (asked && named && *asked != *named) {
        *error = "the name " + request.file + " says " + LabelOf(*named) + ", --format says " +
                 LabelOf(*asked) + (*asked == Format::kYuv ? "; raw frames want a .yuv name" : "");
        return std::nullopt;
    }
    if (asked) return asked;
    if (named) return named;
    *error = "cannot tell the format of " + request.file +
             ": name it .png, .jpg, .tif or .yuv, or give --format";
    return std::nullopt;
}

}  // namespace

int CommandStream(const Options& options, const StreamRequest& request) {
    if (!StartCamera(options)) return kExitFailure;
    const FrameShape shape = ShapeOf(request.size_code);
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    int exit_code = kExitOk;
    {
        FrameBuffers buffers(shape.buffer_bytes);
        FrameReader reader(semaphore, buffers.Ring());
        // Sets the size against which the reader judges a frame; others come back as kWrongSize.
        reader.Expect(shape.frame_bytes);
        const InterruptScope interrupts;
        if (Korvel_StartTrans(request.size_code) != 0) {
            std::fprintf(stderr, "korvel: the stream could not be started\n");
            exit_code = kExitFailure;
        } else {
            std::printf("streaming %ux%u yuyv422 (size code %d, %u bytes a frame); Ctrl-C stops\n",
                        shape.width, shape.height, request.size_code, shape.frame_bytes);
            std::fflush(stdout);
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            // Start of the second being counted. It moves on by exactly one second at a time, so
            // the late wake-ups of the reads do not add up over a long run.
            auto tick = start;
            uint32_t last = 0;  // the newest frame counter seen
            uint64_t good = 0, wrong = 0, missed = 0, good_in_second = 0;
            int64_t elapsed = 0;
            // stream only counts: its consumer touches no byte of the frame.
            const FrameReader::Consumer count_only = [](std::span<const uint8_t>) {};
            // A zero for seconds or count means no limit. The count looks at frames of the right
            // size only, so wrong ones do not bring the end nearer.
            while (!InterruptSignal() && (request.seconds == 0 || elapsed < request.seconds) &&
                   (request.count == 0 || good < static_cast<uint64_t>(request.count))) {
                const FrameInfo frame = reader.Read(kFrameWait, count_only);
                // A timeout brings no frame, so the last known counter is kept for the progress
                // line.
                if (frame.status != FrameStatus::kTimeout) last = frame.counter;
                switch (frame.status) {
                    case FrameStatus::kFrame:
                    case FrameStatus::kTorn:  // nothing is read from it: of the right size
                        ++good;
                        ++good_in_second;
                        break;
                    case FrameStatus::kWrongSize:
                        ++wrong;
                        break;
                    case FrameStatus::kTimeout:
                    case FrameStatus::kNoNewFrame:
                        break;
                }
                // The counter counts every frame the library completed: a gap is frames this
                // reader never saw. A restart of the stream starts it again.
                missed += frame.missed;
                if (Clock::now() - tick >= std::chrono::seconds(1)) {
                    tick += std::chrono::seconds(1);
                    ++elapsed;
                    std::printf("%3llds  completed %u  right size %llu  %.1f frames/s\n",
                                static_cast<long long>(elapsed), last,
                                static_cast<unsigned long long>(good),
                                static_cast<double>(good_in_second));
                    std::fflush(stdout);
                    // Restarted for each printed second, which is why the number of frames can be
                    // shown directly as frames a second.
                    good_in_second = 0;
                }
            }
            // Measured before the stop, which may wait out a pending transfer of a stalled camera.
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            Korvel_StopTrans();
            // Frames that reached the reader, right or wrong; with the missed ones they make the
            // completed total. For example 58 right, 1 wrong and 3 missed give 62 completed.
            const uint64_t seen = good + wrong;
            std::printf(
                "summary: %.1f s, completed %llu, right size %llu, wrong size %llu, "
                "missed %llu, %.1f frames/s, %.1f MB/s\n",
                seconds, static_cast<unsigned long long>(seen + missed),
                static_cast<unsigned long long>(good), static_cast<unsigned long long>(wrong),
                static_cast<unsigned long long>(missed),
                seconds > 0 ? static_cast<double>(good) / seconds : 0.0,
                seconds > 0 ? static_cast<double>(good) * shape.frame_bytes / seconds / 1e6 : 0.0);
            // An interrupted run is not judged by its frame count, so Ctrl-C before the first
            // frame leaves the exit code at success.
            if (InterruptSignal() == 0 && good == 0) {
                // A stalled camera, or only short frames: nothing was streamed.
                std::fprintf(stderr, "korvel: no frame of %ux%u arrived in %.1f s (%s)\n",
                             shape.width, shape.height, seconds,
                             wrong != 0 ? (std::to_string(wrong) + " of a wrong size").c_str()
                                        : "the camera sent no frame");
                exit_code = kExitFailure;
            } else if (request.count != 0 && good < static_cast<uint64_t>(request.count) &&
                       InterruptSignal() == 0) {
                std::fprintf(
                    stderr, "korvel: only %llu of %lld frames of %ux%u arrived in %lld s\n",
                    static_cast<unsigned long long>(good), static_cast<long long>(request.count),
                    shape.width, shape.height, static_cast<long long>(request.seconds));
                exit_code = kExitFailure;  // --seconds ran out first
            }
        }
    }
    StopCamera();
    return exit_code;
}

int CommandGrab(const Options& options, const GrabRequest& request) {
    std::string error;
    // Decided before the camera starts, so a wrong name or format costs no camera start.
    const std::optional<Format> format = ChooseFormat(request, &error);
    if (!format) return UsageError(error);
    // Before the camera: a folder or a block device under the name is refused as it is.
    if (request.file != "-" && request.count == 1 &&
        ClassifyOutput(request.file) == OutputKind::kOther) {
        std::fprintf(stderr,
                     "korvel: cannot write %s: it is %s; grab writes files, character devices "
                     "and FIFOs\n",
                     Printable(request.file).c_str(), OutputKindText(request.file));
        return kExitFailure;
    }
    if (!StartCamera(options)) return kExitFailure;

    const FrameShape shape = ShapeOf(request.size_code);
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    FrameSink sink(request, *format, shape);
    // A private copy of one frame, so that encoding and writing work on memory the library does
    // not write to while the stream goes on.
    std::vector<uint8_t> frame(shape.frame_bytes);
    int64_t saved = 0;
    bool failed = false;
    {
        FrameBuffers buffers(shape.buffer_bytes);
        FrameReader reader(semaphore, buffers.Ring());
        reader.Expect(shape.frame_bytes);
        const InterruptScope interrupts;
        if (Korvel_StartTrans(request.size_code) == 0) {
            // The first frame of the right size, torn or not, only sets this flag. To save one
            // picture, grab therefore needs at least two such frames.
            bool settled = false;  // the first whole frame may predate the stream's settings
            // The frame is copied out only once the stream has settled.
            const FrameReader::Consumer copy = [&](std::span<const uint8_t> slot) {
                // Runs inside Read, before the status is known. A torn frame is thus copied too,
                // and the loop discards it afterwards by its status.
                if (settled) std::copy(slot.begin(), slot.end(), frame.begin());
            };
            // Pushed forward only after a frame is saved. Torn frames, wrong sizes and the first
            // dropped frame do not extend it, so a camera that delivers nothing usable ends the
            // loop after 15 seconds.
            auto deadline = std::chrono::steady_clock::now() + kGrabLimit;
            while (saved < request.count && !failed && !InterruptSignal() &&
                   std::chrono::steady_clock::now() < deadline) {
                const FrameStatus status = reader.Read(kFrameWait, copy).status;
                // Timeouts, repeated frames and wrong sizes go back to the loop condition, which
                // also checks for an interrupt and the deadline.
                if (status != FrameStatus::kFrame && status != FrameStatus::kTorn) continue;
                if (!settled) {
                    settled = true;
                    continue;
                }
                if (status == FrameStatus::kTorn) continue;  // rewritten under the copy
                if (!sink.Write(frame.data(), saved + 1)) {
                    // Write has already printed the reason, so the flag only carries the failure
                    // past the cleanup to the exit code.
                    failed = true;
                    break;
                }
                ++saved;
                deadline = std::chrono::steady_clock::now() + kGrabLimit;
            }
            Korvel_StopTrans();
        }
    }
    StopCamera();
    if (failed) return kExitFailure;
    if (saved < request.count && InterruptSignal() != 0) {
        // Interrupted: the pictures saved are whole files and stay; the raw file is incomplete
        // and goes (an older file of its name stays as it was); frames already sent to standard
        // output or a device are out.
        if (sink.ToStdout() || *format != Format::kYuv || sink.WritesThrough()) {
            std::fprintf(stderr, "korvel: interrupted after %lld of %lld frames\n",
                         static_cast<long long>(saved), static_cast<long long>(request.count));
            // Flushes what was sent and reports the number of frames. The result is not needed, as
            // the exit code is a failure either way.
            if (sink.ToStdout() || sink.WritesThrough()) sink.Finish(saved);
        } else {
            std::fprintf(stderr, "korvel: interrupted after %lld of %lld frames: %s not written\n",
                         static_cast<long long>(saved), static_cast<long long>(request.count),
                         Printable(request.file).c_str());
        }
        return kExitFailure;
    }
    if (saved < request.count) {
        std::fprintf(stderr, "korvel: %s\n",
                     saved == 0 ? "no complete frame arrived"
                                : ("only " + std::to_string(saved) + " of " +
                                   std::to_string(request.count) + " frames arrived")
                                      .c_str());
        // With nothing saved there is no raw file to commit, and Finish would add a second error
        // message.
        if (saved == 0) return kExitFailure;
        sink.Finish(saved);  // the frames that came are kept
        return kExitFailure;
    }
    // A raw file gets its final name only in Finish, so success can be returned only after that
    // has worked.
    return sink.Finish(saved) ? kExitOk : kExitFailure;
}

// Binds --size to the caller's variable by reference. The variable must live until parsing is
// over, which is why both callers pass a field of a request held by a shared pointer.
CLI::Option* AddSizeOption(CLI::App* sub, int32_t& size_code) {
    return sub
        ->add_option_function<std::string>(
            "--size",
            [&size_code](const std::string& text) {
                const std::optional<int32_t> code = ParseSize(text);
                // CLI11 handles this exception as a parsing error, so a wrong size ends the
                // program's parsing before any command runs.
                if (!code) throw CLI::ValidationError("--size takes a sensor size: " + SizeList());
                size_code = *code;
            },
            "Sensor size: a code, a name or WxH: " + SizeList())
        ->type_name("SIZE");
}

void AddStreamCommands(CLI::App& app, Options& options, std::vector<Command>& commands) {
    {
        auto* sub = app.add_subcommand(
            "stream",
            "Stream frames and count them each second; at the end a summary: frames "
            "completed, of the right size, of a wrong size, missed (gaps in the frame "
            "counter), frames a second and MB/s. Ctrl-C stops.");
        // Shared between the parser, which fills the fields later, and the lambda, which keeps the
        // request alive until the command runs.
        auto request = std::make_shared<StreamRequest>();
        AddSizeOption(sub, request->size_code);
        // The range starts at 1, so a user cannot type the 0 that CommandStream takes as no limit.
        sub->add_option("--seconds", request->seconds, "Stop after N seconds")
            ->type_name("N")
            ->check(CLI::Range(1, 86400));
        sub->add_option("--count", request->count, "Stop after N frames of the right size")
            ->type_name("N")
            ->check(CLI::Range(1, 100000000));
        commands.push_back({sub, [&options, request] { return CommandStream(options, *request); }});
    }
    {
        auto* sub = app.add_subcommand(
            "grab",
            "Save frames: PNG (.png), JPEG (.jpg, .jpeg; quality 80) or TIFF (.tif, .tiff) by "
            "the file's extension or --format, or the camera's raw YUYV (ffmpeg's yuyv422) for "
            ".yuv or standard output (-o -). With --count N, pictures go to numbered files "
            "(f.png: f-001.png, f-002.png, ...) and raw frames one after another into the one "
            "file. Prints each file with its width, height and pixel format, for example\n"
            "  korvel grab --size VGA -o - | ffmpeg -f rawvideo -pix_fmt yuyv422 "
            "-video_size 640x480 -i - out.mp4");
        auto request = std::make_shared<GrabRequest>();
        auto positional = std::make_shared<std::string>();
        AddSizeOption(sub, request->size_code);
        sub->add_option("--count", request->count, "Frames to save, 1 to 10000")
            ->type_name("N")
            ->check(CLI::Range(1, 10000));
        // Each word accepted here must also be in kFormats. ChooseFormat treats a word it does not
        // know as if no --format had been given, so an entry missing there would be ignored
        // without a message.
        sub->add_option("--format", request->format,
                        "png, jpeg, tiff or yuv, whatever the extension")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"png", "jpeg", "jpg", "tiff", "tif", "yuv"}));
        sub->add_option("-o,--output", request->file, "The file; - is standard output")
            ->type_name("FILE");
        sub->add_option("file", *positional, "The file (as -o)")->type_name("FILE");
        // The file can come from -o or as a plain word. The two are kept in separate variables so
        // that giving both can be refused, and are merged only when the command runs.
        commands.push_back({sub, [&options, request, positional]() -> int {
                                if (!request->file.empty() && !positional->empty()) {
                                    return UsageError("grab takes one file, not both -o and FILE");
                                }
                                if (request->file.empty()) request->file = *positional;
                                if (request->file.empty())
                                    return UsageError("grab needs a file name");
                                return CommandGrab(options, *request);
                            }});
    }
}

}  // namespace korvel::cli
