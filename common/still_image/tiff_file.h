// Uncompressed TIFF pictures: still capture's ".tif" files ("Image Quality" "High"). 24-bit RGB,
// 8 bits in each of 3 samples, top row first, the whole picture in one strip.
#pragma once

#include <cstdint>
#include <string>

#include "still_image/bgr_picture.h"

namespace korvel {

// Writes the picture as a TIFF file. The file appears under `path` complete or not at all; an
// existing file there is replaced only by a complete new one. Returns kStillOk or a failure
// code of still_result.h.
int32_t SaveTiffFile(const std::string& path, const BgrPicture& picture);

}  // namespace korvel
