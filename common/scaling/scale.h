// Scaling of the live picture: a 24-bit BGR picture into a 32-bit BGRX destination of any size,
// with nearest-neighbour, bilinear or bicubic interpolation. The display thread scales every
// shown frame into the rectangle the zoom mode gives; the image area then only paints it.
// No GUI dependency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvel {

// The viewer stores the interpolation as these numbers (its zoom quality setting). Any other
// value scales as kBicubic.
enum class ScaleQuality : std::int32_t { kBilinear = 3, kNearest = 5, kBicubic = 7 };

// A picture in memory. `stride` is the byte distance from one row to the row below it and may
// be negative: a bottom-up bitmap is described by its top row (the last in memory) and a
// negative stride.
struct ConstPicture {
    const std::uint8_t* top_row = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t stride = 0;
};
struct Picture {
    std::uint8_t* top_row = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t stride = 0;
};

// Scales BGR24 `source` (3 bytes a pixel: B, G, R) over the whole of `destination` (4 bytes a
// pixel: B, G, R, 0xFF, which is QImage::Format_RGB32 on a little-endian machine). Keeps the
// filter tables of the last size pair and quality, so that scaling frame after frame at one
// size allocates nothing. One object per thread; different objects may run at the same time.
class Scaler {
  public:
    Scaler();
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // Returns false, writing nothing, when either picture is empty or has a null row pointer.
    bool Scale(const ConstPicture& source, const Picture& destination, ScaleQuality quality);

  private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

}  // namespace korvel
