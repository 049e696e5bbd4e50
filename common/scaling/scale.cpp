#include "scaling/scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scale_kernels.h"

namespace korvel {

using namespace scale_detail;

namespace {

// Keys' cubic with a = −0.5 (Catmull-Rom): it passes through the samples, so a picture scaled
// by an exact factor keeps its pixels' values at their centres and interpolates in between.
double Cubic(double t) {
    constexpr double a = -0.5;
    t = std::fabs(t);
    if (t < 1) {
        return ((a + 2) * t - (a + 3)) * t * t + 1;
    }
    if (t < 2) {
        return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    }
    return 0;
}

double Triangle(double t) {
    return std::max(0.0, 1 - std::fabs(t));
}

// The filter of one axis: for each output index, the first source index of its window (before
// clamping to the picture) and `taps` weights adding up to 1 << kWeightBits.
struct Axis {
    std::int32_t taps = 0;
    std::vector<std::int32_t> first;
    std::vector<std::int16_t> weights;
};

// Output i is centred on source position (i + 0.5) × scale − 0.5. When the axis shrinks, the
// kernel is stretched by the reduction factor, so each output averages over the source pixels
// it covers (a prefilter against aliasing) rather than sampling a few of them.
void BuildAxis(std::int32_t source, std::int32_t destination, bool cubic, Axis& axis) {
    const double scale = static_cast<double>(source) / destination;
    const double stretch = std::max(1.0, scale);
    const double radius = (cubic ? 2.0 : 1.0) * stretch;
    // Whole source indices strictly inside (centre − radius, centre + radius); even, because the
    // kernels take their taps in pairs.
    std::int32_t taps = static_cast<std::int32_t>(std::ceil(2 * radius - 1e-9));
    taps += taps & 1;
    axis.taps = taps;
    axis.first.resize(static_cast<std::size_t>(destination));
    axis.weights.resize(static_cast<std::size_t>(destination) * taps);
    std::vector<double> w(static_cast<std::size_t>(taps));
    for (std::int32_t i = 0; i < destination; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const auto first = static_cast<std::int32_t>(std::floor(centre - radius)) + 1;
        double sum = 0;
        for (std::int32_t k = 0; k < taps; ++k) {
            const double t = (first + k - centre) / stretch;
            w[k] = cubic ? Cubic(t) : Triangle(t);
            sum += w[k];
        }
        // Rounded weights rarely add up exactly; the largest takes the difference, so that a
        // flat picture stays exactly flat.
        std::int16_t* out = &axis.weights[static_cast<std::size_t>(i) * taps];
        std::int32_t total = 0;
        std::int32_t largest = 0;
        for (std::int32_t k = 0; k < taps; ++k) {
            out[k] = static_cast<std::int16_t>(std::lround(w[k] / sum * (1 << kWeightBits)));
            total += out[k];
            largest = out[k] > out[largest] ? k : largest;
        }
        out[largest] = static_cast<std::int16_t>(out[largest] + (1 << kWeightBits) - total);
        axis.first[static_cast<std::size_t>(i)] = first;
    }
}

// Nearest neighbour picks the source pixel whose area holds the output pixel's centre:
// floor((i + 0.5) × scale), in exact integer arithmetic.
std::int32_t NearestIndex(std::int32_t i, std::int32_t source, std::int32_t destination) {
    const std::int64_t index = (2 * std::int64_t{i} + 1) * source / (2 * std::int64_t{destination});
    return static_cast<std::int32_t>(std::min<std::int64_t>(index, source - 1));
}

const Kernels& KernelsOf(ScalePath path) {
#if defined(__x86_64__)
    if (path == ScalePath::kAvx2) {
        return kAvx2Kernels;
    }
    if (path == ScalePath::kSse2) {
        return kSse2Kernels;
    }
#else
    (void)path;
#endif
    return kPortableKernels;
}

}  // namespace

// The tables of the last size pair and quality, and the buffers the passes work in. Rebuilt
// only when the sizes or the quality change, so frame after frame at one size allocates
// nothing.
struct Scaler::Tables {
    std::int32_t source_width = 0, source_height = 0;
    std::int32_t destination_width = 0, destination_height = 0;
    ScaleQuality quality{};

    // Nearest neighbour: the byte offset of each output column's source pixel, and each output
    // row's source row.
    std::vector<std::int32_t> column_offsets;
    std::vector<std::int32_t> row_indices;

