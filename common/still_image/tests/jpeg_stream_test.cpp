// Frame after frame into one output area, as the movie recording encodes: the encoder is reused,
// the area is sized once for the worst picture, and an area too small is refused rather than
// overrun (ASan would see an overrun).
#include <gtest/gtest.h>

#include <vector>

#include "still_image/jpeg_file.h"
#include "still_image/still_result.h"
#include "still_test_support.h"

using namespace korvel;

namespace {

using stilltest::TestPicture;

std::vector<uint8_t> Encode(JpegEncoder& encoder, const TestPicture& pic,
                            std::vector<uint8_t>& area) {
    const size_t length = EncodeJpegToStream(encoder, pic.View(), area);
    return {area.begin(), area.begin() + static_cast<std::ptrdiff_t>(length)};
}

TEST(JpegStream, AReusedEncoderGivesTheSameBytesAsAFreshOneAndTheFile) {
    const TestPicture a = stilltest::MakeQuadrantPicture(160, 120);
    const TestPicture b = stilltest::MakeNoisePicture(160, 120, 11);
    std::vector<uint8_t> area(JpegOutputAreaSize(160, 120));
    JpegEncoder encoder;
    ASSERT_TRUE(encoder.Ok());
    const auto first = Encode(encoder, a, area);
    const auto other = Encode(encoder, b, area);
    const auto again = Encode(encoder, a, area);
    ASSERT_GT(first.size(), 0u);
    ASSERT_GT(other.size(), 0u);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // The still file is exactly the frame the recording would store (the file is read back by
    // ffmpeg in the file tests).
    stilltest::ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(SaveJpegFile(dir.File("a.jpg"), a.View()), kStillOk);
    EXPECT_EQ(stilltest::ReadFile(dir.File("a.jpg")), first);
    EXPECT_EQ(first[0], 0xFF);
    EXPECT_EQ(first[1], 0xD8);  // SOI
    EXPECT_EQ(first[first.size() - 2], 0xFF);
    EXPECT_EQ(first[first.size() - 1], 0xD9);  // EOI
}

TEST(JpegStream, TheWorstPictureFitsTheAreaOfItsSize) {
    struct Size {
        int32_t width, height;
    };
    for (const Size s : {Size{1, 1}, Size{17, 9}, Size{640, 480}, Size{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const TestPicture noise = stilltest::MakeNoisePicture(s.width, s.height, 1);
        std::vector<uint8_t> area(JpegOutputAreaSize(s.width, s.height));
        JpegEncoder encoder;
        const size_t length = EncodeJpegToStream(encoder, noise.View(), area);
        EXPECT_GT(length, 0u);
        EXPECT_LE(length, area.size());
    }
}

TEST(JpegStream, AnAreaTooSmallOrABadPictureGivesZero) {
    const TestPicture pic = stilltest::MakeQuadrantPicture(64, 48);
    const size_t need = JpegOutputAreaSize(64, 48);
    ASSERT_GT(need, 0u);
    JpegEncoder encoder;
    // Even an area that would hold this small JPEG: TurboJPEG assumes the full size.
    std::vector<uint8_t> tooSmall(need - 1);
    EXPECT_EQ(EncodeJpegToStream(encoder, pic.View(), tooSmall), 0u);
    EXPECT_EQ(EncodeJpegToStream(encoder, pic.View(), {}), 0u);
    std::vector<uint8_t> area(need);
    EXPECT_EQ(EncodeJpegToStream(encoder, BgrPicture{64, 48, {}}, area), 0u);
    EXPECT_EQ(EncodeJpegToStream(encoder, BgrPicture{0, 48, pic.bytes}, area), 0u);
    // The encoder works on after refusals.
    EXPECT_GT(EncodeJpegToStream(encoder, pic.View(), area), 0u);
    EXPECT_EQ(JpegOutputAreaSize(0, 10), 0u);
    EXPECT_EQ(JpegOutputAreaSize(10, 65536), 0u);
}

}  // namespace
