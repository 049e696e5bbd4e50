#include "scaling/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Counts every allocation of the process, for the test that scaling at one size allocates
// nothing after the first frame.
namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// GCC pairs the inlined malloc and free above and below and calls them mismatched; they are
// the replacement pair, so they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace korvel {

void PrintTo(ScaleQuality quality, std::ostream* os) {
    *os << static_cast<int>(quality);
}

namespace {

constexpr ScaleQuality kQualities[] = {ScaleQuality::kNearest, ScaleQuality::kBilinear,
                                       ScaleQuality::kBicubic};
constexpr ScaleQuality kFiltered[] = {ScaleQuality::kBilinear, ScaleQuality::kBicubic};
constexpr ScalePath kPaths[] = {ScalePath::kPortable, ScalePath::kSse2, ScalePath::kAvx2};

// A top-down BGR24 picture whose rows carry a few bytes of padding, as bitmaps do.
struct Bgr {
    int32_t width, height;
    std::ptrdiff_t stride;
    std::vector<uint8_t> bytes;
    Bgr(int32_t w, int32_t h) : width(w), height(h), stride(3 * w + 5), bytes(stride * h, 0) {}
    uint8_t* At(int32_t x, int32_t y) { return &bytes[y * stride + 3 * x]; }
    void Set(int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
        At(x, y)[0] = b;
        At(x, y)[1] = g;
        At(x, y)[2] = r;
    }
    ConstPicture View() const { return {bytes.data(), width, height, stride}; }
};

Bgr Random(int32_t w, int32_t h, unsigned seed) {
    Bgr p(w, h);
    std::mt19937 rng(seed);
    for (auto& b : p.bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return p;
}

constexpr uint8_t kSentinel = 0xA5;
constexpr std::ptrdiff_t kPadding = 12;

// A BGRX destination with padding at the end of each row, prefilled with a sentinel.
struct Bgrx {
    int32_t width, height;
    std::ptrdiff_t stride;
    std::vector<uint8_t> bytes;
    Bgrx(int32_t w, int32_t h)
        : width(w), height(h), stride(4 * w + kPadding), bytes(stride * h, kSentinel) {}
    const uint8_t* At(int32_t x, int32_t y) const { return &bytes[y * stride + 4 * x]; }
    int Channel(int32_t x, int32_t y, int c) const { return At(x, y)[c]; }
    Picture View() { return {bytes.data(), width, height, stride}; }
};

// Scales and checks what must hold for every result: the fourth byte of each pixel is 0xFF and
// the row padding is untouched.
Bgrx ScaleChecked(const ConstPicture& source, int32_t width, int32_t height, ScaleQuality quality,
                  ScalePath path = BestScalePath()) {
    Bgrx out(width, height);
    Scaler scaler;
    EXPECT_TRUE(scaler.SelectPath(path));
    EXPECT_TRUE(scaler.Scale(source, out.View(), quality));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            EXPECT_EQ(out.Channel(x, y, 3), 0xFF) << x << "," << y;
        }
        for (std::ptrdiff_t i = 4 * width; i < out.stride; ++i) {
            EXPECT_EQ(out.bytes[y * out.stride + i], kSentinel) << "padding of row " << y;
        }
    }
    return out;
}

TEST(Scale, SameSizeIsAnExactCopy) {
    const Bgr source = Random(37, 23, 1);
    for (ScaleQuality quality : kQualities) {
        const Bgrx out = ScaleChecked(source.View(), 37, 23, quality);
        for (int32_t y = 0; y < 23; ++y) {
            for (int32_t x = 0; x < 37; ++x) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(out.Channel(x, y, c), source.bytes[y * source.stride + 3 * x + c]);
                }
            }
        }
    }
}

