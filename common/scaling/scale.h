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

// The implementations of the filtered qualities and the same-size copy. All give the same
// bytes: kPortable is plain C++ for any processor; kSse2 is the baseline of every x86-64
// processor; kAvx2 shuffles pixels straight from the row and works two or four pixels a step.
// Nearest-neighbour is plain C++ on every path.
enum class ScalePath : std::int32_t { kPortable, kSse2, kAvx2 };

// Whether this build and processor can run `path`.
bool IsScalePathSupported(ScalePath path);
// The fastest supported path; every new Scaler starts with it.
ScalePath BestScalePath();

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

    // Returns false, writing nothing, when either picture is empty or has a null row pointer,
    // or when a row's stride is shorter than its pixels. Bytes of a destination row beyond
    // 4 × width are never written. Scaling to the source's size is an exact copy whatever the
    // quality; bilinear and bicubic widen their kernel by the reduction factor when they shrink,
    // so that a reduced picture does not alias.
    bool Scale(const ConstPicture& source, const Picture& destination, ScaleQuality quality);

    // Makes this object use `path` for bilinear, bicubic and the copy (tests and benchmarks
    // compare the paths). Returns false, changing nothing, when the path is not supported here.
    bool SelectPath(ScalePath path);
    ScalePath path() const { return path_; }

  private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
    ScalePath path_;
};

}  // namespace korvel
