/*
 * Checks each conversion path against answers obtained in other ways: hand-computed pixels, a
 * separate 64-bit calculation and the reference path's output. The plain tests cover the tables,
 * the row stride, path selection and the public entry point, while ConversionPathTest repeats its
 * bodies for each path through Convert, which names the path directly. Canvas surrounds a picture
 * with random bytes, so stray writes show up in a comparison. The selected path is shared by the
 * whole process: an environment may set it before the tests start, and the dispatch test puts it
 * back after changing it.
 */
#include "conversion/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace korvel;

// Test names and failure messages show the path by name.
void PrintTo(ConversionPath path, std::ostream* os) {
    *os << ConversionPathName(path);
}

namespace {

// Sanitizer and unoptimised builds are an order of magnitude slower: there the exhaustive test
// takes every fifteenth U, and frames of sensor size keep their width but only their first rows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr bool kSlowBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The query sits in a nested #if because a preprocessor without __has_feature could not parse it,
// even behind a defined() test on the same line.
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif
#else
constexpr bool kSlowBuild = false;
#endif
// In slow builds this gives 18 values of U, 0, 15, 30 and so on up to 255; Y and V stay
// exhaustive.
constexpr int kChromaStride = kSlowBuild ? 15 : 1;  // 15 reaches both 0 and 255
// INT32_MAX makes std::min(height, kMaxRows) leave a height as it is.
constexpr int32_t kMaxRows = kSlowBuild ? 24 : INT32_MAX;

// KORVEL_CONVERT_TEST_PATH=baseline (or a path name) holds the public conversion to that path
// for the whole run, as on a processor that has nothing faster.
class ForcedPathEnvironment : public testing::Environment {
  public:
    // Runs before the first test. The word "baseline" matches no path name and so keeps the
    // initial value of path, as does any other unknown word.
    void SetUp() override {
        const char* wanted = std::getenv("KORVEL_CONVERT_TEST_PATH");
        if (wanted == nullptr) {
            return;
        }
        ConversionPath path = BaselineConversionPath();
        for (int p = 0; p < kConversionPathCount; ++p) {
            // ConversionPathName returns nullptr outside the enum, which must not be compared with
            // a std::string; the loop bound keeps p inside it.
            if (std::string(wanted) == ConversionPathName(static_cast<ConversionPath>(p))) {
                path = static_cast<ConversionPath>(p);
            }
        }
        // A known path that this processor lacks fails here instead of letting the run continue on
        // a different one.
        ASSERT_EQ(SelectConversionPath(path), 0) << wanted;
        std::printf("public conversion forced to %s\n", ConversionPathName(path));
    }
};
// The initialiser registers the environment before main runs the tests. googletest takes ownership
// of the object and deletes it, so nothing here may free it.
[[maybe_unused]] const auto* const kForcedPath =
    testing::AddGlobalTestEnvironment(new ForcedPathEnvironment);

// The conversion written out with multiplications and 64-bit sums, independent of the tables.
uint8_t FixedToByte(int64_t sum) {
    // Must come before the division: a sum of -65536 would give -1, which the cast would turn into
    // 255.
    if (sum < 0) {
        return 0;
    }
    // The limit is 256.0, not 255.0: a sum of 16777215 is still in range and truncates to 255.
    if (sum >= 256 * 65536) {
        return 255;
    }
    return static_cast<uint8_t>(sum / 65536);
}
// For Y 100, U 200, V 50 the blue sum is 6553600 + 116064 × 72 = 14910208, which gives 227. Green
// is 6553600 - 1630728 + 3652350 = 8575222, giving 130, and red is negative, giving 0.
void ExpectedPixel(int y, int u, int v, uint8_t* bgr) {
    const int64_t luma = int64_t{y} * 65536;
    bgr[0] = FixedToByte(luma + 116064 * (u - 128));
    bgr[1] = FixedToByte(luma - 22649 * (u - 128) - 46825 * (v - 128));
    bgr[2] = FixedToByte(luma + 91894 * (v - 128));
}

// The standard fixes the mt19937 sequence, so equal sizes and seeds give equal bytes on every run,
// which the canvas comparisons rely on.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t word = rng();
        // The last word is cut to what remains: for size 6 the loop copies four bytes, then two.
        std::memcpy(&bytes[i], &word, std::min<size_t>(4, size - i));
    }
    return bytes;
}