TEST(Scale, NearestTakesThePixelUnderEachCentre) {
    // Pixel (x, y) of the source holds B = x, G = y; the output's B and G name the pixel taken.
    struct Case {
        int32_t from, to;
        std::vector<int> picked;
    };
    const Case cases[] = {{4, 2, {1, 3}},
                          {4, 6, {0, 1, 1, 2, 3, 3}},
                          {3, 1, {1}},
                          {2, 5, {0, 0, 1, 1, 1}},
                          {5, 5, {0, 1, 2, 3, 4}}};
    for (const Case& across : cases) {
        for (const Case& down : cases) {
            Bgr source(across.from, down.from);
            for (int32_t y = 0; y < down.from; ++y) {
                for (int32_t x = 0; x < across.from; ++x) {
                    source.Set(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200);
                }
            }
            const Bgrx out =
                ScaleChecked(source.View(), across.to, down.to, ScaleQuality::kNearest);
            for (int32_t y = 0; y < down.to; ++y) {
                for (int32_t x = 0; x < across.to; ++x) {
                    ASSERT_EQ(out.Channel(x, y, 0), across.picked[x])
                        << across.from << "→" << across.to << " x " << x;
                    ASSERT_EQ(out.Channel(x, y, 1), down.picked[y])
                        << down.from << "→" << down.to << " y " << y;
                    ASSERT_EQ(out.Channel(x, y, 2), 200);
                }
            }
        }
    }
}

struct Size {
    int32_t width, height;
};
// Up, down, by exact factors and by odd ones, one axis only, and the same size.
constexpr Size kFrom = {24, 18};
constexpr Size kTo[] = {{48, 36}, {72, 54}, {12, 9}, {8, 6},  {17, 13},
                        {31, 7},  {24, 40}, {1, 1},  {24, 18}};

// Exactly: the weights of every output add up to one in fixed point.
TEST(Scale, FlatPictureStaysFlat) {
    Bgr source(kFrom.width, kFrom.height);
    for (int32_t y = 0; y < kFrom.height; ++y) {
        for (int32_t x = 0; x < kFrom.width; ++x) {
            source.Set(x, y, 13, 128, 250);
        }
    }
    for (ScaleQuality quality : kFiltered) {
        for (Size to : kTo) {
            const Bgrx out = ScaleChecked(source.View(), to.width, to.height, quality);
            for (int32_t y = 0; y < to.height; ++y) {
                for (int32_t x = 0; x < to.width; ++x) {
                    EXPECT_EQ(out.Channel(x, y, 0), 13);
                    EXPECT_EQ(out.Channel(x, y, 1), 128);
                    EXPECT_EQ(out.Channel(x, y, 2), 250);
                }
            }
        }
    }
}

TEST(Scale, RampStaysMonotonic) {
    Bgr source(kFrom.width, kFrom.height);
    for (int32_t y = 0; y < kFrom.height; ++y) {
        for (int32_t x = 0; x < kFrom.width; ++x) {
            source.Set(x, y, static_cast<uint8_t>(10 * x), 0, static_cast<uint8_t>(240 - 10 * x));
        }
    }
    for (ScaleQuality quality : kQualities) {
        for (Size to : kTo) {
            const Bgrx out = ScaleChecked(source.View(), to.width, to.height, quality);
            for (int32_t y = 0; y < to.height; ++y) {
                for (int32_t x = 1; x < to.width; ++x) {
                    EXPECT_GE(out.Channel(x, y, 0), out.Channel(x - 1, y, 0)) << x << "," << y;
                    EXPECT_LE(out.Channel(x, y, 2), out.Channel(x - 1, y, 2)) << x << "," << y;
                }
            }
        }
    }
}

// Enlarging by a whole factor must still interpolate: within the span of one source pixel the
// output follows the gradient, across and down, instead of repeating the pixel.
TEST(Scale, BicubicEnlargesByWholeFactorsSmoothly) {
    Bgr source(12, 12);
    for (int32_t y = 0; y < 12; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
            source.Set(x, y, static_cast<uint8_t>(20 * x), static_cast<uint8_t>(20 * y), 0);
        }
    }
    for (int32_t factor : {2, 3}) {
        const Bgrx out =
            ScaleChecked(source.View(), 12 * factor, 12 * factor, ScaleQuality::kBicubic);
        for (int32_t s = 1; s < 11; ++s) {  // away from the clamped edges
            for (int32_t k = 1; k < factor; ++k) {
                const int32_t at = s * factor + k;
                EXPECT_GT(out.Channel(at, 5, 0), out.Channel(at - 1, 5, 0)) << factor << "x " << at;
                EXPECT_GT(out.Channel(5, at, 1), out.Channel(5, at - 1, 1)) << factor << "x " << at;
            }
        }
    }
}

