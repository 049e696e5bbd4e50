// A recording past 2 GiB through the movie file writer, from real 1920 x 1080 JPEG pictures,
// timed against plain sequential writes of the same bytes in the same run, then read back:
// ffprobe counts the frames across all segments and ffmpeg decodes the last ones, which it can
// only find through the indexes of the continuation segments.
//
//   bench_avi_large [--dir=PATH] [--gib=N] [benchmark flags]
//
// --dir is where the files go (default $TMPDIR or /tmp), --gib the size of the recording
// (default 2.25). Needs that much free space; every file is deleted at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "movie_file/avi_writer.h"

using namespace korvel;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// CheckRecording works out which picture a frame holds as its number modulo this count, so both
// writers must keep cycling through the pictures in that order.
constexpr int kPictures = 8;
// With kScale this makes 24.97 frames per second. CheckRecording compares ffprobe's rate with the
// literal text 2497/100, so a new rate has to be changed there too, in lowest terms.
constexpr uint32_t kRate = 2497;  // as a recording states its achieved rate, in 1/100 fps
constexpr uint32_t kScale = 100;

std::vector<std::vector<uint8_t>> g_pictures;
uint32_t g_frames = 0;
std::string g_dir;
std::string g_aviPath;
std::string g_plainPath;
// Stays 0 until a BM_AviWrite iteration has completed, which is how main knows that there is
// nothing to check.
int64_t g_aviBytes = 0;
std::map<std::string, double> g_megabytesPerSecond;

// A fresh descriptor is enough here: fsync flushes the file's data whichever descriptor wrote it,
// so this can run after the writer has closed its own.
bool SyncFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The rate is in decimal megabytes: 2.4e9 bytes in 2 seconds gives 1200 MB/s. It goes to the
// benchmark's own output and, under name, into the table main prints at the end, where a repeated
// run replaces the earlier figure.
void Report(benchmark::State& state, const std::string& name, double seconds, int64_t bytes) {
    const double mbs = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["MB/s"] = mbs;
    state.SetBytesProcessed(bytes);
    g_megabytesPerSecond[name] = mbs;
}

