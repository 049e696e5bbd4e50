// The x86-64 row kernels of the filtered scaling: SSE2 (every x86-64 processor) and AVX2 for
// the vertical pass. They compute exactly what the portable kernels in scale.cpp compute.
#include "scale_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace korvel::scale_detail {
namespace {

#define KORVEL_AVX2 __attribute__((target("avx2")))

// Two adjacent 16-bit weights as one 32-bit lane value: the multiply-add pairs them with the
// two interleaved pixels of an entry (or of two rows).
inline std::int32_t WeightPair(const std::int16_t* w) {
    std::int32_t pair;
    std::memcpy(&pair, w, sizeof pair);
    return pair;
}

constexpr auto kAlpha = static_cast<std::int32_t>(0xFF000000u);

void ExpandSse2(const std::uint8_t* row, std::int32_t width, std::int32_t lo, std::int32_t count,
                std::uint8_t* prepared) {
    auto* entries = reinterpret_cast<std::int16_t*>(prepared);
    // The vector step reads 8 bytes from pixel p on, so it serves entries up to width − 3; the
    // rest, and the entries beyond the edges, are filled one by one.
    const std::int32_t vectorBegin = std::clamp(0, lo, lo + count);
    const std::int32_t vectorEnd = std::clamp(width - 2, vectorBegin, lo + count);
    std::int32_t p = lo;
    for (; p < vectorBegin; ++p) {
        ExpandEntry(row, width, p, entries + (p - lo) * kEntryValues);
    }
    const __m128i zero = _mm_setzero_si128();
    for (; p < vectorEnd; ++p) {
        // B0 G0 R0 B1 G1 R1 x x → B0 G0 R0 0… and B1 G1 R1 0…, interleaved, widened.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 3 * p));
        const __m128i a = _mm_srli_epi64(_mm_slli_epi64(bytes, 40), 40);
        const __m128i b = _mm_srli_epi64(_mm_slli_epi64(bytes, 16), 40);
        const __m128i entry = _mm_unpacklo_epi8(_mm_unpacklo_epi8(a, b), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + (p - lo) * kEntryValues), entry);
    }
    for (; p < lo + count; ++p) {
        ExpandEntry(row, width, p, entries + (p - lo) * kEntryValues);
    }
}

// One intermediate pixel (B, G, R, 0 as 32-bit lanes, already shifted); `w` steps a block's
// weights, of which this pixel's are at `w`.
inline __m128i HorizontalPixel(const std::int16_t* entries, std::int32_t first,
                               const std::int32_t* w, std::int32_t taps) {
    const auto* e = reinterpret_cast<const __m128i*>(entries) + first;
    __m128i sum = _mm_set1_epi32(1 << (kHorizontalShift - 1));
    for (std::int32_t j = 0; j < taps; j += 2, w += kBlockValues) {
        const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(e + j), weights));
    }
    return _mm_srai_epi32(sum, kHorizontalShift);
}

void HorizontalSse2(const std::uint8_t* prepared, const std::int32_t* first,
                    const std::int32_t* weights, std::int32_t taps, std::int32_t blocks,
                    std::int16_t* out) {
    const auto* entries = reinterpret_cast<const std::int16_t*>(prepared);
    for (std::int32_t b = 0; b < blocks; ++b) {
        const std::int32_t* w = weights + static_cast<std::ptrdiff_t>(b) * taps / 2 * kBlockValues;
        const __m128i p0 = HorizontalPixel(entries, first[2 * b], w, taps);
        const __m128i p1 = HorizontalPixel(entries, first[2 * b + 1], w + 4, taps);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * b), _mm_packs_epi32(p0, p1));
    }
}

// The AVX2 path keeps the row as bytes: pixels lo ... lo + count, clamped to the row.
void CopyRowClamped(const std::uint8_t* row, std::int32_t width, std::int32_t lo,
                    std::int32_t count, std::uint8_t* prepared) {
    const std::int32_t end = lo + count + 1;
    const std::int32_t inBegin = std::clamp(0, lo, end), inEnd = std::clamp(width, inBegin, end);
    std::int32_t p = lo;
    for (; p < inBegin; ++p) {
        std::memcpy(prepared + 3 * (p - lo), row, 3);
    }
    std::memcpy(prepared + 3 * (p - lo), row + 3 * p, 3 * static_cast<std::size_t>(inEnd - p));
    for (p = inEnd; p < end; ++p) {
        std::memcpy(prepared + 3 * (p - lo), row + 3 * (width - 1), 3);
    }
}

KORVEL_AVX2 inline __m256i LoadTwo(const std::uint8_t* low, const std::uint8_t* high) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Two outputs at once, one per 128-bit half. One 16-byte load holds pixels p ... p + 4, from
// which the shuffles make the entries of the pairs (p, p + 1) and (p + 2, p + 3). Constant tap
// counts are instantiated so that the common filters run unrolled.
template <int kTaps>
KORVEL_AVX2 void HorizontalAvx2Taps(const std::uint8_t* prepared, const std::int32_t* first,
                                    const std::int32_t* weights, std::int32_t anyTaps,
                                    std::int32_t blocks, std::int16_t* out) {
    const std::int32_t taps = kTaps > 0 ? kTaps : anyTaps;
    const __m256i firstPair =
        _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                         0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    const __m256i secondPair =
        _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1,  //
                         6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const __m256i round = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
    for (std::int32_t b = 0; b < blocks; ++b) {
        const std::uint8_t* low = prepared + 3 * first[2 * b];
        const std::uint8_t* high = prepared + 3 * first[2 * b + 1];
        const auto* w = reinterpret_cast<const __m256i*>(weights + static_cast<std::ptrdiff_t>(b) *
                                                                       taps / 2 * kBlockValues);
        __m256i sum = round;
        for (std::int32_t j = 0; j < taps; j += 4) {
            const __m256i pixels = LoadTwo(low + 3 * j, high + 3 * j);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, firstPair),
                                                          _mm256_loadu_si256(w + j / 2)));
            if (j + 2 < taps) {
                sum =
                    _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, secondPair),
                                                            _mm256_loadu_si256(w + j / 2 + 1)));
            }
        }
        const __m256i shifted = _mm256_srai_epi32(sum, kHorizontalShift);
        const __m256i both = _mm256_permute4x64_epi64(_mm256_packs_epi32(shifted, shifted), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * b), _mm256_castsi256_si128(both));
    }
}