// A destination block with guard bytes on both sides, every byte filled with a random canary.
struct Canvas {
    static constexpr size_t kGuard = 64;
    // Two canvases with the same size and seed start out identical, so after two conversions they
    // can be compared whole, guards included. A negative height counts as 0 and leaves just the
    // guards.
    Canvas(int32_t width, int32_t height, uint32_t seed)
        : size(static_cast<size_t>(Bgr24RowStride(width)) *
               static_cast<size_t>(std::max(height, 0))),
          bytes(RandomBytes(size + 2 * kGuard, seed)),
          canary(bytes) {}
    uint8_t* picture() { return bytes.data() + kGuard; }
    // Members are initialised in declaration order: size must stay before bytes, which uses it,
    // and bytes before canary, which copies it.
    size_t size;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> canary;
};

// Takes height before width, like the function it wraps, whereas Canvas and RandomCaseOfSize take
// width first. It neither uses nor changes the selected path.
int Convert(ConversionPath path, int32_t height, int32_t width, const uint8_t* source,
            uint8_t* destination) {
    return ConvertYuv422ToBgr24Using(path, height, width, source, destination);
}

// The tables are built once per process, so this test must run before anything else has built them
// to meet the race. It is declared first, and googletest keeps declaration order unless told to
// shuffle.
TEST(ConvertYuv422ToBgr24, ThreadsConvertAtOnceWhileTheTablesAreBuilt) {
    constexpr int32_t kWidth = 640, kHeight = 48;
    const auto source = RandomBytes(kWidth * kHeight * 2, 7);
    std::vector<std::vector<uint8_t>> pictures(4, std::vector<uint8_t>(kWidth * kHeight * 3));
    std::vector<std::thread> threads;
    for (auto& picture : pictures) {
        // Each thread writes to its own vector. The outer vector is not resized while the threads
        // run, so the captured references stay valid.
        threads.emplace_back([&] {
            BuildConversionTables();
            ConvertYuv422ToBgr24(kHeight, kWidth, source.data(), picture.data());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::vector<uint8_t> expected(kWidth * kHeight * 3);
    Convert(ConversionPath::kReference, kHeight, kWidth, source.data(), expected.data());
    for (const auto& picture : pictures) {
        EXPECT_EQ(picture, expected);
    }
}

TEST(ConversionTables, HoldEntryZeroPlusOneStepPerIndex) {
    const ConversionTables& t = GetConversionTables();
    struct Case {
        const char* name;
        const std::array<int32_t, 256>& table;
        int32_t first, last, step;
    };
    // The first entry is -128 × step and the last 127 × step: for VR, -128 × 91894 = -11762432. VG
    // and UG also rise with the index, because the conversion subtracts them.
    const Case cases[] = {{"VR", t.VR, -11762432, 11670538, 91894},
                          {"VG", t.VG, -5993600, 5946775, 46825},
                          {"UG", t.UG, -2899072, 2876423, 22649},
                          {"UB", t.UB, -14856192, 14740128, 116064}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.table[0], c.first);
        EXPECT_EQ(c.table[255], c.last);
        // With entry 0 known, correct differences settle all the other entries.
        for (int i = 1; i < 256; ++i) {
            ASSERT_EQ(c.table[i] - c.table[i - 1], c.step) << i;
        }
    }
    BuildConversionTables();  // a second build changes nothing
    EXPECT_EQ(t.VR[0], -11762432);
    EXPECT_EQ(t.UB[255], 14740128);
}

TEST(Bgr24RowStride, RaisesThreeBytesPerPixelToAMultipleOfFour) {
    // Width 5 needs 15 bytes and is raised to 16, while 640 needs 1920 and stays. The INT32_MAX
    // row yields 6442450944, which no 32-bit result could hold.
    const std::pair<int32_t, int64_t> cases[] = {
        {640, 1920}, {1024, 3072}, {1920, 5760}, {2048, 6144},           {1, 4}, {2, 8}, {3, 12},
        {5, 16},     {0, 0},       {-4, 0},      {INT32_MAX, 6442450944}};
    for (const auto& [width, stride] : cases) {
        EXPECT_EQ(Bgr24RowStride(width), stride) << width;
    }
}

TEST(ConversionDispatch, SelectsOnlySupportedPaths) {
    // Saved because the selection outlives this test and the public entry test runs with whatever
    // is left selected.
    const ConversionPath before = GetConversionPath();
    EXPECT_TRUE(IsConversionPathSupported(BestConversionPath()));
    EXPECT_TRUE(IsConversionPathSupported(BaselineConversionPath()));
    // One past the last enumerator: the call must report 1 and leave the selection alone, as the
    // next line checks.
    EXPECT_EQ(SelectConversionPath(static_cast<ConversionPath>(kConversionPathCount)), 1);
    EXPECT_EQ(GetConversionPath(), before);
    EXPECT_EQ(ConversionPathName(static_cast<ConversionPath>(-1)), nullptr);
    for (int p = 0; p < kConversionPathCount; ++p) {
        const auto path = static_cast<ConversionPath>(p);
        EXPECT_EQ(SelectConversionPath(path), IsConversionPathSupported(path) ? 0 : 1);
        if (IsConversionPathSupported(path)) {
            EXPECT_EQ(GetConversionPath(), path);
        }
    }
    // The checks above use EXPECT, which carries on after a failure, so this restore is still
    // reached.
    ASSERT_EQ(SelectConversionPath(before), 0);
}

TEST(ConvertYuv422ToBgr24, PublicEntryMatchesTheReference) {
    std::printf("public conversion uses %s\n", ConversionPathName(GetConversionPath()));
    constexpr int32_t kWidth = 1920, kHeight = std::min(1080, kMaxRows);
    const auto source = RandomBytes(kWidth * kHeight * 2, 11);
    // Both use seed 3, so any byte outside the picture differs only if a conversion wrote there.
    Canvas expected(kWidth, kHeight, 3), actual(kWidth, kHeight, 3);
    Convert(ConversionPath::kReference, kHeight, kWidth, source.data(), expected.picture());
    ConvertYuv422ToBgr24(kHeight, kWidth, source.data(), actual.picture());
    EXPECT_TRUE(actual.bytes == expected.bytes);
}

// Every test below runs once per path; a path this processor lacks is skipped, visibly.
class ConversionPathTest : public testing::TestWithParam<ConversionPath> {
  protected:
    // Skipping in SetUp keeps the test body from running, so the bodies can assert that Convert
    // returns 0.
    void SetUp() override {
        if (!IsConversionPathSupported(GetParam())) {
            GTEST_SKIP() << ConversionPathName(GetParam()) << " is not supported here";
        }
    }
};

// One pair is narrower than any vector block, so a vector row kernel passes it down to the
// portable one; the larger frames below exercise the blocks.
TEST_P(ConversionPathTest, WorkedExamples) {
    struct Case {
        uint8_t group[4];
        uint8_t bgr[6];
    };
    // In the fourth case U is 112 below the centre and V 112 above. For Y 235, blue is 15400960 -
    // 12999168 = 2401792, giving 36, and red exceeds 255 and is clamped.
    const Case cases[] = {{{128, 128, 128, 128}, {128, 128, 128, 128, 128, 128}},
                          {{0, 128, 255, 128}, {0, 0, 0, 255, 255, 255}},
                          {{100, 200, 150, 50}, {227, 130, 0, 255, 180, 40}},
                          {{235, 16, 16, 240}, {36, 193, 255, 0, 0, 173}},
                          {{255, 255, 255, 255}, {255, 120, 255, 255, 120, 255}},
                          {{0, 0, 0, 0}, {0, 135, 0, 0, 135, 0}}};
    for (const Case& c : cases) {
        uint8_t picture[8] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEF};  // one row, stride 8
        ASSERT_EQ(Convert(GetParam(), 1, 2, c.group, picture), 0);
        EXPECT_EQ(std::vector<uint8_t>(picture, picture + 6),
                  std::vector<uint8_t>(c.bgr, c.bgr + 6))
            << int{c.group[0]} << "," << int{c.group[1]} << "," << int{c.group[2]} << ","
            << int{c.group[3]};
        EXPECT_EQ(picture[6], 0xEE);
        EXPECT_EQ(picture[7], 0xEF);
    }
}

// Each frame holds one U: row v has V = v, and its pairs run through Y = 0..255.
TEST_P(ConversionPathTest, EveryLumaAndChromaCombination) {
    // 256 pixels are 128 pairs, a whole number of blocks for each vector kernel, so every luma
    // value passes through vector code and none through a tail.
    constexpr int32_t kSide = 256;
    std::vector<uint8_t> source(kSide * kSide * 2);
    std::vector<uint8_t> picture(kSide * kSide * 3);
    uint8_t expected[3];
    for (int u = 0; u < 256; u += kChromaStride) {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < kSide / 2; ++k) {
                // A row holds 128 groups of four bytes, so V = 1 starts at byte 512.
                uint8_t* group = &source[(v * kSide / 2 + k) * 4];
                group[0] = static_cast<uint8_t>(2 * k);
                group[1] = static_cast<uint8_t>(u);
                group[2] = static_cast<uint8_t>(2 * k + 1);
                group[3] = static_cast<uint8_t>(v);
            }
        }
        Convert(GetParam(), kSide, kSide, source.data(), picture.data());
        for (int v = 0; v < 256; ++v) {
            // The picture is bottom-up, so source row v is found at memory row 255 - v. A row is
            // 768 bytes, already a multiple of four, and has no padding.
            const uint8_t* row = &picture[(kSide - 1 - v) * kSide * 3];
            for (int y = 0; y < 256; ++y) {
                ExpectedPixel(y, u, v, expected);
                if (std::memcmp(row + 3 * y, expected, 3) != 0) {
                    FAIL() << "Y " << y << " U " << u << " V " << v << ": got " << int{row[3 * y]}
                           << "," << int{row[3 * y + 1]} << "," << int{row[3 * y + 2]}
                           << " expected " << int{expected[0]} << "," << int{expected[1]} << ","
                           << int{expected[2]};
                }
            }
        }
    }
}

