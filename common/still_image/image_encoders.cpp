/*
 * Finds a save function by a linear search over a small table of MIME types, calls it and hands
 * its result back unchanged.
 */
#include "still_image/image_encoders.h"

#include "still_image/jpeg_file.h"
#include "still_image/still_result.h"
#include "still_image/tiff_file.h"

namespace korvel {

namespace {

constexpr ImageEncoder kBuiltInEncoders[] = {
    {"image/jpeg", &SaveJpegFile},
    {"image/tiff", &SaveTiffFile},
};

}  // namespace

// The span points at a constant array of static lifetime, so it stays valid for the whole run.
std::span<const ImageEncoder> BuiltInImageEncoders() {
    return kBuiltInEncoders;
}

int32_t FindImageEncoder(std::span<const ImageEncoder> encoders, std::string_view mime_type) {
    for (size_t i = 0; i < encoders.size(); ++i) {
        if (encoders[i].mime_type == mime_type) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t FindImageEncoder(std::string_view mime_type) {
    return FindImageEncoder(BuiltInImageEncoders(), mime_type);
}

int32_t SaveImageFile(std::span<const ImageEncoder> encoders, std::string_view mime_type,
                      const std::string& path, const BgrPicture& picture) {
    const int32_t index = FindImageEncoder(encoders, mime_type);
    // The index is tested first, so -1 never subscripts the table; a null save counts as no
    // encoder too.
    if (index < 0 || encoders[static_cast<size_t>(index)].save == nullptr) return kStillNoEncoder;
    return encoders[static_cast<size_t>(index)].save(path, picture);
}

}  // namespace korvel
