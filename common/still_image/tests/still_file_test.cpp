// JPEG and TIFF files of known pictures, read back by independent readers: ffprobe and ffmpeg
// for both, libtiff for the TIFF layout. Odd widths put padding into every row of the picture,
// which must never reach a file; the quadrant colours show any flip, mirror or channel swap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "still_image/image_encoders.h"
#include "still_image/jpeg_file.h"
#include "still_image/still_result.h"
#include "still_image/tiff_file.h"
#include "still_test_support.h"

using namespace korvel;

namespace {

using stilltest::MakeQuadrantPicture;
using stilltest::RunCommand;
using stilltest::ScratchDir;
using stilltest::TestPicture;

// Saves generated pictures and compares what the readers return with TestPicture::Rgb, which gives
// the expected colour counted from the top row. ProbeFile supplies the format and size, DecodeRgb
// the raw pixels, and MaxDifference the error of one pixel: zero is required for TIFF, up to 24 is
// allowed for JPEG. The length of the decoded data must be asserted before MaxDifference is
// called, as it indexes without a check. The libtiff test and the later ones, on replacing files,
// choosing encoders and concurrent saves, run without ffmpeg.
#define SKIP_WITHOUT_FFMPEG()                                                \
    if (!stilltest::HaveTool("ffmpeg") || !stilltest::HaveTool("ffprobe")) { \
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: files not read back"; \
    }

struct Probe {
    std::string codec, pixel_format;
    int width = 0, height = 0;
};

// The exit code is not looked at: if ffprobe prints no fields, the Probe keeps its empty strings
// and zeros and the caller's comparisons fail. The path stands in single quotes for the shell, so
// it must not contain one itself.
Probe ProbeFile(const std::string& path) {
    const auto r = RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt,width,height "
        "-of default=noprint_wrappers=1 '" +
        path + "'");
    Probe p;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // "width=67" has its sign at index 5, giving the key "width" and the value "67". Lines
        // without a sign are passed over.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") p.codec = value;
        if (key == "pix_fmt") p.pixel_format = value;
        if (key == "width") p.width = std::atoi(value.c_str());
        if (key == "height") p.height = std::atoi(value.c_str());
    }
    return p;
}

// The picture as ffmpeg decodes it: rgb24, top row first.
std::string DecodeRgb(const std::string& path) {
    const auto r = RunCommand("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
    // A failed decode gives an empty string even if some pixels came out, so the caller's length
    // check stops the test before any indexing.
    return r.exit_code == 0 ? r.output : std::string();
}

// Returns the largest error among the three channels of one pixel. `rgb` must hold the whole
// picture, tightly packed: in a 67-pixel-wide one, pixel (2, 1) starts at (67 + 2) x 3 = 207.
int MaxDifference(const TestPicture& pic, const std::string& rgb, int32_t x, int32_t y) {
    const auto want = pic.Rgb(x, y);
    const size_t at = (static_cast<size_t>(y) * pic.width + x) * 3;
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
        // Plain char may be signed, in which case a byte of 220 would read as -36; the cast to
        // uint8_t comes first to keep it 220.
        worst = std::max(worst, std::abs(int{want[c]} - int{static_cast<uint8_t>(rgb[at + c])}));
    }
    return worst;
}

struct Size {
    int32_t width, height;
};
// 1 × 1, odd widths with 1, 2 and 3 padding bytes a row, a picture whose TIFF strip goes out
// in pieces with a shorter last one, and a full camera frame.
const Size kSizes[] = {{1, 1}, {67, 45}, {50, 33}, {33, 20}, {999, 301}, {1920, 1080}};

