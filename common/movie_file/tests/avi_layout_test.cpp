// The movie file layout, byte by byte: the first header, frame chunks and their fill, both
// indexes, segment switching and the segment limit, and the results of every operation.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>

#include "avi_test_support.h"
#include "movie_file/avi_writer.h"

using namespace korvel;

namespace {

using avitest::ReadCode;
using avitest::ReadU16;
using avitest::ReadU32;
using avitest::ReadU64;

// The header ends where the "movi" list begins its content: the JUNK chunk at 1292 runs to 1300 +
// 1020 = 2320, and the 12 bytes of the "LIST", size and "movi" fields bring that to 2332. The
// first frame chunk therefore starts at this offset.
constexpr int64_t kHeaderBytes = 2332;

// The bytes wrap modulo 256, and the seed shifts the start of the pattern (0, 37, 74 and so on),
// so frames with neighbouring seeds differ from their first byte and a swapped or misplaced frame
// is noticed.
std::vector<uint8_t> FrameData(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(seed * 37 + i * 11);
    return data;
}

// The tests share the one process-wide writer, so a file left open by a failed assertion would
// make the next AviOpen fail. TearDown prevents that, and it runs while dir_ still exists. Its
// result is ignored because most tests have already closed the file.
class AviLayout : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }
    void TearDown() override { AviClose(); }  // leaves the writer closed whatever a test did
    std::string Path() const { return dir_.File("movie.avi"); }
    avitest::ScratchDir dir_;
};

TEST_F(AviLayout, FileClosedWithoutFramesHoldsTheHeaderAsWrittenAtOpen) {
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    ASSERT_EQ(AviClose(), kAviOk);

    // Every byte not named here is 0: placeholders, counts, sizes and the super index entries.
    std::vector<uint8_t> expected(kHeaderBytes, 0);
    // Both tables use absolute file offsets. The nested sizes must agree with the positions of the
    // codes: the "strl" list of 1172 bytes counted from 96 ends at 1268, where the "odml" list
    // starts, and the "hdrl" list of 1272 bytes counted from 20 ends at 1292, where JUNK starts.
    const struct {
        int64_t offset;
        const char* code;
    } codes[] = {{0, "RIFF"},    {8, "AVI "},    {12, "LIST"},   {20, "hdrl"},   {24, "avih"},
                 {88, "LIST"},   {96, "strl"},   {100, "strh"},  {108, "vids"},  {112, "MJPG"},
                 {164, "strf"},  {188, "MJPG"},  {212, "indx"},  {228, "00db"},  {1268, "LIST"},
                 {1276, "odml"}, {1280, "dmlh"}, {1292, "JUNK"}, {2320, "LIST"}, {2328, "movi"}};
    // The "indx" size of 1048 fixes the segment limit: 24 bytes of fixed fields, then 64 super
    // index entries of 16 bytes each, which start at 244 and end at 1268.
    const struct {
        int64_t offset;
        uint32_t value;
    } words[] = {{16, 1272},  {28, 56},  {40, 4},    {44, 0x810}, {56, 1},
                 {92, 1172},  {104, 56}, {168, 40},  {172, 40},   {184, 0x00180001},
                 {216, 1048}, {220, 4},  {1272, 16}, {1284, 4},   {1296, 1020}};
    for (const auto& c : codes) std::memcpy(&expected[c.offset], c.code, 4);
    for (const auto& w : words) {
        // The words are laid down low byte first, as RIFF stores them, whatever the byte order of
        // the machine running the test.
        for (int i = 0; i < 4; ++i)
            expected[w.offset + i] = static_cast<uint8_t>(w.value >> (8 * i));
    }
    // The text sits in the body of the JUNK chunk, which readers skip. Its terminating zero is
    // copied too, which changes nothing in a buffer that is already zero.
    const char text[] = "Made by ZEB AVI 2.0";
    std::memcpy(&expected[1300], text, sizeof text);

    const std::vector<uint8_t> file = avitest::ReadFile(Path());
    ASSERT_EQ(file.size(), expected.size());
    for (size_t i = 0; i < file.size(); ++i) {
        ASSERT_EQ(file[i], expected[i]) << "at offset " << i;
    }
}