// A random frame and its reference picture, made once per size and shared by every path.
struct RandomCase {
    std::vector<uint8_t> source;
    // Filled from seed width before the conversion; a canvas to be compared with it must use the
    // same seed.
    Canvas expected;
};
// The returned reference stays valid as later sizes are added, because std::map does not move its
// elements.
const RandomCase& RandomCaseOfSize(int32_t width, int32_t height) {
    static std::map<std::pair<int32_t, int32_t>, RandomCase> cases;
    auto it = cases.find({width, height});
    if (it == cases.end()) {
        RandomCase c{RandomBytes(static_cast<size_t>(width) * height * 2, width + height),
                     Canvas(width, height, width)};
        Convert(ConversionPath::kReference, height, width, c.source.data(), c.expected.picture());
        it = cases.emplace(std::make_pair(width, height), std::move(c)).first;
    }
    return it->second;
}

// Sensor sizes, and widths that end every vector block at a different place (odd ones too).
TEST_P(ConversionPathTest, RandomFramesMatchTheReferenceByteForByte) {
    // Width 127 is 63 pairs: the AVX-512 kernel takes 32, AVX2 16, SSSE3 8 and the portable one
    // the last 7, and the odd pixel stays unwritten.
    const std::pair<int32_t, int32_t> sizes[] = {
        {2048, 1536}, {1024, 768}, {640, 480}, {1920, 1080}, {1, 1},   {2, 1},   {3, 2},
        {5, 3},       {17, 2},     {30, 2},    {31, 3},      {33, 5},  {62, 2},  {63, 2},
        {65, 3},      {95, 2},     {126, 2},   {127, 4},     {129, 3}, {191, 2}, {1023, 3}};
    for (auto [width, height] : sizes) {
        // Cut before the lookup, so the shortened height is also the cache key and the reference
        // picture has the same size.
        height = std::min(height, kMaxRows);
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const RandomCase& c = RandomCaseOfSize(width, height);
        Canvas actual(width, height, width);
        ASSERT_EQ(Convert(GetParam(), height, width, c.source.data(), actual.picture()), 0);
        ASSERT_TRUE(actual.bytes == c.expected.bytes);
        // Guards, row padding and the last pixel of odd widths must still hold the canary.
        const int64_t stride = Bgr24RowStride(width);
        // For width 127 this is 63 × 6 = 378 of the 384 bytes in a row; the other six are the odd
        // pixel and three bytes of padding.
        const size_t written = static_cast<size_t>(width / 2) * 6;
        for (int32_t row = 0; row < height; ++row) {
            const size_t start = Canvas::kGuard + row * stride;
            // Equality with the reference would miss a stray write that both paths make alike, so
            // these bytes are also compared with their original values.
            for (size_t i = start + written; i < start + stride; ++i) {
                ASSERT_EQ(actual.bytes[i], actual.canary[i]) << "row " << row;
            }
        }
        for (size_t i = 0; i < Canvas::kGuard; ++i) {
            ASSERT_EQ(actual.bytes[i], actual.canary[i]);
            ASSERT_EQ(actual.bytes[Canvas::kGuard + actual.size + i],
                      actual.canary[Canvas::kGuard + actual.size + i]);
        }
    }
}

