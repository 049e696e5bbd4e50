// Internals of the filtered scaling shared by its scalar and vector row kernels.
//
// Bilinear and bicubic run as two passes with integer weights. The horizontal pass turns one
// source row into an intermediate row of 16-bit B, G, R, 0 per destination pixel carrying
// kIntermediateBits fraction bits; the vertical pass blends intermediate rows into one BGRX
// destination row. Every path computes the same 32-bit sums with the same rounding, so all
// paths give the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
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
// pixels of a pair interleaved by channel. Without a byte shuffle (portable, SSE2) the source
// row is first expanded into entries of eight 16-bit values, entry p holding B[p], B[p+1],
// G[p], G[p+1], R[p], R[p+1], 0, 0; with one (AVX2) the row is only copied and each pair is
// shuffled into that form as it is read. Either way indices are clamped to the row while
// preparing it, so taps beyond the edge read the edge pixel with no test per tap. The prepared
// row starts at pixel `lo`, the first any window reaches.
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

// Bytes a prepared row may need for `count` entries, in either form: 16 a pixel expanded, or 3
// a pixel copied plus the over-read of a 16-byte load at its last pair.
inline std::size_t PreparedRowBytes(std::int32_t count) {
    return static_cast<std::size_t>(count) * 16 + 64;
}

// Horizontal weights go to the kernels in blocks of two outputs (the AVX2 kernel computes two
// at once, the SSE2 one stores two at once): for each pair j of taps, four copies of output
// 2b's weight pair and four of output 2b + 1's, each pair a 32-bit value with the first tap's
// weight in its low half. So every kernel loads its weights as they are.
inline constexpr int kBlockValues = 8;

// The row kernels of one path.
//  prepare:    the row from pixel `lo` on, for `count` entries, as above.
//  horizontal: 2 × blocks intermediate pixels; output x reads taps first[x] ... (relative to
//              `lo`) with its block's weights.
//  vertical:   `width` BGRX destination pixels from `taps` intermediate rows and their weights;
//              the fourth byte is 0xFF.
// `taps` is always even.
struct Kernels {
    void (*prepare)(const std::uint8_t* row, std::int32_t width, std::int32_t lo,
                    std::int32_t count, std::uint8_t* prepared);
    void (*horizontal)(const std::uint8_t* prepared, const std::int32_t* first,
                       const std::int32_t* weights, std::int32_t taps, std::int32_t blocks,
                       std::int16_t* out);
    void (*vertical)(const std::int16_t* const* rows, const std::int16_t* weights,
                     std::int32_t taps, std::int32_t width, std::uint8_t* out);
    //  copy:       one row of the same-size copy: B, G, R, then 0xFF.
    void (*copy)(const std::uint8_t* in, std::int32_t width, std::uint8_t* out);
};

void CopyRowPortable(const std::uint8_t* in, std::int32_t width, std::uint8_t* out);

void ExpandRowPortable(const std::uint8_t* row, std::int32_t width, std::int32_t lo,
                       std::int32_t count, std::uint8_t* prepared);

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
