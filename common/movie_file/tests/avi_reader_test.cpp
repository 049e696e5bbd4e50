// Motion-JPEG movies made from real JPEG pictures, read back by ffprobe and decoded by ffmpeg:
// one segment, several segments, and the files left behind by a disk that filled up.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>

#include "avi_test_support.h"
#include "movie_file/avi_writer.h"

using namespace korvel;

namespace {

constexpr int64_t kHeaderBytes = 2332;
// This must equal the writer's frame capacity per segment, because the cases rely on it to place
// the segment switch exactly.
constexpr uint32_t kCapacity = 65536;
constexpr int kPictures = 4;  // distinct pictures, repeated in turn

// The values select the point at which DiskBytes ends the disk, and with it what the writer can
// still complete on close.
enum class FullDisk {
    kNever,
    kInsideTheLastFrame,       // with room left for the indexes
    kAfterContinuationHeader,  // the first segment is complete, the next one stays empty
};

// One movie and what must come back from it. When the disk fills up, frames exceeds frames_in_file
// by one, the frame that fails, and segments also counts a continuation that holds no frame.
struct ReaderCase {
    const char* name;
    int width, height;
    uint32_t frames;  // frames offered to the writer
    uint32_t rate, scale;
    const char* frame_rate;  // as ffprobe states it
    FullDisk full_disk;
    uint32_t frames_in_file;
    size_t segments;
};

const ReaderCase kCases[] = {
    {"one segment", 160, 120, 12, 2497, 100, "2497/100", FullDisk::kNever, 12, 1},
    {"two segments", 16, 16, kCapacity + 5, 30, 1, "30/1", FullDisk::kNever, kCapacity + 5, 2},
    {"disk full inside the sixth frame", 160, 120, 6, 15, 1, "15/1", FullDisk::kInsideTheLastFrame,
     5, 1},
    {"disk full behind a continuation header", 16, 16, kCapacity + 1, 3, 1, "3/1",
     FullDisk::kAfterContinuationHeader, kCapacity, 2},
};

// The result is one shell word as long as the string holds no single quote itself, which would end
// the quoting early.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Each line is split at its first '=', and a repeated key keeps its last value. Lines without '='
// are appended to other, which must not be null, so the test can insist that there were none.
std::map<std::string, std::string> KeyValues(const std::string& text, std::string* other) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            *other += line + "\n";
        } else {
            out[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

// The bytes the disk holds: all of the first `framesBefore` frames and, depending on the case,
// part of the next frame or the next segment's header.
int64_t DiskBytes(const ReaderCase& c, const std::vector<std::vector<uint8_t>>& pictures) {
    int64_t end = kHeaderBytes;
    const uint32_t framesBefore = c.frames_in_file;
    for (uint32_t i = 0; i < framesBefore; ++i) {
        // The size is rounded up to a multiple of 4 as the writer does, plus the 8-byte chunk
        // header. A mismatch here would move the failure to another step.
        end += 8 + ((pictures[i % kPictures].size() + 3) & ~size_t{3});
    }
    if (c.full_disk == FullDisk::kInsideTheLastFrame) {
        // Room remains for "ix00" (32 + 8n), "idx1" (8 + 16n) and 8 bytes more. With five frames
        // that is 72 + 88 + 8 = 168 bytes, so the sixth chunk must be longer than that to fail,
        // and both indexes then fit in the place where it started.
        return end + 32 + 8 * framesBefore + 8 + 16 * framesBefore + 8;
    }
    // Both indexes of the full segment fit, then the 24-byte continuation header. The last 5 bytes
    // are fewer than the 8 of a chunk header, so the next frame fails before any of its data is
    // written.
    return end + 32 + 8 * int64_t{framesBefore} + 8 + 16 * int64_t{framesBefore} + 24 + 5;
}

class AviReader : public ::testing::TestWithParam<ReaderCase> {
  protected:
    // A skip here also keeps the test body from running. TearDown still runs, and AviClose then
    // just reports that no file is open.
    void SetUp() override {
        if (!avitest::HaveTool("ffprobe") || !avitest::HaveTool("ffmpeg")) {
            GTEST_SKIP()
                << "ffprobe or ffmpeg is not installed; scripts/install-deps.sh installs them";
        }
        ASSERT_TRUE(dir_.Ok());
    }
    void TearDown() override { AviClose(); }
    avitest::ScratchDir dir_;
};

TEST_P(AviReader, FfprobeAgreesAndFfmpegDecodesEveryFrameInOrder) {
    const ReaderCase& c = GetParam();
    const std::string path = dir_.File("movie.avi");
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < kPictures; ++i) {
        pictures.push_back(avitest::EncodeTestPicture(c.width, c.height, i));
        ASSERT_FALSE(pictures.back().empty());
    }
    {
        // The limit lives in this block only, so it no longer applies when the file is read back
        // and the tools are started. It is created before AviOpen so that it covers the whole
        // recording.
        std::unique_ptr<avitest::FileSizeLimit> limit;
        if (c.full_disk != FullDisk::kNever) {
            limit = std::make_unique<avitest::FileSizeLimit>(DiskBytes(c, pictures));
            if (!limit->Ok()) GTEST_SKIP() << "cannot lower the file size limit here";
        }
        ASSERT_EQ(AviOpen(path.c_str()), kAviOk);
        ASSERT_EQ(AviSetFrameSize(c.width, c.height), kAviOk);
        ASSERT_EQ(AviSetFrameRate(c.rate, c.scale), kAviOk);
        uint32_t written = 0;
        for (uint32_t i = 0; i < c.frames; ++i) {
            if (AviWriteFrame(pictures[i % kPictures]) != kAviOk) break;
            ++written;
        }
        ASSERT_EQ(written, c.frames_in_file);
        // A full disk must still be reported by Close, even where both indexes were written,
        // because one offered frame is missing from the file.
        ASSERT_EQ(AviClose(), c.full_disk == FullDisk::kNever ? kAviOk : kAviFailed);
    }
    const avitest::AviSummary s = avitest::SummarizeAviFile(path);
    ASSERT_EQ(s.problem, "");
    ASSERT_EQ(s.segments.size(), c.segments);

    // nb_frames is what the file's header declares, while -count_packets makes ffprobe read the
    // stream and count what it finds. Comparing both with frames_in_file shows that the totals and
    // the stored frames agree.
    const avitest::CommandResult probe = avitest::RunCommand(
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_packets "
        "-of default=noprint_wrappers=1 " +
        Quote(path));
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    std::string unexpected;
    auto fields = KeyValues(probe.output, &unexpected);
    EXPECT_EQ(unexpected, "");
    EXPECT_EQ(fields["codec_name"], "mjpeg");
    EXPECT_EQ(fields["width"], std::to_string(c.width));
    EXPECT_EQ(fields["height"], std::to_string(c.height));
    EXPECT_EQ(fields["r_frame_rate"], c.frame_rate);
    EXPECT_EQ(fields["nb_frames"], std::to_string(c.frames_in_file));
    EXPECT_EQ(fields["nb_read_packets"], std::to_string(c.frames_in_file));

    // One checksum line per decoded frame; every picture repeats every kPictures frames, so the
    // order survives only if every segment and index is read right.
    const avitest::CommandResult decode = avitest::RunCommand(
        "ffmpeg -nostdin -v error -xerror -i " + Quote(path) + " -map 0:v -f framecrc -");
    // With -xerror ffmpeg exits with an error at the first failure, so a damaged frame cannot pass
    // as a mere message.
    ASSERT_EQ(decode.exit_code, 0) << decode.output.substr(0, 2000);
    std::istringstream lines(decode.output);
    std::vector<std::string> checksums;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The checksum is the last comma-separated field. The space in front of it stays, which is
        // harmless because the strings are compared only with each other.
        const size_t comma = line.rfind(',');
        ASSERT_NE(comma, std::string::npos) << "not a frame line: " << line;
        checksums.push_back(line.substr(comma + 1));
    }
    ASSERT_EQ(checksums.size(), c.frames_in_file);
    // A lost frame shifts all later ones. If frame 5 of 12 were missing, index 7 would show
    // picture 0 where picture 3 is expected.
    for (size_t i = kPictures; i < checksums.size(); ++i) {
        ASSERT_EQ(checksums[i], checksums[i % kPictures]) << "frame " << i;
    }
    // The comparison above would prove nothing if the pictures decoded alike, so pictures 1 to 3
    // must each differ from picture 0.
    for (int i = 1; i < kPictures && i < static_cast<int>(checksums.size()); ++i) {
        EXPECT_NE(checksums[i], checksums[0]) << "test pictures must differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, AviReader, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& param) {
                             // Test names may not contain spaces, so "one segment" becomes
                             // "one_segment". Case names must stay distinct after this
                             // replacement. The cast is needed because isalnum is undefined for
                             // negative char values.
                             std::string name = param.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
