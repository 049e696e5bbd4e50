/*
 * Builds test camera frames in memory, four bytes for two pixels, in two stages of very different
 * cost. Prepare finds or renders the still pattern with float arithmetic per pixel, and has to run
 * before Render, which otherwise writes nothing. Render copies that pattern and draws the changing
 * parts over it, so a frame costs little more than the copy. Finished patterns sit in a small
 * process-wide cache behind a mutex and are held through shared pointers to const data, so several
 * pictures can read one pattern without taking the lock.
 */
#include "usb/sim_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace korvel::sim {

namespace {

// The clamp must come before the cast, because converting a float that does not fit uint8_t is
// undefined. The fraction is cut off: 235.9 becomes 235.
uint8_t Clamp(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Colour of the pattern at (x, y) as R, G, B in 0..255: eight colour bars over the top half,
// a grey ramp, and a soft colour wheel with fine stripes below, so every setting shows.
void PatternRgb(uint32_t x, uint32_t y, uint32_t w, uint32_t h, float rgb[3]) {
    static constexpr float kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                          {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                          {16, 16, 235},   {16, 16, 16}};
    if (y < h / 2) {
        // With w = 640 a bar is 80 pixels wide: x = 79 gives 632 / 640 = 0 and x = 80 gives bar 1.
        const float* c = kBars[std::min<uint32_t>(x * 8 / w, 7)];
        std::copy(c, c + 3, rgb);
    } else if (y < h * 5 / 8) {
        const float v = 16.0f + 219.0f * static_cast<float>(x) / static_cast<float>(w);
        rgb[0] = rgb[1] = rgb[2] = v;
    } else {
        const float fx = static_cast<float>(x) / static_cast<float>(w) - 0.5f;
        const float fy = static_cast<float>(y - h * 5 / 8) / static_cast<float>(h * 3 / 8) - 0.5f;
        const float angle = std::atan2(fy, fx);
        // Alternates between neighbouring 8 x 8 blocks. Together with the swing of 90 the channels
        // stay within 128 +/- 102, so 26 to 230.
        const float stripes = ((x / 8 + y / 8) % 2) ? 12.0f : -12.0f;
        rgb[0] = 128 + 90 * std::cos(angle) + stripes;
        // 2.094 radians is a third of a turn, which spaces the peaks of the three channels evenly
        // around the wheel.
        rgb[1] = 128 + 90 * std::cos(angle - 2.094f) + stripes;
        rgb[2] = 128 + 90 * std::cos(angle + 2.094f) + stripes;
    }
}

// 3 x 5 digit glyphs, one bit per cell, rows top to bottom.
constexpr uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                                  0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

std::shared_ptr<const std::vector<uint8_t>> RenderPattern(uint32_t width, uint32_t height,
                                                          const PictureSettings& s) {
    auto pattern = std::make_shared<std::vector<uint8_t>>(size_t{width} * height * 2);
    for (uint32_t y = 0; y < height; ++y) {
        // Mirroring changes the place the pattern is sampled from, not the order of writing, so
        // the buffer is still filled front to back.
        const uint32_t sy = s.mirror_vertical ? height - 1 - y : y;
        uint8_t* row = pattern->data() + size_t{y} * width * 2;
        // Two neighbouring pixels share one U and one V, hence the step of 2. The width has to be
        // even for the pairs to fill a row exactly.
        for (uint32_t x = 0; x < width; x += 2) {
            float yuv[2][3];
            for (uint32_t k = 0; k < 2; ++k) {
                const uint32_t sx = s.mirror_horizontal ? width - 1 - (x + k) : x + k;
                float rgb[3];
                PatternRgb(sx, sy, width, height, rgb);
                rgb[0] *= s.red;
                rgb[2] *= s.blue;
                // The luma weights add up to 1 and those of u and v to 0, so a grey input keeps
                // its level and saturation has no effect on it.
                float luma = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
                const float u = -0.169f * rgb[0] - 0.331f * rgb[1] + 0.5f * rgb[2];
                const float v = 0.5f * rgb[0] - 0.419f * rgb[1] - 0.081f * rgb[2];
                // Contrast pivots on mid grey and brightness scales the result: luma 200 at
                // contrast 0.5 becomes 164, then 246 at brightness 1.5.
                luma = (luma - 128.0f) * s.contrast + 128.0f;
                yuv[k][0] = luma * s.brightness;
                yuv[k][1] = 128.0f + u * s.saturation;
                yuv[k][2] = 128.0f + v * s.saturation;
            }
            uint8_t* p = row + size_t{x} * 2;
            p[0] = Clamp(yuv[0][0]);
            p[1] = Clamp((yuv[0][1] + yuv[1][1]) / 2);
            p[2] = Clamp(yuv[1][0]);
            p[3] = Clamp((yuv[0][2] + yuv[1][2]) / 2);
        }
    }
    return pattern;
}

}  // namespace

void TestPicture::Prepare(uint32_t width, uint32_t height, const PictureSettings& settings) {
    if (pattern_ && width == width_ && height == height_ && settings == settings_) return;
    struct Entry {
        uint32_t width, height;
        PictureSettings settings;
        std::shared_ptr<const std::vector<uint8_t>> pattern;
    };
    static std::mutex cache_lock;
    static std::vector<Entry> cache;  // the few patterns the process has used, newest last
    constexpr size_t kCacheSize = 6;

    width_ = width;
    height_ = height;
    settings_ = settings;
    {
        // Held for the lookup alone. Rendering runs after this block has released the lock, so a
        // slow render does not hold up other streams.
        std::lock_guard<std::mutex> lock(cache_lock);
        for (const Entry& e : cache) {
            if (e.width == width && e.height == height && e.settings == settings) {
                pattern_ = e.pattern;
                return;
            }
        }
    }
    pattern_ = RenderPattern(width, height, settings);
    std::lock_guard<std::mutex> lock(cache_lock);
    // Drops the entry that was added first. A picture still using that pattern keeps it alive
    // through its own shared pointer.
    if (cache.size() == kCacheSize) cache.erase(cache.begin());
    cache.push_back({width, height, settings, pattern_});
}

void TestPicture::Render(uint32_t number, uint8_t* out, uint32_t bytes) const {
    if (!pattern_) return;
    const std::vector<uint8_t>& pattern = *pattern_;
    // One copy of the whole pattern: a single large copy is what the memory system does
    // fastest. The movement is a square that travels along the grey ramp.
    std::memcpy(out, pattern.data(), std::min<size_t>(pattern.size(), bytes));
    DrawMovingSquare(number, out, bytes);
    StampNumber(number, width_, height_, out, bytes);
}

void TestPicture::DrawMovingSquare(uint32_t number, uint8_t* out, uint32_t bytes) const {
    constexpr uint32_t kSide = 64;
    constexpr uint32_t kStep = 8;  // pixels a frame
    // Guarantees travel of at least 64, so the modulo below never divides by zero, and leaves room
    // for the square's rows inside the height.
    if (width_ < 2 * kSide || height_ < 2 * kSide) return;
    const uint32_t travel = width_ - kSide;
    // Runs there and back: at width 640 travel is 576, so frame 50 stands at 400, while frame 100
    // gives 800 and is reflected to 1152 - 800 = 352. The mask makes left even, so whole pixel
    // pairs are covered.
    const uint32_t along = number * kStep % (2 * travel);
    const uint32_t left = (along < travel ? along : 2 * travel - along) & ~1u;
    // The ramp spans 1/2 to 5/8 of the height, so its middle is 9/16.
    const uint32_t top = height_ * 9 / 16 - kSide / 2;
    for (uint32_t y = top; y < top + kSide; ++y) {
        const size_t offset = (size_t{y} * width_ + left) * 2;
        if (offset + kSide * 2 > bytes) return;
        for (uint32_t x = 0; x < kSide * 2; x += 2) {
            out[offset + x] = 235;      // luma
            out[offset + x + 1] = 128;  // neutral chroma
        }
    }
}

void StampNumber(uint32_t number, uint32_t width, uint32_t height, uint8_t* frame, uint32_t bytes) {
    const std::string text = std::to_string(number);
    constexpr uint32_t kScale = 6;           // pixels per glyph cell
    constexpr uint32_t kCellW = 4 * kScale;  // glyph plus a column of space
    // Three digits take 3 * 24 + 12 = 84 pixels, the 12 being a margin of one cell on both sides.
    const uint32_t text_w = static_cast<uint32_t>(text.size()) * kCellW + kScale * 2;
    const uint32_t box_w = std::min<uint32_t>(width, text_w) & ~1u;
    const uint32_t box_h = std::min<uint32_t>(height, 7 * kScale);
    for (uint32_t y = 0; y < box_h; ++y) {
        for (uint32_t x = 0; x < box_w; ++x) {
            const size_t offset = (size_t{y} * width + x) * 2;
            if (offset + 1 >= bytes) return;
            bool lit = false;
            // ~0u marks the margin. gx stays in pixels while gy is already in cells; at x = 36, gx
            // is 30, which is digit 1, column 1.
            const uint32_t gx = x >= kScale ? (x - kScale) : ~0u;
            const uint32_t gy = y >= kScale ? (y - kScale) / kScale : ~0u;
            if (gx != ~0u && gy < 5) {
                const uint32_t digit = gx / kCellW;
                const uint32_t col = (gx % kCellW) / kScale;
                if (digit < text.size() && col < 3) {
                    // Bit 14 is the top left cell and bit 0 the bottom right one.
                    lit = (kDigits[text[digit] - '0'] >> (14 - (gy * 3 + col))) & 1;
                }
            }
            // Each pixel's luma is followed by one of its pair's chroma bytes: neutral grey.
            frame[offset] = lit ? 235 : 16;
            frame[offset + 1] = 128;
        }
    }
}

}  // namespace korvel::sim
