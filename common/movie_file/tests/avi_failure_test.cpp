// A disk that fills up during a recording, at every step where the writer appends: inside a
// frame, at the indexes written on close, and at each step of a segment switch. The writer must
// say so, stop adding frames, and leave a file whose sizes and indexes describe exactly the
// frames it holds.
#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "movie_file/avi_writer.h"

using namespace korvel;

namespace {

constexpr int64_t kHeaderBytes = 2332;
constexpr uint32_t kCapacity = 65536;

struct SegmentShape {
    size_t frames;
    bool standard_index;  // "ix00"
    bool legacy_index;    // "idx1"
};

struct FullDiskCase {
    const char* name;
    uint32_t frame_length;    // every frame has this length, a multiple of 4
    uint32_t frames_written;  // frames accepted before the failing one
    int64_t limit;            // bytes the "disk" holds
    std::vector<SegmentShape> segments;
    uint32_t entries_in_use;
};

constexpr int64_t kChunk1000 = 1008;
constexpr int64_t kFiveFrames = kHeaderBytes + 5 * kChunk1000;   // end of the fifth 1000-byte frame
constexpr int64_t kIndex5 = 32 + 5 * 8;                          // "ix00" of five frames
constexpr int64_t kFullSegment = kHeaderBytes + kCapacity * 12;  // 65536 frames of 4 bytes
constexpr int64_t kFullIndex = 32 + kCapacity * 8;
constexpr int64_t kFullLegacyIndex = 8 + kCapacity * 16;
constexpr int64_t kFirstSegmentEnd = kFullSegment + kFullIndex + kFullLegacyIndex;

const FullDiskCase kCases[] = {
    {"inside a frame, room left for the indexes", 1000, 5, kFiveFrames + 500, {{5, true, true}}, 1},
    {"inside a frame, no room for any index", 1000, 5, kFiveFrames + 40, {{5, false, false}}, 0},
    {"inside a frame, room for ix00 only",
     1000,
     5,
     kFiveFrames + kIndex5 + 40,
     {{5, true, false}},
     1},
    {"switch: ix00 of the full segment",
     4,
     kCapacity,
     kFullSegment + 100,
     {{kCapacity, false, false}},
     0},
    {"switch: idx1 of the full segment",
     4,
     kCapacity,
     kFullSegment + kFullIndex + 100,
     {{kCapacity, true, false}},
     1},
    {"switch: the continuation header",
     4,
     kCapacity,
     kFirstSegmentEnd + 10,
     {{kCapacity, true, true}},
     1},
    {"switch: the first frame of the continuation",
     4,
     kCapacity,
     kFirstSegmentEnd + 24 + 5,
     {{kCapacity, true, true}, {0, false, false}},
     1},
};

TEST(AviFullDisk, TheWriterStopsAndWhatItWroteStaysIndexedAndConsistent) {
    for (const FullDiskCase& c : kCases) {
        SCOPED_TRACE(c.name);
        avitest::ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        const std::string path = dir.File("movie.avi");
        const std::vector<uint8_t> frame(c.frame_length, 0x5A);
        {
            avitest::FileSizeLimit limit(c.limit);
            if (!limit.Ok()) GTEST_SKIP() << "cannot lower the file size limit here";
            ASSERT_EQ(AviOpen(path.c_str()), kAviOk);
            ASSERT_EQ(AviSetFrameRate(30, 1), kAviOk);
            for (uint32_t i = 0; i < c.frames_written; ++i) {
                const int32_t r = AviWriteFrame(frame);
                if (r != kAviOk) FAIL() << "frame " << i << " gave " << r;
            }
            EXPECT_EQ(AviWriteFrame(frame), kAviFailed);
            const int64_t size = avitest::FileSize(path);
            {
                avitest::FileSizeLimit roomAgain(int64_t{1} << 40);
                EXPECT_EQ(AviWriteFrame(frame), kAviFailed);  // stopped, even with room again
            }
            EXPECT_EQ(avitest::FileSize(path), size);
            EXPECT_EQ(AviClose(), kAviFailed);
        }
        const avitest::AviSummary s = avitest::SummarizeAviFile(path);
        ASSERT_EQ(s.problem, "");
        ASSERT_EQ(s.segments.size(), c.segments.size());
        for (size_t k = 0; k < s.segments.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "segment " << k);
            EXPECT_EQ(s.segments[k].frames.size(), c.segments[k].frames);
            EXPECT_EQ(s.segments[k].standard_index_position >= 0, c.segments[k].standard_index);
            EXPECT_EQ(s.segments[k].has_legacy_index, c.segments[k].legacy_index);
        }
        EXPECT_EQ(s.entries_in_use, c.entries_in_use);
        EXPECT_EQ(s.avih_total_frames, c.segments[0].frames);
        EXPECT_EQ(s.strh_length, c.frames_written);
        EXPECT_EQ(s.odml_total_frames, c.frames_written);
        EXPECT_EQ(avitest::ReadU32(avitest::ReadFile(path), 132), 30u);  // patches still landed
    }
}

}  // namespace