TEST(StillFiles, TiffReadsBackExactlyThroughFfmpeg) {
    // GTEST_SKIP returns from the function it stands in, so this is a macro expanded in the test
    // body; a helper function would only leave itself.
    SKIP_WITHOUT_FFMPEG();
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Size s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const TestPicture pic = MakeQuadrantPicture(s.width, s.height);
        // The name is the same for every size, so each save after the first also replaces a file
        // of another length.
        const std::string path = dir.File("p.tif");
        ASSERT_EQ(SaveTiffFile(path, pic.View()), kStillOk);
        const Probe p = ProbeFile(path);
        EXPECT_EQ(p.codec, "tiff");
        EXPECT_EQ(p.pixel_format, "rgb24");
        EXPECT_EQ(p.width, s.width);
        EXPECT_EQ(p.height, s.height);
        const std::string rgb = DecodeRgb(path);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(s.width) * s.height * 3);
        int mismatches = 0;
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) mismatches += MaxDifference(pic, rgb, x, y) != 0;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(StillFiles, TiffIsOneUncompressedRgbStripForLibtiff) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Size s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const TestPicture pic = MakeQuadrantPicture(s.width, s.height);
        const std::string path = dir.File("p.tif");
        ASSERT_EQ(SaveTiffFile(path, pic.View()), kStillOk);
        // "c": as written, without the reader cutting one large strip into small ones.
        TIFF* t = TIFFOpen(path.c_str(), "rc");
        ASSERT_NE(t, nullptr);
        // A tag missing from the file leaves its variable at zero, which fails the comparisons
        // below. TIFFGetField takes untyped pointers, so the widths must match what libtiff
        // stores: 32 bits for the sizes and rows per strip, 16 for the others.
        uint32_t width = 0, height = 0, rowsPerStrip = 0;
        uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, planar = 0;
        EXPECT_EQ(TIFFNumberOfDirectories(t), 1);
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        EXPECT_EQ(width, static_cast<uint32_t>(s.width));
        EXPECT_EQ(height, static_cast<uint32_t>(s.height));
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(compression, COMPRESSION_NONE);
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        // Any value from the height upwards means a single strip, so equality is not demanded.
        EXPECT_GE(rowsPerStrip, height);
        EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
        const tmsize_t stripBytes = TIFFStripSize(t);
        const tmsize_t want = static_cast<tmsize_t>(s.width) * s.height * 3;
        // Padding that slipped into the strip description would show here: 67 x 45 must give 201 x
        // 45 = 9045 bytes, while rows padded to 204 would give 9180.
        ASSERT_EQ(stripBytes, want);
        std::vector<uint8_t> strip(static_cast<size_t>(want));
        // The raw read skips libtiff's decoding, so these are the bytes as they lie in the file,
        // and the returned count shows that the strip is complete.
        ASSERT_EQ(TIFFReadRawStrip(t, 0, strip.data(), want), want);
        size_t mismatches = 0;
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) {
                const auto c = pic.Rgb(x, y);
                const uint8_t* got = &strip[(static_cast<size_t>(y) * s.width + x) * 3];
                mismatches += got[0] != c[0] || got[1] != c[1] || got[2] != c[2];
            }
        }
        EXPECT_EQ(mismatches, 0u);
        TIFFClose(t);
    }
}

TEST(StillFiles, JpegReadsBackThroughFfmpegWithinTolerance) {
    SKIP_WITHOUT_FFMPEG();
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Size s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const TestPicture pic = MakeQuadrantPicture(s.width, s.height);
        const std::string path = dir.File("p.jpg");
        ASSERT_EQ(SaveJpegFile(path, pic.View()), kStillOk);
        const Probe p = ProbeFile(path);
        EXPECT_EQ(p.codec, "mjpeg");
        EXPECT_EQ(p.pixel_format, "yuvj420p");  // 4:2:0 chroma
        EXPECT_EQ(p.width, s.width);
        EXPECT_EQ(p.height, s.height);
        const std::string rgb = DecodeRgb(path);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(s.width) * s.height * 3);
        // The pixels checked lie a quarter into each quadrant, away from its edges; in the
        // smallest pictures chroma still smears across one 16-pixel block. The quadrants differ
        // by more than 150 in some channel, so a flip, mirror or swap fails by far.
        for (const auto& [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
            // For 67 x 45 this gives columns 16 and 50 and rows 11 and 33. For 1 x 1 all four
            // points round down to the single pixel (0, 0), which belongs to the top left
            // quadrant.
            const int32_t x = s.width * fx / 4, y = s.height * fy / 4;
            EXPECT_LE(MaxDifference(pic, rgb, x, y), 24) << "pixel " << x << "," << y;
        }
    }
}