KORVEL_AVX2 void HorizontalAvx2(const std::uint8_t* prepared, const std::int32_t* first,
                                const std::int32_t* weights, std::int32_t taps, std::int32_t blocks,
                                std::int16_t* out) {
    switch (taps) {
        case 2:
            return HorizontalAvx2Taps<2>(prepared, first, weights, taps, blocks, out);
        case 4:
            return HorizontalAvx2Taps<4>(prepared, first, weights, taps, blocks, out);
        case 6:
            return HorizontalAvx2Taps<6>(prepared, first, weights, taps, blocks, out);
        case 8:
            return HorizontalAvx2Taps<8>(prepared, first, weights, taps, blocks, out);
        default:
            return HorizontalAvx2Taps<0>(prepared, first, weights, taps, blocks, out);
    }
}

// The vertical pass from element `i` on: two pixels a step, then the odd last pixel.
void VerticalSse2From(const std::int16_t* const* rows, const std::int16_t* weights,
                      std::int32_t taps, std::int32_t width, std::int32_t i, std::uint8_t* out) {
    const std::int32_t n = 4 * width;
    const __m128i round = _mm_set1_epi32(1 << (kVerticalShift - 1));
    const __m128i alpha = _mm_set1_epi32(kAlpha);
    for (; i + 8 <= n; i += 8) {
        __m128i low = round, high = round;
        for (std::int32_t k = 0; k < taps; k += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));
            const __m128i w = _mm_set1_epi32(WeightPair(weights + k));
            low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
            high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
        }
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(low, kVerticalShift),
                                              _mm_srai_epi32(high, kVerticalShift));
        const __m128i bytes = _mm_or_si128(_mm_packus_epi16(words, words), alpha);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    for (; i < n; ++i) {
        std::int32_t sum = 0;
        for (std::int32_t k = 0; k < taps; ++k) {
            sum += rows[k][i] * weights[k];
        }
        out[i] = i % 4 == 3 ? 0xFF : FinishChannel(sum);
    }
}

void VerticalSse2(const std::int16_t* const* rows, const std::int16_t* weights, std::int32_t taps,
                  std::int32_t width, std::uint8_t* out) {
    VerticalSse2From(rows, weights, taps, width, 0, out);
}

// The same with four pixels a step. The 256-bit unpack and pack work within each 128-bit half,
// so the halves come out in order and one permute gathers the two 8-byte results.
KORVEL_AVX2 void VerticalAvx2(const std::int16_t* const* rows, const std::int16_t* weights,
                              std::int32_t taps, std::int32_t width, std::uint8_t* out) {
    const std::int32_t n = 4 * width;
    const __m256i round = _mm256_set1_epi32(1 << (kVerticalShift - 1));
    const __m128i alpha = _mm_set1_epi32(kAlpha);
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i low = round, high = round;
        for (std::int32_t k = 0; k < taps; k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i));
            const __m256i w = _mm256_set1_epi32(WeightPair(weights + k));
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
        }
        const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(low, kVerticalShift),
                                                 _mm256_srai_epi32(high, kVerticalShift));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm256_castsi256_si128(bytes), alpha));
    }
    // GCC turns this call into a jump without clearing the upper register halves; legacy SSE
    // code run with them dirty (here, and in whatever the thread runs next) is several times
    // slower.
    _mm256_zeroupper();
    VerticalSse2From(rows, weights, taps, width, i, out);
}

// Eight pixels a step: each 128-bit half loads four pixels (12 of its 16 bytes) and spreads them
// to four BGRX pixels. The last loads would run past the row, so the final pixels go one by one.
KORVEL_AVX2 void CopyRowAvx2(const std::uint8_t* in, std::int32_t width, std::uint8_t* out) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(kAlpha);
    std::int32_t x = 0;
    for (; x + 10 <= width; x += 8) {
        const __m256i pixels = LoadTwo(in + 3 * x, in + 3 * x + 12);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            _mm256_or_si256(_mm256_shuffle_epi8(pixels, spread), alpha));
    }
    for (; x < width; ++x) {
        out[4 * x + 0] = in[3 * x + 0];
        out[4 * x + 1] = in[3 * x + 1];
        out[4 * x + 2] = in[3 * x + 2];
        out[4 * x + 3] = 0xFF;
    }
}

}  // namespace

const Kernels kSse2Kernels = {ExpandSse2, HorizontalSse2, VerticalSse2, CopyRowPortable};
const Kernels kAvx2Kernels = {CopyRowClamped, HorizontalAvx2, VerticalAvx2, CopyRowAvx2};

}  // namespace korvel::scale_detail

#endif  // defined(__x86_64__)
