// Internals of the filtered scaling shared by its scalar and vector row kernels.
//
// Bilinear and bicubic run as two passes with integer weights. The horizontal pass turns one
// source row into an intermediate row of 16-bit B, G, R, 0 per destination pixel carrying
// kIntermediateBits fraction bits; the vertical pass blends intermediate rows into one BGRX
// destination row. Every path computes the same 32-bit sums with the same rounding, so all
// paths give the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>

namespace korvel::scale_detail {

// Weights of one output pixel add up to exactly 1 << kWeightBits.
inline constexpr int kWeightBits = 14;
// Fraction bits kept between the passes. Bicubic overshoots to about −40..300, and 300 << 6
// still fits a signed 16-bit lane, as the vector kernels' multiply-add needs.
inline constexpr int kIntermediateBits = 6;
inline constexpr int kHorizontalShift = kWeightBits - kIntermediateBits;
inline constexpr int kVerticalShift = kWeightBits + kIntermediateBits;

// The horizontal pass reads its taps in pairs, and the multiply-add instruction wants the two
// pixels of a pair interleaved by channel. So the source row is first expanded into entries of
// eight 16-bit values, entry p holding B[p], B[p+1], G[p], G[p+1], R[p], R[p+1], 0, 0, with
// indices clamped to the row: taps beyond the edge then read the edge pixel, with no test per
// tap. Entry `lo` of the row is stored first.
inline constexpr int kEntryValues = 8;

inline void ExpandEntry(const std::uint8_t* row, std::int32_t width, std::int32_t p,
                        std::int16_t* entry) {
    const std::uint8_t* a = row + 3 * std::clamp(p, 0, width - 1);
    const std::uint8_t* b = row + 3 * std::clamp(p + 1, 0, width - 1);
    for (int c = 0; c < 3; ++c) {
        entry[2 * c] = a[c];
        entry[2 * c + 1] = b[c];
    }
    entry[6] = 0;
    entry[7] = 0;
}

// The row kernels of one path.
//  expand:     `count` entries from p = lo on, as above.
//  horizontal: `width` intermediate pixels; output x sums entries first[x], first[x] + 2, ...
//              (taps / 2 of them, each a pair of taps) with weights[x × taps ...].
//  vertical:   `width` BGRX destination pixels from `taps` intermediate rows and their weights;
//              the fourth byte is 0xFF.
// `taps` is always even.
struct Kernels {
    void (*expand)(const std::uint8_t* row, std::int32_t width, std::int32_t lo,
                   std::int32_t count, std::int16_t* entries);
    void (*horizontal)(const std::int16_t* entries, const std::int32_t* first,
                       const std::int16_t* weights, std::int32_t taps, std::int32_t width,
                       std::int16_t* out);
    void (*vertical)(const std::int16_t* const* rows, const std::int16_t* weights,
                     std::int32_t taps, std::int32_t width, std::uint8_t* out);
};

extern const Kernels kPortableKernels;
#if defined(__x86_64__)
extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;
#endif

// The vertical pass's final step for one channel, shared so the vector tails match.
inline std::uint8_t FinishChannel(std::int32_t sum) {
    return static_cast<std::uint8_t>(
        std::clamp((sum + (1 << (kVerticalShift - 1))) >> kVerticalShift, 0, 255));
}

}  // namespace korvel::scale_detail