TEST_F(AviLayout, FrameSizeAndRateArePatchedAndTheLastCallWins) {
    // Quotients are cut off, not rounded: 1004 bytes at 2497/100 frames per second give 25069.88,
    // expected as 25069. The image size assumes 24-bit rows filled to a multiple of 4 bytes: a
    // width of 641 needs 1923 bytes, filled to 1924, and 1924 × 481 = 925444.
    const struct {
        int32_t width, height;
        uint32_t rate, scale;
        uint32_t micro_sec_per_frame, size_image, max_bytes_per_sec;
    } cases[] = {
        {1920, 1080, 30, 1, 33333, 6220800, 30120},
        {2048, 1536, 2497, 100, 40048, 9437184, 25069},
        {641, 481, 30000, 1001, 33366, 925444, 30089},
        {640, 480, 300000, 10000, 33333, 921600, 30120},    // scale × 10^6 needs more than 32 bits
        {70000, 2, 1, 4294967295u, 0xFFFFFFFF, 420000, 0},  // a period beyond the field saturates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " " << c.rate << "/" << c.scale);
        ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
        // These first values differ from those of every case, so a field that the second pair of
        // calls failed to patch would show up below.
        ASSERT_EQ(AviSetFrameSize(1, 1), kAviOk);
        ASSERT_EQ(AviSetFrameRate(1, 1), kAviOk);
        ASSERT_EQ(AviSetFrameSize(c.width, c.height), kAviOk);
        ASSERT_EQ(AviSetFrameRate(c.rate, c.scale), kAviOk);
        ASSERT_EQ(AviWriteFrame(FrameData(1001, 0)), kAviOk);  // chunk size 1004
        ASSERT_EQ(AviClose(), kAviOk);

        const std::vector<uint8_t> f = avitest::ReadFile(Path());
        EXPECT_EQ(ReadU32(f, 32), c.micro_sec_per_frame);
        EXPECT_EQ(ReadU32(f, 36), c.max_bytes_per_sec);
        EXPECT_EQ(ReadU32(f, 60), 1004u);
        EXPECT_EQ(ReadU32(f, 64), static_cast<uint32_t>(c.width));
        EXPECT_EQ(ReadU32(f, 68), static_cast<uint32_t>(c.height));
        EXPECT_EQ(ReadU32(f, 128), c.scale);
        EXPECT_EQ(ReadU32(f, 132), c.rate);
        EXPECT_EQ(ReadU32(f, 144), 1004u);
        // These two fields are 16 bits wide, so the width of 70000 is expected as its low half,
        // 4464, while the 32-bit fields hold it in full.
        EXPECT_EQ(ReadU16(f, 160), static_cast<uint16_t>(c.width));
        EXPECT_EQ(ReadU16(f, 162), static_cast<uint16_t>(c.height));
        EXPECT_EQ(ReadU32(f, 176), static_cast<uint32_t>(c.width));
        EXPECT_EQ(ReadU32(f, 180), static_cast<uint32_t>(c.height));
        EXPECT_EQ(ReadU32(f, 192), c.size_image);
    }
}

TEST_F(AviLayout, ARateOrScaleOfZeroIsRefusedAndKeepsThePreviousRate) {
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    ASSERT_EQ(AviSetFrameRate(25, 1), kAviOk);
    // Each operand is zero alone and then both together, so a check on just one of them would not
    // pass. The fields read back must still describe 25/1: a period of 40000 microseconds and 1000
    // × 25 = 25000 bytes per second.
    const uint32_t refused[][2] = {{0, 1}, {1, 0}, {0, 0}};
    for (const auto& r : refused) EXPECT_EQ(AviSetFrameRate(r[0], r[1]), kAviFailed);
    ASSERT_EQ(AviWriteFrame(FrameData(1000, 0)), kAviOk);
    ASSERT_EQ(AviClose(), kAviOk);
    const std::vector<uint8_t> f = avitest::ReadFile(Path());
    EXPECT_EQ(ReadU32(f, 32), 40000u);
    EXPECT_EQ(ReadU32(f, 128), 1u);
    EXPECT_EQ(ReadU32(f, 132), 25u);
    EXPECT_EQ(ReadU32(f, 36), 25000u);
}

