// x86-64 vector kernels of the frame conversion: SSE2 (every x86-64 processor), SSSE3 (nearly
// every one, including those without AVX2), AVX2 and AVX-512 (BW + VBMI). Each kernel is compiled
// for its instruction set through a target attribute on its own functions only, so nothing here
// leaks wider instructions into code that runs on a processor without them; the dispatcher in
// convert.cpp picks one at run time.
//
// All three compute the per-pair offsets described in convert_kernels.h in 16-bit lanes: a
// register of frame bytes read as 16-bit words holds Y in each low byte and U, V alternately in
// the high bytes, so one pass yields the luma of every pixel and the chroma of every pair.
#include "convert_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

namespace korvel::convert_detail {
namespace {

#define KORVEL_SSSE3 __attribute__((target("ssse3")))
#define KORVEL_AVX2 __attribute__((target("avx2")))
#define KORVEL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Two signed 16-bit constants for the low and high word of every 32-bit lane.
constexpr int32_t WordPair(int32_t low, int32_t high) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}
constexpr int32_t kBlueRedFractions = WordPair(kBlueFraction, kRedFraction);
constexpr int32_t kGreenFractions = WordPair(kGreenU, kGreenV);

// Byte shuffles that copy the low (or high) word of each 32-bit lane into both of its words,
// handing a pair's offset to both of its pixels; repeated for every 128-bit lane.
template <size_t N>
struct alignas(64) ByteTable {
    uint8_t bytes[N];
};
template <size_t N>
constexpr ByteTable<N> DuplicateWords(int word) {
    ByteTable<N> t{};
    for (size_t i = 0; i < N; ++i) {
        t.bytes[i] = static_cast<uint8_t>((i & ~size_t{3}) % 16 + 2 * word + (i & 1));
    }
    return t;
}
constexpr auto kDupLow32 = DuplicateWords<32>(0);
constexpr auto kDupHigh32 = DuplicateWords<32>(1);
constexpr auto kDupLow64 = DuplicateWords<64>(0);
constexpr auto kDupHigh64 = DuplicateWords<64>(1);

// --- SSE2: 16 pixels per step --------------------------------------------------------------

// Blue, green and red of 8 pixels in 16-bit lanes, not yet clamped.
struct Channels128 {
    __m128i b, g, r;
};

inline Channels128 ChannelsSse2(__m128i x) {
    const __m128i y = _mm_and_si128(x, _mm_set1_epi16(0x00FF));
    const __m128i c = _mm_sub_epi16(_mm_srli_epi16(x, 8), _mm_set1_epi16(kChromaCentre));
    // Words alternate U, V: one multiply gives the blue fraction on U and the red one on V; the
    // whole part is 2 × cu for blue and cv for red.
    const __m128i m = _mm_mulhi_epi16(c, _mm_set1_epi32(kBlueRedFractions));
    const __m128i blueRed =
        _mm_add_epi16(_mm_add_epi16(c, m), _mm_and_si128(c, _mm_set1_epi32(0x0000FFFF)));
    const __m128i green =
        _mm_sub_epi32(_mm_srai_epi32(_mm_madd_epi16(c, _mm_set1_epi32(kGreenFractions)), 16),
                      _mm_srai_epi32(c, 16));
    const __m128i blue = _mm_shufflehi_epi16(_mm_shufflelo_epi16(blueRed, 0xA0), 0xA0);
    const __m128i red = _mm_shufflehi_epi16(_mm_shufflelo_epi16(blueRed, 0xF5), 0xF5);
    const __m128i greenBoth = _mm_shufflehi_epi16(_mm_shufflelo_epi16(green, 0xA0), 0xA0);
    return {_mm_add_epi16(y, blue), _mm_add_epi16(y, greenBoth), _mm_add_epi16(y, red)};
}

// Four pixels B G R 0 (one per 32-bit lane) to their 12 bytes at the bottom, zeros above.
inline __m128i PackPixelsSse2(__m128i q) {
    const __m128i halves =
        _mm_or_si128(_mm_and_si128(q, _mm_set1_epi64x(0xFFFFFF)),
                     _mm_and_si128(_mm_srli_epi64(q, 8), _mm_set1_epi64x(0xFFFFFF000000)));
    return _mm_or_si128(
        _mm_move_epi64(halves),
        _mm_and_si128(_mm_srli_si128(halves, 2),
                      _mm_set_epi64x(-1, static_cast<int64_t>(0xFFFF000000000000))));
}

inline void StoreSse2(const Channels128& lo, const Channels128& hi, uint8_t* d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_packus_epi16(lo.b, hi.b);  // saturation is the clamp to 0..255
    const __m128i g = _mm_packus_epi16(lo.g, hi.g);
    const __m128i r = _mm_packus_epi16(lo.r, hi.r);
    const __m128i bgLo = _mm_unpacklo_epi8(b, g);
    const __m128i bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i rLo = _mm_unpacklo_epi8(r, zero);
    const __m128i rHi = _mm_unpackhi_epi8(r, zero);
    const __m128i p0 = PackPixelsSse2(_mm_unpacklo_epi16(bgLo, rLo));
    const __m128i p1 = PackPixelsSse2(_mm_unpackhi_epi16(bgLo, rLo));
    const __m128i p2 = PackPixelsSse2(_mm_unpacklo_epi16(bgHi, rHi));
    const __m128i p3 = PackPixelsSse2(_mm_unpackhi_epi16(bgHi, rHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                     _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                     _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
}

// --- Byte shuffles of SSSE3 and AVX2 ---------------------------------------------------------

// Shuffles that build 48 bytes B G R … of 16 pixels inside one 128-bit lane from three
// sources: B G interleaved for pixels 0-7 (source 0) and 8-15 (source 1), and R (source 2).
// Entry [output][source]; 0x80 leaves a byte zero for the OR of the sources.
struct LaneShuffles {
    ByteTable<32> mask[3][3];
};
constexpr LaneShuffles MakeLaneShuffles() {
    LaneShuffles t{};
    for (int out = 0; out < 3; ++out) {
        for (int i = 0; i < 32; ++i) {
            const int o = 16 * out + i % 16;
            const int pixel = o / 3;
            const int channel = o % 3;
            const int source = channel == 2 ? 2 : pixel / 8;
            const int index = channel == 2 ? pixel : 2 * (pixel % 8) + channel;
            for (int s = 0; s < 3; ++s) {
                t.mask[out][s].bytes[i] = static_cast<uint8_t>(s == source ? index : 0x80);
            }
        }
    }
    return t;
}
constexpr LaneShuffles kLaneShuffles = MakeLaneShuffles();

// --- SSSE3: 16 pixels per step, the SSE2 arithmetic with the byte shuffles above -----------

KORVEL_SSSE3 inline __m128i Shuffle(__m128i v, int out, int source) {
    return _mm_shuffle_epi8(
        v, _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneShuffles.mask[out][source].bytes)));
}

KORVEL_SSSE3 inline void StoreSsse3(const Channels128& lo, const Channels128& hi, uint8_t* d) {
    const __m128i b = _mm_packus_epi16(lo.b, hi.b);
    const __m128i g = _mm_packus_epi16(lo.g, hi.g);
    const __m128i r = _mm_packus_epi16(lo.r, hi.r);
    const __m128i bgLo = _mm_unpacklo_epi8(b, g);
    const __m128i bgHi = _mm_unpackhi_epi8(b, g);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_or_si128(Shuffle(bgLo, 0, 0), Shuffle(r, 0, 2)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(d + 16),
        _mm_or_si128(_mm_or_si128(Shuffle(bgLo, 1, 0), Shuffle(bgHi, 1, 1)), Shuffle(r, 1, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                     _mm_or_si128(Shuffle(bgHi, 2, 1), Shuffle(r, 2, 2)));
}

// --- AVX2: 32 pixels per step ---------------------------------------------------------------

struct Channels256 {
    __m256i b, g, r;
};

KORVEL_AVX2 inline __m256i Load256(const ByteTable<32>& t) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.bytes));
}