// The writer as the recording uses it: one frame after another, straight from the encoder's
// output, segment switches and indexes included; with fsync the figure is the disk's.
void BM_AviWrite(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    for (auto _ : state) {
        // Removing the previous recording before the clock starts keeps the deletion out of the
        // figure and means two recordings never share the disk. The file of the last run is left
        // in place for CheckRecording.
        unlink(g_aviPath.c_str());
        const auto start = std::chrono::steady_clock::now();
        if (AviOpen(g_aviPath.c_str()) != kAviOk) {
            state.SkipWithError("cannot create the movie file");
            return;
        }
        AviSetFrameSize(kWidth, kHeight);
        AviSetFrameRate(kRate, kScale);
        for (uint32_t i = 0; i < g_frames; ++i) {
            if (AviWriteFrame(g_pictures[i % kPictures]) != kAviOk) {
                AviClose();
                state.SkipWithError("a frame could not be written");
                return;
            }
        }
        // The sync is tried only when asked for and only after a successful close, once the writer
        // is done with the file. Both steps fall inside the timed span.
        if (AviClose() != kAviOk || (sync && !SyncFile(g_aviPath))) {
            state.SkipWithError("the movie file could not be completed");
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        // The size on disk counts headers and indexes too, so this rate covers slightly more than
        // the picture data.
        g_aviBytes = avitest::FileSize(g_aviPath);
        Report(state, sync ? "avi+fsync" : "avi", seconds, g_aviBytes);
    }
}

// The same frame chunks written one after another to a plain file: no indexes, no patches.
void BM_PlainWrite(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    // Source of the padding: at most three bytes are ever needed to reach a multiple of four.
    static const uint8_t kFill[3] = {0xFF, 0xFF, 0xFF};
    for (auto _ : state) {
        // The clock covers open to close, the same span as in BM_AviWrite, so the two rates can be
        // compared.
        const auto start = std::chrono::steady_clock::now();
        const int fd = open(g_plainPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create the plain file");
            return;
        }
        int64_t bytes = 0;
        bool ok = true;
        for (uint32_t i = 0; i < g_frames && ok; ++i) {
            const std::vector<uint8_t>& jpeg = g_pictures[i % kPictures];
            // Rounds the picture up to a multiple of four: 1001 bytes become 1004, while 1000 stay
            // 1000.
            const auto size = static_cast<uint32_t>((jpeg.size() + 3) & ~size_t{3});
            // Chunk header: a four-character tag, then the padded size with the low byte first. A
            // size of 1004 (0x3EC) is stored as EC 03 00 00.
            uint8_t header[8] = {'0',
                                 '0',
                                 'd',
                                 'b',
                                 static_cast<uint8_t>(size),
                                 static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(size >> 16),
                                 static_cast<uint8_t>(size >> 24)};
            // Header, picture and padding go out in one system call without being copied together
            // first. The padding entry has length zero when the picture already fits, which writev
            // accepts.
            iovec iov[3] = {{header, 8},
                            {const_cast<uint8_t*>(jpeg.data()), jpeg.size()},
                            {const_cast<uint8_t*>(kFill), size - jpeg.size()}};
            const ssize_t want = static_cast<ssize_t>(8 + size);
            // A short write counts as a failure and is not resumed; clearing ok also ends the
            // loop.
            ok = writev(fd, iov, 3) == want;
            bytes += want;
        }
        // The sync must come before the close, since it needs the open descriptor, and it is
        // skipped once a write has failed.
        ok = ok && (!sync || fsync(fd) == 0);
        // close stands first in the expression so that it runs even when ok is already false.
        ok = close(fd) == 0 && ok;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        unlink(g_plainPath.c_str());
        if (!ok) {
            state.SkipWithError("plain write failed");
            return;
        }
        state.SetIterationTime(seconds);
        Report(state, sync ? "plain+fsync" : "plain", seconds, bytes);
    }
}

// Registered first, so by default the plain runs finish and delete their file before the recording
// is made. One iteration writes the whole amount, and manual time takes only the span passed to
// SetIterationTime, leaving the unlink calls out.
BENCHMARK(BM_PlainWrite)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fsync")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_AviWrite)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("fsync")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Checksums of the decoded frames, in order, from ffmpeg's framecrc output.
bool DecodeChecksums(const std::string& options, std::vector<std::string>* checksums,
                     std::string* errors) {
    // Only video streams are mapped, and -xerror makes ffmpeg stop with a failure at an error
    // instead of decoding on past it.
    const avitest::CommandResult r = avitest::RunCommand("ffmpeg -nostdin -v error -xerror " +
                                                         options + " -map 0:v -f framecrc -");
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.rfind(',');
        // A frame row starts with the stream number and ends with the checksum after its last
        // comma. Any other line that is not a # header is kept as error text.
        if (line[0] < '0' || line[0] > '9' || comma == std::string::npos) {
            *errors += line + "\n";
        } else {
            checksums->push_back(line.substr(comma + 1));
        }
    }
    // Success needs a clean exit and no error text. Since the text is appended to the caller's
    // string, that string must be empty on entry.
    return r.exit_code == 0 && errors->empty();
}

// The RIFF segments of the file, found by their headers alone.
std::vector<std::string> SegmentForms(const std::string& path) {
    std::vector<std::string> forms;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return forms;
    // Hops from one segment header to the next and stops at a short read, as at the end of the
    // file, or at anything that is not RIFF. The position is 64-bit because it passes 2 GiB.
    for (int64_t pos = 0;;) {
        uint8_t h[12];
        if (pread(fd, h, sizeof h, pos) != static_cast<ssize_t>(sizeof h) ||
            std::memcmp(h, "RIFF", 4) != 0) {
            break;
        }
        forms.emplace_back(reinterpret_cast<const char*>(h + 8), 4);
        // The stored size leaves out the eight bytes of tag and size, so a segment at 0 with size
        // 1000 is followed by one at 1008. The top byte is widened before its shift, because a
        // value of 128 or more would not fit a signed int.
        pos += 8 + (h[4] | (h[5] << 8) | (h[6] << 16) | (int64_t{h[7]} << 24));
    }
    close(fd);
    return forms;
}

