// Helpers of the still writer tests: scratch folders, test pictures, running ffprobe/ffmpeg, and
// a file size limit that makes the kernel refuse writes as a full disk does.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "still_image/bgr_picture.h"
#include "test_support/scratch_files.h"

namespace korvel::stilltest {

using korvel::test_support::CommandResult;
using korvel::test_support::FileSizeLimit;
using korvel::test_support::RunCommand;
using korvel::test_support::ScratchDir;

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A bottom-up BGR picture with the padding bytes of each row set to 0xEE, which no writer may
// let into a file.
struct TestPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
    BgrPicture View() const { return {width, height, bytes}; }
    // Colour of pixel (x, y), y = 0 the top row, as red, green, blue.
    std::array<uint8_t, 3> Rgb(int32_t x, int32_t y) const {
        const uint8_t* p = &bytes[static_cast<size_t>(height - 1 - y) * BgrPictureStride(width) +
                                  static_cast<size_t>(x) * 3];
        return {p[2], p[1], p[0]};
    }
};

// Four quadrants of distinct, unsymmetric colours (a mirrored or flipped or channel-swapped
// picture reads back wrong), with a gentle gradient inside each so every pixel differs.
inline std::array<uint8_t, 3> QuadrantColour(int32_t x, int32_t y, int32_t width, int32_t height) {
    static constexpr std::array<uint8_t, 3> kCorners[4] = {
        {220, 40, 30},   // top left: red
        {30, 200, 60},   // top right: green
        {40, 50, 210},   // bottom left: blue
        {230, 210, 40},  // bottom right: yellow
    };
    const int q = (y * 2 >= height ? 2 : 0) + (x * 2 >= width ? 1 : 0);
    std::array<uint8_t, 3> c = kCorners[q];
    c[0] = static_cast<uint8_t>(c[0] - (x % 8));
    c[1] = static_cast<uint8_t>(c[1] + (y % 8));
    return c;
}

inline TestPicture MakeQuadrantPicture(int32_t width, int32_t height) {
    TestPicture pic{width, height, {}};
    const int64_t stride = BgrPictureStride(width);
    pic.bytes.assign(static_cast<size_t>(stride * height), 0xEE);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = &pic.bytes[static_cast<size_t>((height - 1 - y) * stride)];
        for (int32_t x = 0; x < width; ++x) {
            const auto c = QuadrantColour(x, y, width, height);
            row[x * 3] = c[2];
            row[x * 3 + 1] = c[1];
            row[x * 3 + 2] = c[0];
        }
    }
    return pic;
}

// Uniform noise: the largest JPEG a picture of this size can give.
inline TestPicture MakeNoisePicture(int32_t width, int32_t height, uint32_t seed) {
    TestPicture pic{width, height, {}};
    pic.bytes.resize(static_cast<size_t>(BgrPictureStride(width) * height));
    for (auto& b : pic.bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<uint8_t>(seed);
    }
    return pic;
}

inline bool HaveTool(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

}  // namespace korvel::stilltest
