// The picture every still writer takes: 24-bit BGR, bottom row first, exactly as the frame
// conversion leaves it in a display bitmap or in still capture's working buffer.
#pragma once

#include <cstdint>
#include <span>

namespace korvel {

struct BgrPicture {
    int32_t width = 0;
    int32_t height = 0;
    // Row r from the top starts at (height - 1 - r) × BgrPictureStride(width); the bytes of a
    // row beyond 3 × width are padding and never read.
    std::span<const uint8_t> pixels;
};

// Bytes per row: 3 × width raised to a multiple of four. 64-bit so no width overflows it; 0 for
// widths below 1.
inline int64_t BgrPictureStride(int32_t width) {
    return width < 1 ? 0 : (int64_t{width} * 3 + 3) / 4 * 4;
}

// Both sizes from 1 to 65535 (the largest a JPEG can say) and pixels for every row. The
// writers refuse anything else before they touch a file.
inline bool IsValidPicture(const BgrPicture& picture) {
    constexpr int32_t kMaxSide = 65535;
    if (picture.width < 1 || picture.height < 1 || picture.width > kMaxSide ||
        picture.height > kMaxSide || picture.pixels.data() == nullptr) {
        return false;
    }
    return picture.pixels.size() >=
           static_cast<uint64_t>(BgrPictureStride(picture.width)) * picture.height;
}

}  // namespace korvel