KORVEL_AVX2 inline Channels256 ChannelsAvx2(__m256i x) {
    const __m256i y = _mm256_and_si256(x, _mm256_set1_epi16(0x00FF));
    const __m256i c = _mm256_sub_epi16(_mm256_srli_epi16(x, 8), _mm256_set1_epi16(kChromaCentre));
    const __m256i m = _mm256_mulhi_epi16(c, _mm256_set1_epi32(kBlueRedFractions));
    const __m256i blueRed = _mm256_add_epi16(_mm256_add_epi16(c, m),
                                             _mm256_and_si256(c, _mm256_set1_epi32(0x0000FFFF)));
    const __m256i green = _mm256_sub_epi32(
        _mm256_srai_epi32(_mm256_madd_epi16(c, _mm256_set1_epi32(kGreenFractions)), 16),
        _mm256_srai_epi32(c, 16));
    const __m256i dupLow = Load256(kDupLow32);
    return {_mm256_add_epi16(y, _mm256_shuffle_epi8(blueRed, dupLow)),
            _mm256_add_epi16(y, _mm256_shuffle_epi8(green, dupLow)),
            _mm256_add_epi16(y, _mm256_shuffle_epi8(blueRed, Load256(kDupHigh32)))};
}

KORVEL_AVX2 inline __m256i Shuffle(__m256i v, int out, int source) {
    return _mm256_shuffle_epi8(v, Load256(kLaneShuffles.mask[out][source]));
}