// Runs every check even after one has failed and returns the number of failures, which main turns
// into the exit code.
int CheckRecording() {
    int failures = 0;
    auto check = [&](bool ok, const std::string& what) {
        std::printf("  %-58s %s\n", what.c_str(), ok ? "ok" : "FAILED");
        if (!ok) ++failures;
    };
    std::printf("\nRecording %s: %lld bytes, %u frames\n", g_aviPath.c_str(),
                static_cast<long long>(g_aviBytes), g_frames);
    const std::vector<std::string> forms = SegmentForms(g_aviPath);
    std::string joined;
    for (const auto& f : forms) joined += (joined.empty() ? "" : ",") + f;
    // The limit is fixed at 2147483648 bytes, so a run with a small --gib, such as 1, reports this
    // check as failed.
    check(g_aviBytes > (int64_t{2} << 30), "larger than 2 GiB");
    // The size test comes first so that forms[0] and back() are never read from an empty list.
    // Only the first and last forms are compared; the ones between appear in the printed text.
    check(forms.size() >= 2 && forms[0] == "AVI " && forms.back() == "AVIX",
          "segments: " + std::to_string(forms.size()) + " (" + joined + ")");

    // Two independent counts are requested: nb_frames is what the file declares, while
    // -count_packets makes ffprobe read through the file and count what it finds.
    const avitest::CommandResult probe = avitest::RunCommand(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_packets "
        "-of default=noprint_wrappers=1 " +
        Quote(g_aviPath));
    std::map<std::string, std::string> f;
    std::istringstream in(probe.output);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    }
    check(probe.exit_code == 0, "ffprobe reads the file");
    // A key that ffprobe did not print reads as an empty string through the map, so the comparison
    // fails instead of throwing.
    check(f["codec_name"] == "mjpeg" && f["width"] == std::to_string(kWidth) &&
              f["height"] == std::to_string(kHeight) && f["r_frame_rate"] == "2497/100",
          "ffprobe: mjpeg " + f["width"] + "x" + f["height"] + " at " + f["r_frame_rate"]);
    check(f["nb_frames"] == std::to_string(g_frames),
          "ffprobe frame count from the header: " + f["nb_frames"]);
    check(f["nb_read_packets"] == std::to_string(g_frames),
          "ffprobe frames read across all segments: " + f["nb_read_packets"]);

    // The checksum each picture decodes to, to recognise the last frames by their content.
    std::vector<std::string> pictureChecksums;
    // The same scratch file is rewritten for each picture. If it cannot be created, the list stays
    // shorter than kPictures and the order check below fails.
    for (int i = 0; i < kPictures; ++i) {
        const std::string jpegPath = g_dir + "/picture.jpg";
        FILE* out = std::fopen(jpegPath.c_str(), "wb");
        if (out == nullptr) break;
        std::fwrite(g_pictures[i].data(), 1, g_pictures[i].size(), out);
        std::fclose(out);
        std::vector<std::string> sums;
        std::string errors;
        DecodeChecksums("-i " + Quote(jpegPath), &sums, &errors);
        unlink(jpegPath.c_str());
        // An entry is added even when decoding gave nothing, so that the index remains the picture
        // number.
        pictureChecksums.push_back(sums.empty() ? "" : sums[0]);
    }
    // The last two seconds, reached by seeking from the end: through the continuation indexes.
    std::vector<std::string> last;
    std::string errors;
    const bool decoded = DecodeChecksums("-sseof -2 -i " + Quote(g_aviPath), &last, &errors);
    // Two seconds at 24.97 fps are about 50 frames; asking for 40 leaves room for where the seek
    // lands.
    check(decoded && last.size() >= 40,
          "ffmpeg decodes the last " + std::to_string(last.size()) + " frames without error");
    bool inOrder = !last.empty() && pictureChecksums.size() == kPictures;
    for (size_t k = 0; inOrder && k < last.size(); ++k) {
        // Counts back from the end: with 1000 frames written and 50 decoded, the first decoded one
        // is frame 950, which must show picture 950 % 8 = 6.
        const uint32_t frame =
            g_frames - static_cast<uint32_t>(last.size()) + static_cast<uint32_t>(k);
        inOrder = last[k] == pictureChecksums[frame % kPictures];
    }
    check(inOrder, "the last frames are the last pictures written, in order");
    if (!errors.empty()) std::printf("%s", errors.substr(0, 2000).c_str());
    return failures;
}

}  // namespace

