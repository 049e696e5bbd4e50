// Frame conversion: packed YUV 4:2:2 camera frames to 24-bit BGR bottom-up bitmaps.
//
// Used by the display thread for every frame it shows, by still capture and (through the
// display thread's picture) by the movie recording. No GUI dependency.
#pragma once

#include <array>
#include <cstdint>

namespace korvel {

// The conversion's chroma tables in 16.16 fixed point, indexed by a U or V byte. Filled once by
// BuildConversionTables (or on the first conversion) and never written afterwards, so any
// number of threads may read them and convert at the same time.
struct ConversionTables {
    std::array<int32_t, 256> VR;  // V's contribution to red
    std::array<int32_t, 256> VG;  // V's contribution to green (subtracted)
    std::array<int32_t, 256> UG;  // U's contribution to green (subtracted)
    std::array<int32_t, 256> UB;  // U's contribution to blue
};

// Fills the four tables. Only the first call does anything; safe to call from any thread.
void BuildConversionTables();

// The tables, built first if nobody has built them yet.
const ConversionTables& GetConversionTables();

// Bytes per row of the BGR picture for `width` pixels: 3 × width raised to a multiple of four.
// 64-bit so that no width can overflow it; 0 for widths below 1.
int64_t Bgr24RowStride(int32_t width);

// Converts a frame of width × height pixels (source: width × height × 2 bytes, rows top to
// bottom, groups Y0 U Y1 V) into a bottom-up BGR picture whose first byte is `destination`
// (the bottom row's first pixel; at least Bgr24RowStride(width) × height bytes). The first
// source row becomes the last row in memory. Bytes of a row beyond 3 × width are not written;
// an odd width leaves the last pixel of each row unwritten; a height below 1 or a width below 2
// writes nothing. Uses the fastest implementation this processor supports (see below).
void ConvertYuv422ToBgr24(int32_t height, int32_t width, const uint8_t* source,
                          uint8_t* destination);

// The implementations of the conversion. All give the same bytes: kReference is the plain
// per-pixel table recipe and the yardstick for the others; kPortable is the scalar fallback
// for processors without a vector path; the rest are x86-64 vector paths (SSE2 is the
// baseline of every x86-64 processor, SSSE3 serves those without AVX2, kAvx512 needs AVX-512
// BW and VBMI).
enum class ConversionPath : int { kReference, kPortable, kSse2, kSsse3, kAvx2, kAvx512 };
inline constexpr int kConversionPathCount = 6;

// Whether this build and processor can run `path`.
bool IsConversionPathSupported(ConversionPath path);
// The fastest supported path, and the slowest vector path every processor of this
// architecture has (kSse2 on x86-64, kPortable elsewhere).
ConversionPath BestConversionPath();
ConversionPath BaselineConversionPath();
// The path ConvertYuv422ToBgr24 uses: BestConversionPath() until a path is selected.
ConversionPath GetConversionPath();
// Makes ConvertYuv422ToBgr24 use `path`. Returns 0, or 1 (and changes nothing) when the path
// is not supported here.
int SelectConversionPath(ConversionPath path);
// "reference", "portable", "sse2", "ssse3", "avx2" or "avx512"; nullptr for a value outside the
// enum.
const char* ConversionPathName(ConversionPath path);

// ConvertYuv422ToBgr24 through one given path, for tests and benchmarks. An unsupported path
// writes nothing and returns 1; otherwise returns 0.
int ConvertYuv422ToBgr24Using(ConversionPath path, int32_t height, int32_t width,
                              const uint8_t* source, uint8_t* destination);

}  // namespace korvel