// lo and hi hold pixels 0-7 and 8-15 in their low lanes and 16-23 and 24-31 in their high ones.
KORVEL_AVX2 inline void StoreAvx2(const Channels256& lo, const Channels256& hi, uint8_t* d) {
    const __m256i b = _mm256_packus_epi16(lo.b, hi.b);
    const __m256i g = _mm256_packus_epi16(lo.g, hi.g);
    const __m256i r = _mm256_packus_epi16(lo.r, hi.r);
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g);
    const __m256i bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i o0 = _mm256_or_si256(Shuffle(bgLo, 0, 0), Shuffle(r, 0, 2));
    const __m256i o1 = _mm256_or_si256(_mm256_or_si256(Shuffle(bgLo, 1, 0), Shuffle(bgHi, 1, 1)),
                                       Shuffle(r, 1, 2));
    const __m256i o2 = _mm256_or_si256(Shuffle(bgHi, 2, 1), Shuffle(r, 2, 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(o0, o1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32),
                        _mm256_permute2x128_si256(o2, o0, 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64),
                        _mm256_permute2x128_si256(o1, o2, 0x31));
}

KORVEL_AVX2 inline __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// --- AVX-512 VBMI: 64 pixels per step -------------------------------------------------------

// After packing, byte 16 × lane + 8 × half + k of a channel register holds pixel
// 32 × half + 8 × lane + k. Output byte o of the 192 is channel o % 3 of pixel o / 3; one
// two-source byte permute picks blue and green, a masked one from red fills in the rest.
struct PixelPermutes {
    ByteTable<64> index[3];
    uint64_t red_mask[3];
};
constexpr PixelPermutes MakePixelPermutes() {
    PixelPermutes t{};
    for (int out = 0; out < 3; ++out) {
        for (int i = 0; i < 64; ++i) {
            const int o = 64 * out + i;
            const int pixel = o / 3;
            const int channel = o % 3;
            const int position = 16 * (pixel % 32 / 8) + 8 * (pixel / 32) + pixel % 8;
            t.index[out].bytes[i] = static_cast<uint8_t>(position + (channel == 1 ? 64 : 0));
            if (channel == 2) {
                t.red_mask[out] |= uint64_t{1} << i;
            }
        }
    }
    return t;
}
constexpr PixelPermutes kPixelPermutes = MakePixelPermutes();

struct Channels512 {
    __m512i b, g, r;
};

KORVEL_AVX512 inline __m512i Load512(const ByteTable<64>& t) {
    return _mm512_load_si512(t.bytes);
}

// Arithmetic shift of each 32-bit lane. The zero-masked form, because GCC 12's plain
// _mm512_srai_epi32 trips its own maybe-uninitialized warning; the instruction is the same.
KORVEL_AVX512 inline __m512i ShiftRight16(__m512i v) {
    return _mm512_maskz_srai_epi32(static_cast<__mmask16>(0xFFFF), v, 16);
}