// A one-pixel checkerboard reduced by three has no detail the output could show: a filter that
// averages over each output pixel's area gives grey, a sampler would give black and white.
TEST(Scale, ReducingAFineCheckerboardGivesGrey) {
    Bgr source(96, 60);
    for (int32_t y = 0; y < 60; ++y) {
        for (int32_t x = 0; x < 96; ++x) {
            const uint8_t v = (x + y) % 2 ? 255 : 0;
            source.Set(x, y, v, v, v);
        }
    }
    for (ScaleQuality quality : kFiltered) {
        const Bgrx out = ScaleChecked(source.View(), 32, 20, quality);
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 32; ++x) {
                EXPECT_NEAR(out.Channel(x, y, 1), 128, 8) << x << "," << y;
            }
        }
    }
}

// The viewer's bitmaps are bottom-up: the top row is the last in memory, the stride negative.
TEST(Scale, BottomUpSourceGivesTheSameAsTopDown) {
    const Bgr topDown = Random(29, 19, 2);
    Bgr bottomUp(29, 19);
    for (int32_t y = 0; y < 19; ++y) {
        std::copy_n(&topDown.bytes[y * topDown.stride], topDown.stride,
                    &bottomUp.bytes[(18 - y) * bottomUp.stride]);
    }
    const ConstPicture flipped{&bottomUp.bytes[18 * bottomUp.stride], 29, 19, -bottomUp.stride};
    for (ScaleQuality quality : kQualities) {
        for (Size to : {Size{29, 19}, Size{41, 33}, Size{13, 9}}) {
            EXPECT_EQ(ScaleChecked(flipped, to.width, to.height, quality).bytes,
                      ScaleChecked(topDown.View(), to.width, to.height, quality).bytes)
                << static_cast<int>(quality) << " to " << to.width << "x" << to.height;
        }
    }
}

TEST(Scale, RefusesEmptyPicturesAndWritesNothing) {
    const Bgr source = Random(8, 6, 3);
    const ConstPicture good = source.View();
    struct Case {
        const char* what;
        ConstPicture from;
        int32_t width, height;
        bool null_destination;
    };
    const Case cases[] = {
        {"null source", {nullptr, 8, 6, good.stride}, 4, 4, false},
        {"source width 0", {good.top_row, 0, 6, good.stride}, 4, 4, false},
        {"source height -1", {good.top_row, 8, -1, good.stride}, 4, 4, false},
        {"source stride short", {good.top_row, 8, 6, 3 * 8 - 1}, 4, 4, false},
        {"null destination", good, 4, 4, true},
        {"destination width 0", good, 0, 4, false},
        {"destination height 0", good, 4, 0, false},
    };
    for (const Case& c : cases) {
        for (ScaleQuality quality : kQualities) {
            std::vector<uint8_t> bytes(256, kSentinel);
            const Picture to{c.null_destination ? nullptr : bytes.data(), c.width, c.height, 32};
            Scaler scaler;
            EXPECT_FALSE(scaler.Scale(c.from, to, quality)) << c.what;
            EXPECT_EQ(bytes, std::vector<uint8_t>(256, kSentinel)) << c.what;
        }
    }
    std::vector<uint8_t> bytes(256, kSentinel);
    Scaler scaler;
    EXPECT_FALSE(scaler.Scale(good, {bytes.data(), 4, 4, 15}, ScaleQuality::kBicubic))
        << "destination stride short";
    EXPECT_EQ(bytes, std::vector<uint8_t>(256, kSentinel));
}

// Every vector path gives the bytes of the portable one, tails of odd widths included.
TEST(Scale, PathsAgree) {
    const Bgr source = Random(kFrom.width, kFrom.height, 4);
    for (ScaleQuality quality : kFiltered) {
        for (Size to : kTo) {
            const auto expected =
                ScaleChecked(source.View(), to.width, to.height, quality, ScalePath::kPortable)
                    .bytes;
            for (ScalePath path : kPaths) {
                if (IsScalePathSupported(path)) {
                    EXPECT_EQ(ScaleChecked(source.View(), to.width, to.height, quality, path).bytes,
                              expected)
                        << "path " << static_cast<int>(path) << " to " << to.width << "x"
                        << to.height;
                }
            }
        }
    }
}