// The byte rate is the largest chunk size times the frame rate, so with no rate set there is
// nothing to compute it from, even though a frame was written.
TEST_F(AviLayout, WithoutAnyRateTheByteRateStaysZero) {
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    ASSERT_EQ(AviWriteFrame(FrameData(1000, 0)), kAviOk);
    ASSERT_EQ(AviClose(), kAviOk);
    EXPECT_EQ(ReadU32(avitest::ReadFile(Path()), 36), 0u);
}

TEST_F(AviLayout, ChunksAreFilledWithFFAndBothIndexesRecordTheChunkSize) {
    // The lengths cover every remainder modulo 4, including those already aligned, which must get
    // no fill. The expected sizes are the lengths rounded up to a multiple of 4, because the chunk
    // size field counts the fill as well.
    const uint32_t lengths[] = {1000, 1001, 1002, 1003, 1, 4, 7};
    const uint32_t sizes[] = {1000, 1004, 1004, 1004, 4, 4, 8};
    constexpr uint32_t n = std::size(lengths);
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(AviWriteFrame(FrameData(lengths[i], i)), kAviOk);
    ASSERT_EQ(AviClose(), kAviOk);

    const std::vector<uint8_t> f = avitest::ReadFile(Path());
    int64_t chunk = kHeaderBytes;
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << " of " << lengths[i] << " bytes");
        ASSERT_EQ(ReadCode(f, chunk), "00db");
        ASSERT_EQ(ReadU32(f, chunk + 4), sizes[i]);
        const std::vector<uint8_t> data = FrameData(lengths[i], i);
        ASSERT_TRUE(std::equal(data.begin(), data.end(), f.begin() + chunk + 8));
        for (int64_t at = chunk + 8 + lengths[i]; at < chunk + 8 + sizes[i]; ++at) {
            ASSERT_EQ(f[at], 0xFF) << "fill at " << at;
        }
        chunk += 8 + sizes[i];
    }
    const int64_t ix00 = chunk;
    // "ix00" takes 32 bytes plus 8 per frame. With seven frames the chunks end at 2332 + 4084 =
    // 6416, "idx1" starts 88 bytes later at 6504, and the file ends after its 8 + 7 × 16 bytes at
    // 6624.
    const int64_t idx1 = ix00 + 8 + 8 * n + 24;
    ASSERT_EQ(ReadCode(f, ix00), "ix00");
    // The two indexes measure from different places. "ix00" points at the frame data, 2332 + 8 =
    // 2340, while "idx1" points at the chunk header, counted from the "movi" code at 2328: 2328 +
    // 4 = 2332.
    EXPECT_EQ(ReadU64(f, ix00 + 20), 2332u);  // qwBaseOffset
    EXPECT_EQ(ReadU32(f, ix00 + 32), 8u);     // dwOffset of the first frame
    ASSERT_EQ(ReadCode(f, idx1), "idx1");
    EXPECT_EQ(ReadU32(f, idx1 + 8 + 8), 4u);  // dwChunkOffset of the first frame
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(ReadU32(f, ix00 + 36 + 8 * i), sizes[i]) << "ix00 dwSize " << i;
        EXPECT_EQ(ReadU32(f, idx1 + 8 + 16 * i + 12), sizes[i]) << "idx1 dwChunkLength " << i;
    }
    EXPECT_EQ(static_cast<int64_t>(f.size()), idx1 + 8 + 16 * n);

    const avitest::AviSummary s = avitest::SummarizeAvi(f);
    ASSERT_EQ(s.problem, "");
    ASSERT_EQ(s.segments.size(), 1u);
    EXPECT_TRUE(s.segments[0].has_legacy_index);
    // This equality holds because the file has a single segment; with more, the first RIFF size
    // covers just the first segment.
    EXPECT_EQ(ReadU32(f, 4), f.size() - 8);  // RIFF size
    EXPECT_EQ(s.entries_in_use, 1u);
    EXPECT_EQ(ReadU32(f, 244 + 12), n);  // dwDuration of super index entry 0
    EXPECT_EQ(s.avih_total_frames, n);
    EXPECT_EQ(s.strh_length, n);
    EXPECT_EQ(s.odml_total_frames, n);
    EXPECT_EQ(ReadU32(f, 60), 1004u);  // the largest chunk
}

