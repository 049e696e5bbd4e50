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

namespace stilltest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/korvel-still-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(path_, ec);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool Ok() const { return !path_.empty(); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    // Names of everything in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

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

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output only
};

// Runs a shell command; standard error goes to the test's own, where a failing tool's message
// helps.
inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Lowers this process's file size limit: the kernel then cuts writes short at the limit and
// refuses further ones, as on a full disk, while writes in front of it still succeed.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(int64_t bytes) {
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ok_ = limit.rlim_cur <= saved_.rlim_max && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (ok_) setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return ok_; }

  private:
    rlimit saved_{};
    sighandler_t oldHandler_ = SIG_DFL;
    bool ok_ = false;
};

}  // namespace stilltest
