// PNG files read back by ffmpeg pixel for pixel, and the failures that must leave nothing.
#include "still_image/png_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "still_image/still_result.h"
#include "still_test_support.h"

using namespace korvel;

namespace {

using stilltest::ScratchDir;
using stilltest::TestPicture;

// The file's pixels as ffmpeg decodes them, top row first, red green blue.
std::string DecodeRgb(const std::string& path) {
    return stilltest::RunCommand("ffmpeg -nostdin -v error -i '" + path +
                                 "' -f rawvideo -pix_fmt rgb24 -")
        .output;
}

TEST(PngFile, ReadsBackExactly) {
    if (!stilltest::HaveTool("ffmpeg") || !stilltest::HaveTool("ffprobe")) {
        GTEST_SKIP() << "ffmpeg and ffprobe are needed to read the files back";
    }
    // Odd widths (padded rows), one pixel, and a picture large enough for several IDAT chunks.
    const struct {
        int32_t width, height;
        bool noise;
    } cases[] = {{1, 1, false}, {37, 21, false}, {640, 480, false}, {1024, 768, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const TestPicture pic = c.noise ? stilltest::MakeNoisePicture(c.width, c.height, 9)
                                        : stilltest::MakeQuadrantPicture(c.width, c.height);
        ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        const std::string path = dir.File("p.png");
        ASSERT_EQ(SavePngFile(path, pic.View()), kStillOk);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"p.png"});
        const auto probe = stilltest::RunCommand(
            "ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of "
            "default=nw=1 '" +
            path + "'");
        EXPECT_EQ(probe.output, "codec_name=png\nwidth=" + std::to_string(c.width) +
                                    "\nheight=" + std::to_string(c.height) + "\npix_fmt=rgb24\n");
        const std::string rgb = DecodeRgb(path);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
        size_t wrong = 0;
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                const auto want = pic.Rgb(x, y);
                for (int k = 0; k < 3; ++k) {
                    wrong += static_cast<uint8_t>(
                                 rgb[(static_cast<size_t>(y) * c.width + x) * 3 + k]) != want[k];
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PngFile, FailuresLeaveNothing) {
    const TestPicture pic = stilltest::MakeNoisePicture(200, 150, 3);
    int64_t size = 0;
    {
        ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        ASSERT_EQ(SavePngFile(dir.File("p.png"), pic.View()), kStillOk);
        size = static_cast<int64_t>(stilltest::ReadFile(dir.File("p.png")).size());
    }
    ASSERT_GT(size, 1000);
    // Nothing fits; the signature fits; the disk ends mid-picture; one byte is missing.
    for (const int64_t limit : {int64_t{0}, int64_t{10}, size / 2, size - 1}) {
        SCOPED_TRACE(limit);
        ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        int32_t result;
        int error;
        {
            stilltest::FileSizeLimit full(limit);
            ASSERT_TRUE(full.Ok());
            errno = 0;
            result = SavePngFile(dir.File("p.png"), pic.View());
            error = errno;
        }
        EXPECT_EQ(result, kStillFileFailed);
        EXPECT_EQ(error, EFBIG);  // callers report it
        EXPECT_TRUE(dir.Entries().empty());
    }
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    EXPECT_EQ(SavePngFile(dir.File("none/p.png"), pic.View()), kStillFileFailed);
    EXPECT_EQ(SavePngFile(dir.File("p.png"), BgrPicture{0, 1, pic.bytes}), kStillBadPicture);
    EXPECT_TRUE(dir.Entries().empty());
}

// libpng's simplified writer holds at most 4 GiB of picture data. A valid picture beyond that is
// refused before any file is made and before a pixel is read: the pixels here are address space
// that faults on any read.
TEST(PngFile, PictureBeyondLibpngLimitLeavesNothing) {
    constexpr int32_t kWidth = 65535, kHeight = 21846;  // 65535 x 21845 would still be taken
    const size_t bytes = static_cast<size_t>(BgrPictureStride(kWidth)) * kHeight;
    void* pixels =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pixels == MAP_FAILED) GTEST_SKIP() << "no room for 4 GiB of address space";
    const BgrPicture picture{kWidth, kHeight,
                             std::span<const uint8_t>(static_cast<const uint8_t*>(pixels), bytes)};
    ASSERT_TRUE(IsValidPicture(picture));
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    EXPECT_EQ(SavePngFile(dir.File("p.png"), picture), kStillEncodeFailed);
    EXPECT_TRUE(dir.Entries().empty());
    munmap(pixels, bytes);
}

}  // namespace