// The two cases sit on either side of the switch: exactly 65536 frames must leave one segment and
// no empty second one. The old "idx1" index and the avih frame count belong to the first segment
// alone, whereas the strh and odml counts cover the whole file.
TEST_F(AviLayout, ASegmentClosesAtItsFrameCapacityOnlyWhenAnotherFrameComes) {
    constexpr uint32_t kCapacity = 65536;
    const struct {
        uint32_t frames;
        std::vector<size_t> segment_frames;
    } cases[] = {{kCapacity, {kCapacity}}, {kCapacity + 3, {kCapacity, 3}}};
    const std::vector<uint8_t> tiny = FrameData(5, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames");
        ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
        for (uint32_t i = 0; i < c.frames; ++i) ASSERT_EQ(AviWriteFrame(tiny), kAviOk) << i;
        ASSERT_EQ(AviClose(), kAviOk);

        const avitest::AviSummary s = avitest::SummarizeAviFile(Path());
        ASSERT_EQ(s.problem, "");
        ASSERT_EQ(s.segments.size(), c.segment_frames.size());
        for (size_t k = 0; k < s.segments.size(); ++k) {
            EXPECT_EQ(s.segments[k].frames.size(), c.segment_frames[k]) << "segment " << k;
            EXPECT_EQ(s.segments[k].has_legacy_index, k == 0) << "segment " << k;
        }
        EXPECT_EQ(s.entries_in_use, c.segment_frames.size());
        EXPECT_EQ(s.avih_total_frames, kCapacity);
        EXPECT_EQ(s.strh_length, c.frames);
        EXPECT_EQ(s.odml_total_frames, c.frames);
    }
}

// The limit of 64 segments comes from the super index, which has one entry for each. One-byte
// frames, stored as 12-byte chunks, keep this file of 4194304 frames small. Reaching the limit is
// not a write failure, so Close still returns kAviOk.
TEST_F(AviLayout, TheSixtyFifthSegmentIsRefusedAndTheFileClosesCleanly) {
    constexpr uint32_t kFrames = 64 * 65536;
    const uint8_t one = 0x42;
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const int32_t r = AviWriteFrame({&one, 1});
        if (r != kAviOk) FAIL() << "frame " << i << " gave " << r;
    }
    EXPECT_EQ(AviWriteFrame({&one, 1}), kAviFull);
    const int64_t size = avitest::FileSize(Path());
    // The second attempt checks that the refusal is stable: a writer that had begun a switch
    // before noticing the limit would have grown the file or changed its answer.
    EXPECT_EQ(AviWriteFrame({&one, 1}), kAviFull);
    EXPECT_EQ(avitest::FileSize(Path()), size);  // nothing written once full
    ASSERT_EQ(AviClose(), kAviOk);

    const avitest::AviSummary s = avitest::SummarizeAviFile(Path());
    ASSERT_EQ(s.problem, "");
    ASSERT_EQ(s.segments.size(), 64u);
    for (const auto& seg : s.segments) EXPECT_EQ(seg.frames.size(), 65536u);
    EXPECT_EQ(s.entries_in_use, 64u);
    EXPECT_EQ(s.avih_total_frames, 65536u);
    EXPECT_EQ(s.strh_length, kFrames);
    EXPECT_EQ(s.odml_total_frames, kFrames);
}