    // Bilinear and bicubic.
    Axis horizontal, vertical;
    std::int32_t entry_lo = 0;                // the first pixel any window reaches
    std::int32_t entry_count = 0;             // entries from there to the last window's last pair
    std::int32_t blocks = 0;                  // pairs of outputs; an odd width gets a dummy last
    std::vector<std::int32_t> entry_first;    // horizontal.first relative to entry_lo, per output
    std::vector<std::int32_t> block_weights;  // horizontal weights as the kernels read them
    std::vector<std::int16_t> prepared;       // one prepared source row (as bytes)
    // Ring of horizontally filtered rows, one slot per vertical tap: source row r lives in slot
    // r mod taps. The vertical windows only move down, so each source row is filtered once.
    std::vector<std::int16_t> ring;
    std::vector<std::int32_t> ring_row;
    std::vector<const std::int16_t*> rows;  // the current output row's taps
};

bool IsScalePathSupported(ScalePath path) {
    switch (path) {
        case ScalePath::kPortable:
            return true;
#if defined(__x86_64__)
        case ScalePath::kSse2:
            return true;
        case ScalePath::kAvx2:
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

ScalePath BestScalePath() {
    for (ScalePath path : {ScalePath::kAvx2, ScalePath::kSse2}) {
        if (IsScalePathSupported(path)) {
            return path;
        }
    }
    return ScalePath::kPortable;
}

Scaler::Scaler() : tables_(std::make_unique<Tables>()), path_(BestScalePath()) {}
Scaler::~Scaler() = default;

bool Scaler::SelectPath(ScalePath path) {
    if (!IsScalePathSupported(path)) {
        return false;
    }
    path_ = path;
    return true;
}

bool Scaler::Scale(const ConstPicture& source, const Picture& destination, ScaleQuality quality) {
    const std::int32_t sw = source.width, sh = source.height;
    const std::int32_t dw = destination.width, dh = destination.height;
    if (!source.top_row || !destination.top_row || sw < 1 || sh < 1 || dw < 1 || dh < 1 ||
        std::abs(source.stride) < 3 * std::ptrdiff_t{sw} ||
        std::abs(destination.stride) < 4 * std::ptrdiff_t{dw}) {
        return false;
    }
    auto sourceRow = [&](std::int32_t y) { return source.top_row + y * source.stride; };
    auto destinationRow = [&](std::int32_t y) {
        return destination.top_row + y * destination.stride;
    };

    if (sw == dw && sh == dh) {
        for (std::int32_t y = 0; y < dh; ++y) {
            KernelsOf(path_).copy(sourceRow(y), dw, destinationRow(y));
        }
        return true;
    }

    if (quality != ScaleQuality::kNearest && quality != ScaleQuality::kBilinear) {
        quality = ScaleQuality::kBicubic;
    }
    Tables& t = *tables_;
    if (t.source_width != sw || t.source_height != sh || t.destination_width != dw ||
        t.destination_height != dh || t.quality != quality) {
        t = Tables{};
        t.source_width = sw;
        t.source_height = sh;
        t.destination_width = dw;
        t.destination_height = dh;
        t.quality = quality;
        if (quality == ScaleQuality::kNearest) {
            t.column_offsets.resize(static_cast<std::size_t>(dw));
            for (std::int32_t x = 0; x < dw; ++x) {
                t.column_offsets[static_cast<std::size_t>(x)] = 3 * NearestIndex(x, sw, dw);
            }
            t.row_indices.resize(static_cast<std::size_t>(dh));
            for (std::int32_t y = 0; y < dh; ++y) {
                t.row_indices[static_cast<std::size_t>(y)] = NearestIndex(y, sh, dh);
            }
        } else {
            const bool cubic = quality == ScaleQuality::kBicubic;
            BuildAxis(sw, dw, cubic, t.horizontal);
            BuildAxis(sh, dh, cubic, t.vertical);
            const std::int32_t hTaps = t.horizontal.taps;
            t.entry_lo = t.horizontal.first.front();
            t.entry_count = t.horizontal.first.back() + hTaps - 1 - t.entry_lo;
            t.prepared.resize(PreparedRowBytes(t.entry_count) / sizeof(std::int16_t));
            t.blocks = (dw + 1) / 2;
            t.entry_first.resize(static_cast<std::size_t>(2 * t.blocks));
            t.block_weights.resize(static_cast<std::size_t>(t.blocks) * hTaps / 2 * kBlockValues);
            for (std::int32_t x = 0; x < 2 * t.blocks; ++x) {
                // The dummy output repeats the last window with zero weights.
                const std::int32_t real = std::min(x, dw - 1);
                t.entry_first[x] = t.horizontal.first[real] - t.entry_lo;
                for (std::int32_t j = 0; j < hTaps; j += 2) {
                    const std::int16_t* w = &t.horizontal.weights[std::size_t(real) * hTaps + j];
                    const std::uint32_t pair = x == real
                                                   ? std::uint32_t{std::uint16_t(w[0])} |
                                                         std::uint32_t{std::uint16_t(w[1])} << 16
                                                   : 0;
                    std::int32_t* block =
                        &t.block_weights[(std::size_t(x / 2) * hTaps / 2 + j / 2) * kBlockValues +
                                         (x % 2) * 4];
                    std::fill_n(block, 4, static_cast<std::int32_t>(pair));
                }
            }
            const std::int32_t slots = t.vertical.taps;
            t.ring.resize(static_cast<std::size_t>(slots) * 2 * t.blocks * 4);
            t.ring_row.assign(static_cast<std::size_t>(slots), -1);
            t.rows.resize(static_cast<std::size_t>(slots));
        }
    }

    if (quality == ScaleQuality::kNearest) {
        for (std::int32_t y = 0; y < dh; ++y) {
            std::uint8_t* out = destinationRow(y);
            if (y > 0 && t.row_indices[y] == t.row_indices[y - 1]) {
                std::memcpy(out, destinationRow(y - 1), 4 * static_cast<std::size_t>(dw));
                continue;
            }
            const std::uint8_t* in = sourceRow(t.row_indices[y]);
            for (std::int32_t x = 0; x < dw; ++x) {
                const std::uint8_t* pixel = in + t.column_offsets[x];
                out[4 * x + 0] = pixel[0];
                out[4 * x + 1] = pixel[1];
                out[4 * x + 2] = pixel[2];
                out[4 * x + 3] = 0xFF;
            }
        }
        return true;
    }

    const Kernels& kernels = KernelsOf(path_);
    const std::int32_t taps = t.vertical.taps;
    std::fill(t.ring_row.begin(), t.ring_row.end(), -1);  // a new frame
    for (std::int32_t y = 0; y < dh; ++y) {
        const std::int32_t first = t.vertical.first[y];
        for (std::int32_t k = 0; k < taps; ++k) {
            const std::int32_t r = std::clamp(first + k, 0, sh - 1);
            const std::int32_t slot = r % taps;
            std::int16_t* filtered = &t.ring[static_cast<std::size_t>(slot) * t.blocks * 8];
            if (t.ring_row[slot] != r) {
                auto* prepared = reinterpret_cast<std::uint8_t*>(t.prepared.data());
                kernels.prepare(sourceRow(r), sw, t.entry_lo, t.entry_count, prepared);
                kernels.horizontal(prepared, t.entry_first.data(), t.block_weights.data(),
                                   t.horizontal.taps, t.blocks, filtered);
                t.ring_row[slot] = r;
            }
            t.rows[k] = filtered;
        }
        kernels.vertical(t.rows.data(), &t.vertical.weights[static_cast<std::size_t>(y) * taps],
                         taps, dw, destinationRow(y));
    }
    return true;
}

// The portable row kernels; the vector paths in scale_x86.cpp follow them value for value.
namespace scale_detail {
namespace {

void HorizontalPortable(const std::uint8_t* prepared, const std::int32_t* first,
                        const std::int32_t* weights, std::int32_t taps, std::int32_t blocks,
                        std::int16_t* out) {
    const auto* entries = reinterpret_cast<const std::int16_t*>(prepared);
    for (std::int32_t x = 0; x < 2 * blocks; ++x) {
        std::int32_t sum[4] = {};
        const std::int32_t* w =
            weights + static_cast<std::ptrdiff_t>(x / 2) * taps / 2 * kBlockValues + (x % 2) * 4;
        for (std::int32_t j = 0; j < taps; j += 2, w += kBlockValues) {
            const auto w0 = static_cast<std::int16_t>(*w & 0xFFFF);
            const auto w1 = static_cast<std::int16_t>(static_cast<std::uint32_t>(*w) >> 16);
            const std::int16_t* e = entries + static_cast<std::ptrdiff_t>(first[x] + j) * 8;
            for (int c = 0; c < 4; ++c) {
                sum[c] += e[2 * c] * w0 + e[2 * c + 1] * w1;
            }
        }
        for (int c = 0; c < 4; ++c) {
            const std::int32_t v = (sum[c] + (1 << (kHorizontalShift - 1))) >> kHorizontalShift;
            out[4 * x + c] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
        }
    }
}

void VerticalPortable(const std::int16_t* const* rows, const std::int16_t* weights,
                      std::int32_t taps, std::int32_t width, std::uint8_t* out) {
    for (std::int32_t i = 0; i < 4 * width; ++i) {
        if (i % 4 == 3) {
            out[i] = 0xFF;
            continue;
        }
        std::int32_t sum = 0;
        for (std::int32_t k = 0; k < taps; ++k) {
            sum += rows[k][i] * weights[k];
        }
        out[i] = FinishChannel(sum);
    }
}

}  // namespace

void ExpandRowPortable(const std::uint8_t* row, std::int32_t width, std::int32_t lo,
                       std::int32_t count, std::uint8_t* prepared) {
    auto* entries = reinterpret_cast<std::int16_t*>(prepared);
    for (std::int32_t i = 0; i < count; ++i) {
        ExpandEntry(row, width, lo + i, entries + i * kEntryValues);
    }
}

void CopyRowPortable(const std::uint8_t* in, std::int32_t width, std::uint8_t* out) {
    for (std::int32_t x = 0; x < width; ++x) {
        out[4 * x + 0] = in[3 * x + 0];
        out[4 * x + 1] = in[3 * x + 1];
        out[4 * x + 2] = in[3 * x + 2];
        out[4 * x + 3] = 0xFF;
    }
}

const Kernels kPortableKernels = {ExpandRowPortable, HorizontalPortable, VerticalPortable,
                                  CopyRowPortable};

}  // namespace scale_detail
}  // namespace korvel
