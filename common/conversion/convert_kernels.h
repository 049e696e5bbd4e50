// Internals of the frame conversion shared by its scalar and vector row kernels.
#pragma once

#include <cstdint>

namespace korvel::convert_detail {

// Per-index steps of the chroma tables (16.16 fixed point) and the index they centre on.
inline constexpr int32_t kOne = 65536;
inline constexpr int32_t kChromaCentre = 128;
inline constexpr int32_t kVrStep = 91894;
inline constexpr int32_t kVgStep = 46825;
inline constexpr int32_t kUgStep = 22649;
inline constexpr int32_t kUbStep = 116064;

// Why the vector kernels need no tables. Luma enters every sum as Y × 65536, which has no
// fractional bits, so floor(sum / 65536) = Y + floor(chroma term / 65536), and the clamping rule
// (below 0 → 0, at or above 256.0 → 255, else truncate) becomes clamp(Y + offset, 0, 255) with
// one signed offset per channel and pixel pair:
//   red   = floor(kVrStep × cv / 65536)
//   green = floor((−kUgStep × cu − kVgStep × cv) / 65536)
//   blue  = floor(kUbStep × cu / 65536)
// with cu = U − 128 and cv = V − 128. The 16-bit multiply-high instruction returns exactly
// floor(a × b / 65536) for 16-bit a and b, and the multiply-add instruction an exact 32-bit
// a0 × b0 + a1 × b1, so each step is split into a multiple of 65536 (added as a multiple of c)
// and a remainder that fits a signed 16-bit factor:
//   red   = cv      + floor(kRedFraction × cv / 65536)
//   blue  = 2 × cu  + floor(kBlueFraction × cu / 65536)
//   green = −cv     + floor((kGreenU × cu + kGreenV × cv) / 65536)
// Every (Y, U, V) combination is checked against the table recipe by the tests.
inline constexpr int32_t kRedFraction = kVrStep - kOne;       // 26358
inline constexpr int32_t kBlueFraction = kUbStep - 2 * kOne;  // −15008
inline constexpr int32_t kGreenU = -kUgStep;                  // −22649
inline constexpr int32_t kGreenV = kOne - kVgStep;            // 18711
static_assert(kRedFraction >= INT16_MIN && kRedFraction <= INT16_MAX);
static_assert(kBlueFraction >= INT16_MIN && kBlueFraction <= INT16_MAX);
static_assert(kGreenU >= INT16_MIN && kGreenU <= INT16_MAX);
static_assert(kGreenV >= INT16_MIN && kGreenV <= INT16_MAX);

// A row kernel converts `pairs` groups Y0 U Y1 V from `source` into 6 × pairs bytes at
// `destination`, front to back, and writes nothing else. The wide kernels hand the pairs left
// over after their last full block to the next narrower kernel, down to the portable one.
using RowKernel = void (*)(const uint8_t* source, uint8_t* destination, int32_t pairs);

void ConvertRowReference(const uint8_t* source, uint8_t* destination, int32_t pairs);
void ConvertRowPortable(const uint8_t* source, uint8_t* destination, int32_t pairs);
#if defined(__x86_64__)
void ConvertRowSse2(const uint8_t* source, uint8_t* destination, int32_t pairs);
void ConvertRowSsse3(const uint8_t* source, uint8_t* destination, int32_t pairs);
void ConvertRowAvx2(const uint8_t* source, uint8_t* destination, int32_t pairs);
void ConvertRowAvx512(const uint8_t* source, uint8_t* destination, int32_t pairs);
#endif

}  // namespace korvel::convert_detail
