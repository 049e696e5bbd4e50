// The image encoders built into the program, found by MIME type. Still capture picks its writer
// through this table; a build or a test may offer a different table (one without TIFF, say).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "still_image/bgr_picture.h"

namespace korvel {

using SaveImageFunction = int32_t (*)(const std::string& path, const BgrPicture& picture);

struct ImageEncoder {
    std::string_view mime_type;
    SaveImageFunction save;
};

// "image/jpeg" (SaveJpegFile) at index 0, then "image/tiff" (SaveTiffFile).
std::span<const ImageEncoder> BuiltInImageEncoders();

// Index of the first encoder whose MIME type equals `mime_type` exactly (case-sensitive), or -1.
int32_t FindImageEncoder(std::span<const ImageEncoder> encoders, std::string_view mime_type);
// The same over the built-in encoders.
int32_t FindImageEncoder(std::string_view mime_type);

// Saves the picture with the encoder for `mime_type`; kStillNoEncoder (and no file) when the
// table has none. Otherwise the encoder's result.
int32_t SaveImageFile(std::span<const ImageEncoder> encoders, std::string_view mime_type,
                      const std::string& path, const BgrPicture& picture);

}  // namespace korvel
