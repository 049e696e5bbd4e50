#include "still_image/tiff_file.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <memory>
#include <new>

#include "still_image/pending_file.h"
#include "still_image/still_result.h"

namespace {

// Baseline TIFF asks for a resolution; the camera has none, so the screen's usual 96 dpi.
constexpr float kDotsPerInch = 96.0f;

// libtiff's failures come back to us as results and reach the user through the caption; its
// default handlers would print them on the standard error of a GUI program.
int IgnoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// The bottom-up BGR rows as TIFF wants them: top row first, red first.
void FillRgbStrip(const BgrPicture& picture, uint8_t* rgb) {
    const size_t rowBytes = static_cast<size_t>(picture.width) * 3;
    const size_t stride = static_cast<size_t>(BgrPictureStride(picture.width));
    for (int32_t r = 0; r < picture.height; ++r) {
        const uint8_t* src = picture.pixels.data() + (picture.height - 1 - r) * stride;
        uint8_t* dst = rgb + r * rowBytes;
        for (size_t x = 0; x < rowBytes; x += 3) {
            dst[x] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x];
        }
    }
}

// Writes the TIFF structure into the pending file's descriptor. libtiff closes the descriptor
// it is given, so it gets a duplicate and the pending file keeps its own for fsync and close.
int32_t WriteTiff(PendingFile& file, const BgrPicture& picture, uint8_t* rgb, size_t rgbBytes) {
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
    // Uncompressed data is the raw strip, so libtiff writes it straight from our buffer.
    const auto size = static_cast<tmsize_t>(rgbBytes);
    if (TIFFWriteRawStrip(t, 0, rgb, size) != size || TIFFWriteDirectory(t) != 1) {
        return kStillFileFailed;
    }
    return kStillOk;
}

}  // namespace

int32_t SaveTiffFile(const std::string& path, const BgrPicture& picture) {
    if (!IsValidPicture(picture)) return kStillBadPicture;
    const size_t rgbBytes = static_cast<size_t>(picture.width) * 3 * picture.height;
    // Allocated per call rather than kept: still capture saves a few pictures now and then, and
    // 6 MB held for the rest of the program would buy nothing measurable.
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[rgbBytes]);
    if (rgb == nullptr) return kStillEncodeFailed;
    FillRgbStrip(picture, rgb.get());
    PendingFile file(path);
    if (!file.Ok()) return kStillFileFailed;
    const int32_t result = WriteTiff(file, picture, rgb.get(), rgbBytes);
    if (result != kStillOk) return result;
    return file.Commit() ? kStillOk : kStillFileFailed;
}