TEST_P(ConversionPathTest, FirstSourceRowIsTheLastRowInMemory) {
    // Width 70 is 35 pairs, which gives even the widest kernel one full block and a tail of three
    // pairs.
    constexpr int32_t kWidth = 70, kHeight = 3;  // stride 212: 2 bytes of padding per row
    const uint8_t lumaOfRow[kHeight] = {10, 20, 30};
    std::vector<uint8_t> source(kWidth * kHeight * 2);
    for (int32_t r = 0; r < kHeight; ++r) {
        for (int32_t x = 0; x < kWidth; ++x) {
            source[(r * kWidth + x) * 2] = lumaOfRow[r];
            source[(r * kWidth + x) * 2 + 1] = 128;  // neutral chroma: B = G = R = Y
        }
    }
    std::vector<uint8_t> picture(212 * kHeight, 0);
    Convert(GetParam(), kHeight, kWidth, source.data(), picture.data());
    for (int32_t memoryRow = 0; memoryRow < kHeight; ++memoryRow) {
        for (int32_t i = 0; i < kWidth * 3; ++i) {
            ASSERT_EQ(picture[memoryRow * 212 + i], lumaOfRow[kHeight - 1 - memoryRow])
                << "memory row " << memoryRow << " byte " << i;
        }
    }
}

