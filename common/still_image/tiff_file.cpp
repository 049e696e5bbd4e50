#include "still_image/tiff_file.h"

#include <tiffio.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <new>

#include "still_image/pending_file.h"
#include "still_image/still_result.h"

namespace korvel {

namespace {

// Baseline TIFF asks for a resolution; the camera has none, so the screen's usual 96 dpi.
constexpr float kDotsPerInch = 96.0f;

// libtiff's failures come back to us as results and reach the user through the caption; its
// default handlers would print them on the standard error of a GUI program.
int IgnoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The strip goes out in pieces of about this size: a piece is made while it stays in the
// processor's cache and copied from there by the write, instead of a whole-picture buffer that
// would be filled through memory, read back from it, and cost a page fault per 4 KB when new.
constexpr size_t kPieceBytes = 256 * 1024;

// One row as TIFF wants it: red first.
void BgrRowToRgbPortable(const uint8_t* bgr, uint8_t* rgb, size_t rowBytes) {
    for (size_t x = 0; x < rowBytes; x += 3) {
        rgb[x] = bgr[x + 2];
        rgb[x + 1] = bgr[x + 1];
        rgb[x + 2] = bgr[x];
    }
}

#if defined(__x86_64__)
// The shuffle done by the compiler's scalar code costs as much as writing the file; one SSSE3
// byte shuffle turns four pixels at a time. GCC cannot vectorise the loop above for baseline
// x86-64, which has no byte shuffle: a 1920 x 1080 picture takes it 1.1 ms against 0.3 ms here,
// and SaveTiffFile 2.4 times a plain write of its bytes instead of 1.7, past the target of 2
// (bench_still_image). Each 16-byte store runs 4 bytes into the next group, which the next
// store (or the scalar tail) writes over.
__attribute__((target("ssse3"))) void BgrRowToRgbSsse3(const uint8_t* bgr, uint8_t* rgb,
                                                       size_t rowBytes) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t x = 0;
    for (; x + 16 <= rowBytes; x += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + x), _mm_shuffle_epi8(v, swap));
    }
    BgrRowToRgbPortable(bgr + x, rgb + x, rowBytes - x);
}

void BgrRowToRgb(const uint8_t* bgr, uint8_t* rgb, size_t rowBytes) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        BgrRowToRgbSsse3(bgr, rgb, rowBytes);
    } else {
        BgrRowToRgbPortable(bgr, rgb, rowBytes);
    }
}
#else
void BgrRowToRgb(const uint8_t* bgr, uint8_t* rgb, size_t rowBytes) {
    BgrRowToRgbPortable(bgr, rgb, rowBytes);
}
#endif

// Writes the TIFF structure into the pending file's descriptor. libtiff closes the descriptor
// it is given, so it gets a duplicate and the pending file keeps its own for fsync and close.
int32_t WriteTiff(PendingFile& file, const BgrPicture& picture, uint8_t* piece, size_t pieceBytes) {
    std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (options == nullptr) return kStillEncodeFailed;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &IgnoreTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &IgnoreTiffMessage, nullptr);
    const int fd = dup(file.Descriptor());
    if (fd < 0) return kStillFileFailed;
    // "l": little-endian whatever the machine, so the files are the same everywhere.
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFFdOpenExt(fd, file.TemporaryPath().c_str(), "wl", options.get()));
    if (tiff == nullptr) {
        close(fd);  // libtiff closes it only once it has opened
        return kStillFileFailed;
    }
    TIFF* t = tiff.get();
    const auto width = static_cast<uint32_t>(picture.width);
    const auto height = static_cast<uint32_t>(picture.height);
    if (TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) != 1 ||
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) != 1 ||
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) != 1 ||
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3) != 1 ||
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) != 1 ||
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 1 ||
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != 1 ||
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) != 1 ||
        // One strip: the picture goes to the disk in one write instead of libtiff's default of
        // a strip per few rows, each with its own copy and write.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height) != 1 ||
        TIFFSetField(t, TIFFTAG_XRESOLUTION, kDotsPerInch) != 1 ||
        TIFFSetField(t, TIFFTAG_YRESOLUTION, kDotsPerInch) != 1 ||
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) != 1) {
        return kStillEncodeFailed;
    }
    // Uncompressed data is the raw strip, so libtiff writes it straight from our piece; each
    // TIFFWriteRawStrip on the same strip appends to it, so the file holds one strip.
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    const size_t stride = static_cast<size_t>(BgrPictureStride(picture.width));
    const int32_t pieceRows = static_cast<int32_t>(
        std::clamp<size_t>(pieceBytes / rowBytes, 1, static_cast<size_t>(picture.height)));
    for (int32_t top = 0; top < picture.height; top += pieceRows) {
        const int32_t rows = std::min(pieceRows, picture.height - top);
        for (int32_t r = 0; r < rows; ++r) {
            // Picture row top + r lies (height - 1 - top - r) rows from the bottom.
            BgrRowToRgb(picture.pixels.data() + (picture.height - 1 - top - r) * stride,
                        piece + r * rowBytes, rowBytes);
        }
        const auto size = static_cast<tmsize_t>(rows * rowBytes);
        if (TIFFWriteRawStrip(t, 0, piece, size) != size) return kStillFileFailed;
    }
    if (TIFFWriteDirectory(t) != 1) return kStillFileFailed;
    return kStillOk;
}

}  // namespace

int32_t SaveTiffFile(const std::string& path, const BgrPicture& picture) {
    if (!IsValidPicture(picture)) return kStillBadPicture;
    const size_t pieceBytes = std::max(kPieceBytes, static_cast<size_t>(picture.width) * 3);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[pieceBytes]);
    if (piece == nullptr) return kStillEncodeFailed;
    PendingFile file(path);
    if (!file.Ok()) return kStillFileFailed;
    const int32_t result = WriteTiff(file, picture, piece.get(), pieceBytes);
    if (result != kStillOk) return result;
    return file.Commit() ? kStillOk : kStillFileFailed;
}

}  // namespace korvel
