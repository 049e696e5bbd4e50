// Helpers of the recording tests: pictures that carry their number as a grey level, a producer
// that hands them over the way the display thread does, and the movie read back frame by frame
// (our own walk through the file plus TurboJPEG) and by ffprobe/ffmpeg.
#pragma once

#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "avi_test_support.h"
#include "movie_recording/hand_off.h"

namespace korvel::rectest {

// Picture `number` (1, 2, ...) is flat grey 8 x number, so each frame says which it was.
inline uint8_t GreyOf(uint32_t number) {
    return static_cast<uint8_t>((number * 8) & 0xFF);
}

inline std::vector<uint8_t> FlatPicture(int32_t width, int32_t height, uint8_t grey) {
    return std::vector<uint8_t>(static_cast<size_t>(HandOffPictureBytes(width, height)), grey);
}

// Waits for `condition`, at most `ms` milliseconds.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Hands over pictures 1 to `count` (grey GreyOf(n)), each once the recording has taken the one
// before: no picture is dropped, so the file's frames are exactly those past the threshold.
// `beforeOffer(n)` runs before picture n is offered. False when the recording stopped taking.
inline bool FeedNumberedPictures(RecordingHandOff& hand_off, const std::atomic<uint32_t>& progress,
                                 int32_t width, int32_t height, uint32_t threshold, uint32_t count,
                                 const std::function<void(uint32_t)>& beforeOffer = {}) {
    if (!WaitFor([&] { return hand_off.buffer.load() != nullptr; })) return false;
    for (uint32_t n = 1; n <= count; ++n) {
        const std::vector<uint8_t> picture = FlatPicture(width, height, GreyOf(n));
        if (beforeOffer) beforeOffer(n);
        if (!WaitFor([&] { return OfferPicture(hand_off, picture.data(), width, height); })) {
            return false;
        }
        if (n > threshold && !WaitFor([&] { return progress.load() >= n - threshold; })) {
            return false;
        }
    }
    return true;
}

// The grey level at the centre of every frame of the movie, in file order; empty when a frame
// does not decode.
inline std::vector<int> FrameGreys(const std::string& path) {
    std::vector<int> greys;
    const std::vector<uint8_t> bytes = avitest::ReadFile(path);
    const avitest::AviSummary summary = avitest::SummarizeAvi(bytes);
    if (!summary.problem.empty()) return greys;
    tjhandle tj = tjInitDecompress();
    for (const avitest::SegmentSummary& segment : summary.segments) {
        for (const avitest::FrameChunk& frame : segment.frames) {
            unsigned char* jpeg = const_cast<unsigned char*>(&bytes[size_t(frame.position) + 8]);
            int w = 0, h = 0, sub = 0, space = 0;
            if (tjDecompressHeader3(tj, jpeg, frame.size, &w, &h, &sub, &space) != 0) {
                greys.clear();
                break;
            }
            std::vector<uint8_t> grey(size_t(w) * h);
            if (tjDecompress2(tj, jpeg, frame.size, grey.data(), w, 0, h, TJPF_GRAY, 0) != 0) {
                greys.clear();
                break;
            }
            greys.push_back(grey[size_t(h / 2) * w + w / 2]);
        }
    }
    tjDestroy(tj);
    return greys;
}

struct ProbedMovie {
    std::string codec;
    int width = 0, height = 0;
    long frames = -1;           // frames ffprobe counted by decoding
    std::string frame_rate;     // r_frame_rate, as "2497/100"
    bool ffmpeg_clean = false;  // ffmpeg decoded the whole file without an error
};

inline ProbedMovie ProbeMovie(const std::string& path) {
    ProbedMovie movie;
    const avitest::CommandResult probe = avitest::RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of default=nw=1 '" +
        path + "'");
    size_t at = 0;
    const std::string& out = probe.output;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") movie.codec = value;
        if (key == "width") movie.width = std::atoi(value.c_str());
        if (key == "height") movie.height = std::atoi(value.c_str());
        if (key == "nb_read_frames") movie.frames = std::atol(value.c_str());
        if (key == "r_frame_rate") movie.frame_rate = value;
    }
    const avitest::CommandResult decode =
        avitest::RunCommand("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -");
    movie.ffmpeg_clean = decode.exit_code == 0 && decode.output.empty();
    return movie;
}

inline bool HaveReaders() {
    return avitest::HaveTool("ffprobe") && avitest::HaveTool("ffmpeg");
}

}  // namespace korvel::rectest