// The filters written out directly in double precision: each output pixel is a weighted sum over
// all source pixels, with Catmull-Rom or the triangle stretched by the reduction factor, edges
// clamped, weights normalised, and one rounding at the end.
double Kernel(ScaleQuality quality, double t) {
    t = std::fabs(t);
    if (quality == ScaleQuality::kBilinear) {
        return std::max(0.0, 1 - t);
    }
    if (t < 1) {
        return 1.5 * t * t * t - 2.5 * t * t + 1;
    }
    return t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0;
}

std::vector<std::vector<double>> ReferenceWeights(ScaleQuality quality, int32_t from, int32_t to) {
    const double scale = static_cast<double>(from) / to, stretch = std::max(1.0, scale);
    std::vector<std::vector<double>> weights(to, std::vector<double>(from, 0.0));
    for (int32_t i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        double sum = 0;
        for (int32_t s = -4 * from; s < 5 * from; ++s) {
            const double w = Kernel(quality, (s - centre) / stretch);
            weights[i][std::clamp(s, 0, from - 1)] += w;
            sum += w;
        }
        for (double& w : weights[i]) {
            w /= sum;
        }
    }
    return weights;
}

TEST(Scale, FiltersMatchAStraightforwardReference) {
    const Bgr source = Random(kFrom.width, kFrom.height, 5);
    for (ScaleQuality quality : kFiltered) {
        for (Size to : kTo) {
            const auto across = ReferenceWeights(quality, kFrom.width, to.width);
            const auto down = ReferenceWeights(quality, kFrom.height, to.height);
            const Bgrx out = ScaleChecked(source.View(), to.width, to.height, quality);
            for (int32_t y = 0; y < to.height; ++y) {
                for (int32_t x = 0; x < to.width; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        double v = 0;
                        for (int32_t sy = 0; sy < kFrom.height; ++sy) {
                            for (int32_t sx = 0; sx < kFrom.width; ++sx) {
                                v += down[y][sy] * across[x][sx] *
                                     source.bytes[sy * source.stride + 3 * sx + c];
                            }
                        }
                        const double expected = std::clamp(std::round(v), 0.0, 255.0);
                        ASSERT_NEAR(out.Channel(x, y, c), expected, 1)
                            << static_cast<int>(quality) << " to " << to.width << "x" << to.height
                            << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

// The next frame at the same size reuses the tables and buffers, and nothing of the last
// frame's pixels: also not when the vertical window holds the whole picture (48 rows to 3).
TEST(Scale, NextFrameAllocatesNothingAndShowsOnlyItself) {
    const Bgr first = Random(64, 48, 6), second = Random(64, 48, 8);
    for (ScaleQuality quality : kQualities) {
        for (int32_t height : {30, 3}) {
            Bgrx out(40, height);
            Scaler scaler;
            ASSERT_TRUE(scaler.Scale(first.View(), out.View(), quality));
            const long before = allocations.load();
            const bool again = scaler.Scale(second.View(), out.View(), quality) &&
                               scaler.Scale(second.View(), out.View(), quality);
            const long after = allocations.load();
            EXPECT_TRUE(again);
            EXPECT_EQ(after, before) << static_cast<int>(quality);
            EXPECT_EQ(out.bytes, ScaleChecked(second.View(), 40, height, quality).bytes);
        }
    }
}

// One scaler per thread, several at once, as the display threads of two windows would.
TEST(Scale, SeparateScalersRunAtTheSameTime) {
    const Bgr source = Random(80, 60, 7);
    const auto expected = ScaleChecked(source.View(), 53, 41, ScaleQuality::kBicubic).bytes;
    std::vector<std::vector<uint8_t>> results(2);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            Bgrx out(53, 41);
            Scaler scaler;
            for (int i = 0; i < 3; ++i) {
                scaler.Scale(source.View(), out.View(), ScaleQuality::kBicubic);
            }
            result = out.bytes;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

}  // namespace
}  // namespace korvel
