#include "still_image/png_file.h"

#include <png.h>

#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "still_image/pending_file.h"
#include "still_image/still_result.h"

namespace korvel {

namespace {

// libpng's simplified writer keeps its longjmp inside itself and takes the picture as it lies:
// BGR, bottom row first (a negative row stride), padded rows. It refuses pictures whose pixel
// bytes pass 32 bits; the limit here also keeps the filtered data (one more byte a row) within
// 32 bits, since PNG_IMAGE_PNG_SIZE_MAX counts it in that width.
constexpr uint64_t kLargestPngData = UINT32_MAX;

// libpng's default settings (each row's filter chosen from all five, zlib level 6) take about
// twice as long as the Sub filter alone at level 6, for files an eighth smaller: a 2048 x 1536
// frame in under a second. PNG_IMAGE_FLAG_FAST (no filter, level 3) takes half as long as Sub,
// but its files of camera pictures are half as large again; grab's pictures are kept, and libpng
// leaves that flag to files that are only read back. Figures: bench_still_image.
constexpr png_uint_32 kPngFlags = 0;

}  // namespace

int32_t SavePngFile(const std::string& path, const BgrPicture& picture) {
    if (!IsValidPicture(picture)) return kStillBadPicture;
    const uint64_t rowBytes = static_cast<uint64_t>(picture.width) * 3;
    if ((rowBytes + 1) * static_cast<uint64_t>(picture.height) > kLargestPngData) {
        return kStillEncodeFailed;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_BGR;
    image.flags = kPngFlags;

    PendingFile file(path);
    if (!file.Ok()) return kStillFileFailed;
    // The encode goes to memory and reaches the file in one write, so a failing write is told
    // apart from a failing encode and leaves its errno for the caller. The buffer has room for
    // the worst case, but only the pages the PNG fills are ever touched.
    const png_alloc_size_t capacity = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<uint8_t[]> png(new (std::nothrow) uint8_t[capacity]);
    if (png == nullptr) return kStillEncodeFailed;
    png_alloc_size_t length = capacity;
    const auto stride = static_cast<png_int_32>(BgrPictureStride(picture.width));
    if (png_image_write_to_memory(&image, png.get(), &length, 0, picture.pixels.data(), -stride,
                                  nullptr) == 0) {
        return kStillEncodeFailed;
    }
    if (!file.WriteAll(std::span<const uint8_t>(png.get(), length)) || !file.Commit()) {
        return kStillFileFailed;
    }
    return kStillOk;
}

}  // namespace korvel