TEST(StillFiles, ANewFileReplacesTheOldOneAndLeavesNothingElse) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    // A new file's mode depends on the process's mask, so it is fixed here: 0666 without 022 is
    // 0644. A temporary file's private mode, such as the 0600 of mkstemp, would show if it were
    // kept. The mask is shared by the whole process and is put back after the loop.
    const mode_t oldMask = umask(022);
    for (const char* name : {"p.jpg", "p.tif"}) {
        const std::string mime = std::string(name).ends_with("jpg") ? "image/jpeg" : "image/tiff";
        const std::string path = dir.File(name);
        const TestPicture small = MakeQuadrantPicture(16, 16);
        const TestPicture large = MakeQuadrantPicture(300, 200);
        ASSERT_EQ(SaveImageFile(BuiltInImageEncoders(), mime, path, large.View()), kStillOk);
        const auto largeBytes = stilltest::ReadFile(path);
        // The smaller picture goes second because writing over the old file without cutting it
        // would leave the larger one's tail. As TIFF the pixels shrink from 180000 bytes to 768.
        ASSERT_EQ(SaveImageFile(BuiltInImageEncoders(), mime, path, small.View()), kStillOk);
        const auto smallBytes = stilltest::ReadFile(path);
        EXPECT_LT(smallBytes.size(), largeBytes.size()) << name;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "the permissions of a plain new file";
    }
    umask(oldMask);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"p.jpg", "p.tif"}));
}

TEST(StillFiles, ATableWithoutTiffWritesNoTiffButStillJpeg) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    // Looking the entry up by its MIME type keeps the test independent of the order of the
    // built-in table.
    const ImageEncoder jpegOnly[] = {BuiltInImageEncoders()[FindImageEncoder("image/jpeg")]};
    const TestPicture pic = MakeQuadrantPicture(32, 24);
    EXPECT_EQ(SaveImageFile(jpegOnly, "image/tiff", dir.File("a.tif"), pic.View()),
              kStillNoEncoder);
    EXPECT_EQ(SaveImageFile(jpegOnly, "image/jpeg", dir.File("a.jpg"), pic.View()), kStillOk);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.jpg"});
}

// Two writers of the same name at once (the viewer and the korvel tool within one second): each
// works on its own temporary file, so the name always holds one complete picture.
TEST(StillFiles, ConcurrentWritersOfOneNameLeaveOneCompleteFile) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const TestPicture a = MakeQuadrantPicture(120, 90);
    const TestPicture b = stilltest::MakeNoisePicture(120, 90, 7);
    const std::string path = dir.File("same.tif");
    // Each thread adds to its own element and the sums are read only after both joins, so no lock
    // is needed and the gtest checks stay on the main thread.
    int failures[2] = {0, 0};
    std::thread ta([&] {
        for (int i = 0; i < 20; ++i) failures[0] += SaveTiffFile(path, a.View()) != kStillOk;
    });
    std::thread tb([&] {
        for (int i = 0; i < 20; ++i) failures[1] += SaveTiffFile(path, b.View()) != kStillOk;
    });
    ta.join();
    tb.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"same.tif"});
    // The reference files are made only now, since the listing above expects a single name. The
    // comparison relies on the writer giving the same bytes for the same picture each time.
    ASSERT_EQ(SaveTiffFile(dir.File("a.tif"), a.View()), kStillOk);
    ASSERT_EQ(SaveTiffFile(dir.File("b.tif"), b.View()), kStillOk);
    const auto got = stilltest::ReadFile(path);
    // Both pictures have 120 x 90 x 3 = 32400 bytes of pixels, so a mixture of the two could have
    // the right length; only comparing all the bytes tells it from a complete file. Either winner
    // is accepted, as the order of the last saves is open.
    EXPECT_TRUE(got == stilltest::ReadFile(dir.File("a.tif")) ||
                got == stilltest::ReadFile(dir.File("b.tif")));
}

}  // namespace
