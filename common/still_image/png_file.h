// PNG pictures: lossless stills for programs that want a picture every viewer opens (korvel
// grab). 24-bit RGB, 8 bits a sample, not interlaced, top row first, marked as sRGB; written by
// libpng's simplified API.
#pragma once

#include <cstdint>
#include <string>

#include "still_image/bgr_picture.h"

namespace korvel {

// Writes the picture as a PNG file. The file appears under `path` complete or not at all; an
// existing file there is replaced only by a complete new one. Returns kStillOk or a failure
// code of still_result.h; on kStillFileFailed errno says why the file could not be written.
// A picture of 4 GiB or more (libpng's limit, far beyond any camera frame) gives
// kStillEncodeFailed before any file is made.
int32_t SavePngFile(const std::string& path, const BgrPicture& picture);

}  // namespace korvel
