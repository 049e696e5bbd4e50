/*
 * Converts YUV 4:2:2 frames, four bytes for each two pixels in the order Y, U, Y, V, into 24-bit
 * BGR with the rows bottom-up and padded to four bytes. A path names one row kernel; ConvertFrame
 * fills the shared tables if needed and runs that kernel row by row. The public conversion uses
 * the path held in the module's state, picked from the CPU's features on first use unless
 * SelectConversionPath has set one. ConvertYuv422ToBgr24Using takes its path from the caller and
 * leaves that choice alone.
 */
#include "conversion/convert.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "convert_kernels.h"

namespace korvel {

using namespace convert_detail;

namespace {

// The module's state: the tables, the once-flag that guards their filling, and the path the
// public conversion uses (-1 until chosen). Written before any conversion reads them; the
// once-flag orders the table writes before every reader.
struct ConversionState {
    ConversionTables tables{};
    std::once_flag built;
    std::atomic<int> path{-1};
};
ConversionState state;

// Entry i becomes step * (i - kChromaCentre), reached by adding one step per entry instead of
// multiplying. The entry at the centre is therefore 0, and a pair with both chroma bytes there
// keeps its luma in all three channels. Run it through BuildConversionTables only, so that no
// reader meets a half-filled table.
void FillConversionTables() {
    ConversionTables& t = state.tables;
    int32_t vr = kVrStep * (0 - kChromaCentre);
    int32_t vg = kVgStep * (0 - kChromaCentre);
    int32_t ug = kUgStep * (0 - kChromaCentre);
    int32_t ub = kUbStep * (0 - kChromaCentre);
    for (int i = 0; i < 256; ++i) {
        t.VR[i] = vr;
        t.VG[i] = vg;
        t.UG[i] = ug;
        t.UB[i] = ub;
        vr += kVrStep;
        vg += kVgStep;
        ug += kUgStep;
        ub += kUbStep;
    }
}

// Clamping to [0, 256.0) before dropping the fraction gives the same byte as the three-way rule
// (0 below zero, 255 at or above 256.0, truncation between) but compiles to min/max rather than
// branches, so a noisy picture costs no more than a smooth one.
inline uint8_t FixedToByte(int32_t v) {
    // The upper bound is one unit below 256.0, so 256.0 itself becomes 255.99… and then 255, while
    // a negative value becomes 0.
    return static_cast<uint8_t>(std::clamp(v, 0, 256 * kOne - 1) >> 16);
}

// Y + offset lies within −227..479 (the offsets stay within −227..224): one load clamps it.
constexpr std::array<uint8_t, 768> MakeClampTable() {
    std::array<uint8_t, 768> table{};
    for (int i = 0; i < 768; ++i) {
        // Entry i stands for the value i - 256: entries up to 256 hold 0, entry 300 holds 44, and
        // entries from 511 on hold 255.
        table[i] = static_cast<uint8_t>(std::clamp(i - 256, 0, 255));
    }
    return table;
}
constexpr std::array<uint8_t, 768> kClamp = MakeClampTable();
inline uint8_t ClampToByte(int32_t v) {
    // There is no bounds check: v must lie within -256..511. The extremes -227 and 479 read
    // entries 29 and 735. Larger chroma steps would need a larger table.
    return kClamp[v + 256];
}

// The row kernel of each path, indexed by ConversionPath; the vector paths exist on x86-64 only.
constexpr RowKernel kKernels[kConversionPathCount] = {
    ConvertRowReference, ConvertRowPortable,
#if defined(__x86_64__)
    ConvertRowSse2,      ConvertRowSsse3,    ConvertRowAvx2, ConvertRowAvx512,
#else
    nullptr,
    nullptr,
    nullptr,
    nullptr,
#endif
};

void ConvertFrame(RowKernel kernel, int32_t height, int32_t width, const uint8_t* source,
                  uint8_t* destination) {
    // A width of 1 holds no complete pixel pair, so nothing is written for it.
    if (height < 1 || width < 2) {
        return;
    }
    GetConversionTables();  // the scalar kernels read them
    // With an odd width the last pixel is left out, though both strides still count it. Width 5
    // gives 2 pairs, a source stride of 10 and a destination stride of 16, of which the scalar
    // kernels write 12 bytes.
    const int32_t pairs = width / 2;
    const ptrdiff_t sourceStride = 2 * static_cast<ptrdiff_t>(width);
    const ptrdiff_t destinationStride = static_cast<ptrdiff_t>(Bgr24RowStride(width));
    for (int32_t r = 0; r < height; ++r) {
        // Source row 0 lands in the last destination row. The strides are ptrdiff_t so that the
        // row offsets are not computed in 32 bits.
        kernel(source + r * sourceStride, destination + (height - 1 - r) * destinationStride,
               pairs);
    }
}

}  // namespace

namespace convert_detail {

// Sums luma and chroma offsets in fixed point and drops the fraction once, at the end. It reads
// the state's tables directly, so they must be filled before the call, which ConvertFrame sees to.
void ConvertRowReference(const uint8_t* source, uint8_t* destination, int32_t pairs) {
    const ConversionTables& t = state.tables;
    for (int32_t k = 0; k < pairs; ++k) {
        const uint8_t* s = source + 4 * k;
        // Built by shifts so that the result does not depend on the machine's byte order.
        const uint32_t group = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                               static_cast<uint32_t>(s[2]) << 16 |
                               static_cast<uint32_t>(s[3]) << 24;
        const uint32_t u = (group >> 8) & 0xFF;
        const uint32_t v = group >> 24;
        uint8_t* d = destination + 6 * k;
        auto writePixel = [&](uint32_t luma, uint8_t* bgr) {
            const int32_t y = static_cast<int32_t>(luma) * kOne;
            const int32_t red = y + t.VR[v];
            const int32_t green = y - t.UG[u] - t.VG[v];
            const int32_t blue = y + t.UB[u];
            bgr[0] = FixedToByte(blue);
            bgr[1] = FixedToByte(green);
            bgr[2] = FixedToByte(red);
        };
        writePixel(group & 0xFF, d);
        writePixel((group >> 16) & 0xFF, d + 3);
    }
}

// Gives the same bytes as the reference with the offsets worked out once per pair. Luma is a whole
// number, so flooring the offset first changes nothing: 10 - 0.5 floors to 9, and so does 10 +
// floor(-0.5).
void ConvertRowPortable(const uint8_t* source, uint8_t* destination, int32_t pairs) {
    const ConversionTables& t = state.tables;
    for (int32_t k = 0; k < pairs; ++k) {
        const uint8_t* s = source + 4 * k;
        const int32_t y0 = s[0], u = s[1], y1 = s[2], v = s[3];
        // Offsets per pair as derived in convert_kernels.h; >> of a negative value is floor.
        const int32_t red = t.VR[v] >> 16;
        // Both parts are added before the shift. Floored separately, -0.5 and -0.5 would give -2
        // instead of -1.
        const int32_t green = (-t.UG[u] - t.VG[v]) >> 16;
        const int32_t blue = t.UB[u] >> 16;
        const uint8_t bgr[6] = {ClampToByte(y0 + blue),  ClampToByte(y0 + green),
                                ClampToByte(y0 + red),   ClampToByte(y1 + blue),
                                ClampToByte(y1 + green), ClampToByte(y1 + red)};
        std::memcpy(destination + 6 * k, bgr, sizeof bgr);
    }
}

}  // namespace convert_detail

void BuildConversionTables() {
    // The first caller fills the tables, callers arriving meanwhile wait for it, and later ones
    // return at once.
    std::call_once(state.built, FillConversionTables);
}

const ConversionTables& GetConversionTables() {
    BuildConversionTables();
    return state.tables;
}

int64_t Bgr24RowStride(int32_t width) {
    if (width < 1) {
        return 0;
    }
    // Rounds the row up to a multiple of four: width 4 stays at 12 bytes, width 5 goes from 15 to
    // 16. The product is 64-bit, so a large width does not overflow.
    return (3 * static_cast<int64_t>(width) + 3) / 4 * 4;
}

// A true answer also means the path has a kernel in kKernels; off x86-64 the vector entries are
// null and this returns false for them.
bool IsConversionPathSupported(ConversionPath path) {
    switch (path) {
        case ConversionPath::kReference:
        case ConversionPath::kPortable:
            return true;
#if defined(__x86_64__)
        case ConversionPath::kSse2:
            // SSE2 belongs to every x86-64 processor, so there is nothing to ask.
            return true;
        case ConversionPath::kSsse3:
            return __builtin_cpu_supports("ssse3");
        case ConversionPath::kAvx2:
            return __builtin_cpu_supports("avx2");
        case ConversionPath::kAvx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
#endif
        default:
            return false;
    }
}

ConversionPath BestConversionPath() {
    // Searches from the highest enumerator down, so the enum must list the preferred paths last.
    // The reference path is never picked.
    for (int p = kConversionPathCount - 1; p > static_cast<int>(ConversionPath::kPortable); --p) {
        if (IsConversionPathSupported(static_cast<ConversionPath>(p))) {
            return static_cast<ConversionPath>(p);
        }
    }
    return ConversionPath::kPortable;
}

ConversionPath BaselineConversionPath() {
#if defined(__x86_64__)
    return ConversionPath::kSse2;
#else
    return ConversionPath::kPortable;
#endif
}

ConversionPath GetConversionPath() {
    int path = state.path.load(std::memory_order_relaxed);
    if (path < 0) {
        // Two threads arriving here first both store the same value.
        path = static_cast<int>(BestConversionPath());
        int unset = -1;
        // Stores only over -1, so a path that SelectConversionPath set in the meantime survives,
        // and the reload returns it. Relaxed order is enough because only this number is shared;
        // the once-flag orders the tables.
        state.path.compare_exchange_strong(unset, path, std::memory_order_relaxed);
        path = state.path.load(std::memory_order_relaxed);
    }
    return static_cast<ConversionPath>(path);
}

// Returns 1 and keeps the current path when the CPU lacks the requested one. A frame already being
// converted finishes with the kernel it started with.
int SelectConversionPath(ConversionPath path) {
    if (!IsConversionPathSupported(path)) {
        return 1;
    }
    state.path.store(static_cast<int>(path), std::memory_order_relaxed);
    return 0;
}

const char* ConversionPathName(ConversionPath path) {
    // The order must follow ConversionPath, as in kKernels.
    static constexpr const char* kNames[kConversionPathCount] = {"reference", "portable", "sse2",
                                                                 "ssse3",     "avx2",     "avx512"};
    const int p = static_cast<int>(path);
    return p >= 0 && p < kConversionPathCount ? kNames[p] : nullptr;
}

void ConvertYuv422ToBgr24(int32_t height, int32_t width, const uint8_t* source,
                          uint8_t* destination) {
    ConvertFrame(kKernels[static_cast<int>(GetConversionPath())], height, width, source,
                 destination);
}

int ConvertYuv422ToBgr24Using(ConversionPath path, int32_t height, int32_t width,
                              const uint8_t* source, uint8_t* destination) {
    // Checked before the kernel table is indexed, since an unsupported path may have a null entry
    // there; the destination is then left untouched.
    if (!IsConversionPathSupported(path)) {
        return 1;
    }
    ConvertFrame(kKernels[static_cast<int>(path)], height, width, source, destination);
    return 0;
}

}  // namespace korvel