TEST_P(ConversionPathTest, DegenerateSizesWriteNothing) {
    // The buffers hold just 64 bytes, far less than a 1920-pixel row. Width 1 contains no complete
    // pair, and the INT32_MIN entries would overflow if a path negated them or multiplied them in
    // 32 bits.
    const std::pair<int32_t, int32_t> sizes[] = {{1920, 0}, {64, -1},       {1, 4},        {0, 4},
                                                 {-6, 4},   {INT32_MIN, 2}, {2, INT32_MIN}};
    const auto source = RandomBytes(64, 5);
    for (const auto& [width, height] : sizes) {
        std::vector<uint8_t> picture(64, 0x5A);
        ASSERT_EQ(Convert(GetParam(), height, width, source.data(), picture.data()), 0);
        EXPECT_EQ(picture, std::vector<uint8_t>(64, 0x5A)) << width << "x" << height;
    }
}

// The paths are listed by hand, so a new enumerator must be added here too; the loops over
// kConversionPathCount follow the count instead.
INSTANTIATE_TEST_SUITE_P(AllPaths, ConversionPathTest,
                         testing::Values(ConversionPath::kReference, ConversionPath::kPortable,
                                         ConversionPath::kSse2, ConversionPath::kSsse3,
                                         ConversionPath::kAvx2, ConversionPath::kAvx512),
                         [](const testing::TestParamInfo<ConversionPath>& param) {
                             // googletest accepts only letters, digits and underscores in these
                             // suffixes and needs them to be unique, which constrains the path
                             // names.
                             return std::string(ConversionPathName(param.param));
                         });

}  // namespace