KORVEL_AVX512 inline Channels512 ChannelsAvx512(__m512i x) {
    const __m512i y = _mm512_and_si512(x, _mm512_set1_epi16(0x00FF));
    const __m512i c = _mm512_sub_epi16(_mm512_srli_epi16(x, 8), _mm512_set1_epi16(kChromaCentre));
    const __m512i m = _mm512_mulhi_epi16(c, _mm512_set1_epi32(kBlueRedFractions));
    const __m512i blueRed = _mm512_add_epi16(_mm512_add_epi16(c, m),
                                             _mm512_and_si512(c, _mm512_set1_epi32(0x0000FFFF)));
    const __m512i green = _mm512_sub_epi32(
        ShiftRight16(_mm512_madd_epi16(c, _mm512_set1_epi32(kGreenFractions))), ShiftRight16(c));
    const __m512i dupLow = Load512(kDupLow64);
    return {_mm512_add_epi16(y, _mm512_shuffle_epi8(blueRed, dupLow)),
            _mm512_add_epi16(y, _mm512_shuffle_epi8(green, dupLow)),
            _mm512_add_epi16(y, _mm512_shuffle_epi8(blueRed, Load512(kDupHigh64)))};
}

KORVEL_AVX512 inline void StoreAvx512(const Channels512& lo, const Channels512& hi, uint8_t* d) {
    const __m512i b = _mm512_packus_epi16(lo.b, hi.b);
    const __m512i g = _mm512_packus_epi16(lo.g, hi.g);
    const __m512i r = _mm512_packus_epi16(lo.r, hi.r);
    for (int out = 0; out < 3; ++out) {
        const __m512i index = Load512(kPixelPermutes.index[out]);
        const __m512i blueGreen = _mm512_permutex2var_epi8(b, index, g);
        _mm512_storeu_si512(d + 64 * out, _mm512_mask_permutexvar_epi8(
                                              blueGreen, kPixelPermutes.red_mask[out], index, r));
    }
}

}  // namespace

void ConvertRowSse2(const uint8_t* source, uint8_t* destination, int32_t pairs) {
    int32_t k = 0;
    for (; k + 8 <= pairs; k += 8) {
        const uint8_t* s = source + 4 * static_cast<ptrdiff_t>(k);
        StoreSse2(ChannelsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                  ChannelsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16))),
                  destination + 6 * static_cast<ptrdiff_t>(k));
    }
    ConvertRowPortable(source + 4 * static_cast<ptrdiff_t>(k),
                       destination + 6 * static_cast<ptrdiff_t>(k), pairs - k);
}

KORVEL_SSSE3 void ConvertRowSsse3(const uint8_t* source, uint8_t* destination, int32_t pairs) {
    int32_t k = 0;
    for (; k + 8 <= pairs; k += 8) {
        const uint8_t* s = source + 4 * static_cast<ptrdiff_t>(k);
        StoreSsse3(ChannelsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                   ChannelsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16))),
                   destination + 6 * static_cast<ptrdiff_t>(k));
    }
    ConvertRowPortable(source + 4 * static_cast<ptrdiff_t>(k),
                       destination + 6 * static_cast<ptrdiff_t>(k), pairs - k);
}

KORVEL_AVX2 void ConvertRowAvx2(const uint8_t* source, uint8_t* destination, int32_t pairs) {
    int32_t k = 0;
    for (; k + 16 <= pairs; k += 16) {
        const uint8_t* s = source + 4 * static_cast<ptrdiff_t>(k);
        StoreAvx2(ChannelsAvx2(LoadLanes(s, s + 32)), ChannelsAvx2(LoadLanes(s + 16, s + 48)),
                  destination + 6 * static_cast<ptrdiff_t>(k));
    }
    ConvertRowSsse3(source + 4 * static_cast<ptrdiff_t>(k),
                    destination + 6 * static_cast<ptrdiff_t>(k), pairs - k);
}

KORVEL_AVX512 void ConvertRowAvx512(const uint8_t* source, uint8_t* destination, int32_t pairs) {
    int32_t k = 0;
    for (; k + 32 <= pairs; k += 32) {
        const uint8_t* s = source + 4 * static_cast<ptrdiff_t>(k);
        StoreAvx512(ChannelsAvx512(_mm512_loadu_si512(s)),
                    ChannelsAvx512(_mm512_loadu_si512(s + 64)),
                    destination + 6 * static_cast<ptrdiff_t>(k));
    }
    ConvertRowAvx2(source + 4 * static_cast<ptrdiff_t>(k),
                   destination + 6 * static_cast<ptrdiff_t>(k), pairs - k);
}

}  // namespace korvel::convert_detail

#endif  // __x86_64__