// Exit codes: 2 when the arguments, tools, folder or disk space do not allow a run, 1 when no
// recording was made or a check failed, 0 when all checks passed.
int main(int argc, char** argv) {
    // Takes the benchmark flags it recognises out of argv, so the loop below sees only what is
    // left and can reject anything unknown.
    benchmark::Initialize(&argc, argv);
    double gib = 2.25;
    const char* tmp = std::getenv("TMPDIR");
    g_dir = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0) {
            g_dir = arg.substr(6);
        } else if (arg.rfind("--gib=", 0) == 0) {
            gib = std::atof(arg.c_str() + 6);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (!avitest::HaveTool("ffprobe") || !avitest::HaveTool("ffmpeg")) {
        std::fprintf(stderr, "ffprobe and ffmpeg are needed (scripts/install-deps.sh)\n");
        return 2;
    }
    avitest::ScratchDir scratch(g_dir);
    if (!scratch.Ok()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", g_dir.c_str());
        return 2;
    }
    // From here on g_dir is the scratch folder, not the one the user named, so the temporary
    // picture lands there too. The folder has to last until CheckRecording is done.
    g_dir = scratch.Path();
    g_aviPath = scratch.File("recording.avi");
    g_plainPath = scratch.File("plain.bin");

    int64_t pictureBytes = 0;
    for (int i = 0; i < kPictures; ++i) {
        // Each picture gets a different third argument. The order check relies on pictures that
        // decode to different checksums.
        g_pictures.push_back(avitest::EncodeTestPicture(kWidth, kHeight, i * 37, 24));
        pictureBytes += static_cast<int64_t>(g_pictures.back().size());
    }
    const double target = gib * (1 << 30);
    // The added 1 makes the truncated count reach the target. At a mean of 500000 bytes, 2.25 GiB
    // is 4831.8 frames; this gives 4832, or 2.416e9 bytes against a target of 2.4159e9.
    g_frames = static_cast<uint32_t>(target / (static_cast<double>(pictureBytes) / kPictures) + 1);
    // One file at a time is on the disk; leave a margin for the file system.
    struct statvfs fs {};
    // Ten percent plus 256 MiB on top: the default 2.25 GiB asks for about 2.93 GB.
    const double need = target * 1.1 + (256 << 20);
    if (statvfs(g_dir.c_str(), &fs) != 0 ||
        static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize) < need) {
        std::fprintf(stderr, "not enough free space in %s: %.2f GB needed\n", g_dir.c_str(),
                     need / 1e9);
        return 2;
    }
    std::printf("%d pictures of %dx%d, %.0f KB per frame on average; %u frames into %s\n",
                kPictures, kWidth, kHeight, static_cast<double>(pictureBytes) / kPictures / 1e3,
                g_frames, g_dir.c_str());
    // Flushed so that the line shows before the long writes begin, even when the output goes to a
    // pipe.
    std::fflush(stdout);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nWrite rates (MB = 10^6 bytes):\n");
    for (const auto& [name, mbs] : g_megabytesPerSecond)
        std::printf("  %-12s %8.0f MB/s\n", name.c_str(), mbs);
    // Also reached when a benchmark filter leaves out BM_AviWrite.
    if (g_aviBytes == 0) {
        std::fprintf(stderr, "no recording was written\n");
        return 1;
    }
    const int failures = CheckRecording();
    std::printf("%s\n", failures == 0 ? "All checks passed." : "Some checks FAILED.");
    return failures == 0 ? 0 : 1;
}