TEST_F(AviLayout, EveryOperationOnAClosedWriterReturnsMinusOne) {
    const uint8_t byte = 0;
    const std::function<int32_t()> calls[] = {
        [] { return AviSetFrameSize(640, 480); },
        [] { return AviSetFrameRate(30, 1); },
        [&] {
            return AviWriteFrame({&byte, 1});
        },
        [] { return AviClose(); },
    };
    // The same calls run before any file is opened here and again after a close, since both states
    // must look alike to the caller.
    for (const auto& call : calls) EXPECT_EQ(call(), kAviNoFile);
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    ASSERT_EQ(AviClose(), kAviOk);
    for (const auto& call : calls) EXPECT_EQ(call(), kAviNoFile);
}

TEST_F(AviLayout, OpeningASecondFileFailsAndLeavesTheFirstOneAlone) {
    const std::string second = dir_.File("second.avi");
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    ASSERT_EQ(AviWriteFrame(FrameData(100, 0)), kAviOk);
    EXPECT_EQ(AviOpen(second.c_str()), kAviFailed);
    // A size of -1 stands for a file that does not exist, so the refusal has to come before the
    // second path is created.
    EXPECT_EQ(avitest::FileSize(second), -1);
    ASSERT_EQ(AviWriteFrame(FrameData(100, 1)), kAviOk);
    ASSERT_EQ(AviClose(), kAviOk);
    const avitest::AviSummary s = avitest::SummarizeAviFile(Path());
    ASSERT_EQ(s.problem, "");
    EXPECT_EQ(s.strh_length, 2u);
}

TEST_F(AviLayout, AFileThatCannotBeCreatedOrStartedLeavesTheWriterClosed) {
    // The paths fail at different steps: the first has no parent directory, the second is itself a
    // directory, and "/dev/full" opens normally but rejects every write, so there it is the header
    // that fails. In each case the writer must end up closed.
    const std::string paths[] = {dir_.File("missing/movie.avi"), dir_.Path(), "/dev/full"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AviOpen(path.c_str()), kAviFailed);
        const uint8_t byte = 0;
        EXPECT_EQ(AviWriteFrame({&byte, 1}), kAviNoFile);
        EXPECT_EQ(AviClose(), kAviNoFile);
    }
    // A null path is tested apart from the others because a std::string cannot be built from it.
    EXPECT_EQ(AviOpen(nullptr), kAviFailed);
}

TEST_F(AviLayout, EmptyAndOversizedFramesAreRefusedWithoutTouchingTheFile) {
    // An address range of the largest refused length that costs no memory: the writer must turn
    // it down by its length alone.
    const size_t oversized = size_t{kAviMaxFrameLength} + 1;
    void* big =
        mmap(nullptr, oversized, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    ASSERT_EQ(AviOpen(Path().c_str()), kAviOk);
    ASSERT_EQ(AviWriteFrame(FrameData(10, 0)), kAviOk);
    const int64_t size = avitest::FileSize(Path());
    // These refusals return the same code as a failed write but do not stop the writer, which is
    // why the next frame is accepted, Close succeeds and the count is 2.
    EXPECT_EQ(AviWriteFrame({}), kAviFailed);
    EXPECT_EQ(AviWriteFrame({static_cast<const uint8_t*>(big), oversized}), kAviFailed);
    EXPECT_EQ(avitest::FileSize(Path()), size);
    ASSERT_EQ(AviWriteFrame(FrameData(10, 1)), kAviOk);
    EXPECT_EQ(AviClose(), kAviOk);
    munmap(big, oversized);
    const avitest::AviSummary s = avitest::SummarizeAviFile(Path());
    ASSERT_EQ(s.problem, "");
    EXPECT_EQ(s.strh_length, 2u);
}

}  // namespace
