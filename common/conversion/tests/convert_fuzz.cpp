// Feeds arbitrary frames of small arbitrary sizes through every conversion path this processor
// has and stops on any byte that differs from the reference or lands outside the picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "conversion/convert.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    // Widths up to 511 reach every kernel's full blocks and tails; heights up to 7.
    const int32_t width = (data[0] | data[1] << 8) & 511;
    const int32_t height = data[2] & 7;
    data += 3;
    size -= 3;
    const size_t frameSize = static_cast<size_t>(width) * height * 2;
    // The frame is the input, repeated to fill it, so every byte is the fuzzer's choice.
    std::vector<uint8_t> frame(frameSize);
    for (size_t i = 0; i < frameSize && size > 0; ++i) {
        frame[i] = data[i % size];
    }
    constexpr size_t kGuard = 64;
    const size_t pictureSize = static_cast<size_t>(Bgr24RowStride(width)) * height;
    std::vector<uint8_t> expected(pictureSize + 2 * kGuard, 0xA7);
    ConvertYuv422ToBgr24Using(ConversionPath::kReference, height, width, frame.data(),
                              expected.data() + kGuard);
    // Only whole pairs of each row may change.
    for (int32_t row = 0; row < height; ++row) {
        const size_t end = kGuard + (row + 1) * static_cast<size_t>(Bgr24RowStride(width));
        for (size_t i = kGuard + row * static_cast<size_t>(Bgr24RowStride(width)) + width / 2 * 6;
             i < end; ++i) {
            if (expected[i] != 0xA7) {
                std::abort();
            }
        }
    }
    for (int p = 0; p < kConversionPathCount; ++p) {
        const auto path = static_cast<ConversionPath>(p);
        if (!IsConversionPathSupported(path)) {
            continue;
        }
        std::vector<uint8_t> actual(pictureSize + 2 * kGuard, 0xA7);
        ConvertYuv422ToBgr24Using(path, height, width, frame.data(), actual.data() + kGuard);
        if (actual != expected) {
            std::abort();
        }
    }
    return 0;
}
