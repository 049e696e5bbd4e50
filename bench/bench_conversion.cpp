// Frame conversion speed: this project's conversion (every path) against what users would pick
// instead, libyuv (YUY2 to RGB24, flipped) and libswscale (yuyv422 to bgr24, flipped), with a
// memcpy of the picture size as the memory floor. Same process, same frames, one thread.
//
// Run: bench_conversion [--benchmark_enable_random_interleaving=true]
// Each case repeats and reports its median CPU time; the closing table gives the ratios of
// medians.
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "conversion/convert.h"

using namespace korvel;

namespace {

struct Size {
    int32_t width, height;
};
// Both widths are even, which the code below depends on: MakeFrame fills two pixels at a time and
// the I422 route allots width / 2 bytes per chroma row.
constexpr Size kSizes[] = {{1920, 1080}, {2048, 1536}};
// These names become part of the benchmark names. MakeFrame tests for "random" and treats anything
// else as the camera picture, and the closing table looks up "/camera" by name.
constexpr const char* kPictures[] = {"camera", "random"};

// A frame as a sensor delivers it: smooth shading and a few soft-edged objects, with chroma
// varying slowly, plus per-pixel noise; or uniformly random bytes.
std::vector<uint8_t> MakeFrame(Size size, const std::string& picture) {
    std::vector<uint8_t> frame(static_cast<size_t>(size.width) * size.height * 2);
    // The fixed seed gives the same bytes on every run, so figures from separate runs compare like
    // with like.
    std::mt19937 rng(1234);
    if (picture == "random") {
        for (auto& b : frame) {
            b = static_cast<uint8_t>(rng());
        }
        return frame;
    }
    std::normal_distribution<double> lumaNoise(0.0, 3.0), chromaNoise(0.0, 1.5);
    // Rounds, then clamps, because noise can push a value out of range: 255.8 becomes 255 and -3.2
    // becomes 0.
    auto toByte = [](double v) {
        return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (int32_t r = 0; r < size.height; ++r) {
        const double fy = static_cast<double>(r) / size.height;
        // Two neighbouring pixels share four bytes, luma, U, luma, V, hence the step of two.
        for (int32_t x = 0; x < size.width; x += 2) {
            const double fx = static_cast<double>(x) / size.width;
            // Brightness grows to the right and grows less towards the bottom: halfway across the
            // top row it is 40 + 150 * 0.5 = 115.
            double luma = 40 + 150 * fx * (1 - 0.5 * fy);
            const double dx = fx - 0.6, dy = fy - 0.4;
            // The distance is in fractions of width and height, so the radius of 0.2 draws an
            // ellipse on a picture that is not square.
            if (dx * dx + dy * dy < 0.04) {
                luma = 220;  // a bright object
            }
            // Twelve bars across the width: at 1920 pixels one starts every 160 and is about 13
            // wide. This comes after the object, so a bar crossing it darkens 220 to 88.
            if (std::fmod(fx * 12, 1.0) < 0.08) {
                luma *= 0.4;  // dark bars
            }
            uint8_t* group = &frame[(static_cast<size_t>(r) * size.width + x) * 2];
            group[0] = toByte(luma + lumaNoise(rng));
            group[1] = toByte(128 + 40 * (fx - 0.5) + chromaNoise(rng));
            group[2] = toByte(luma + lumaNoise(rng));
            // The comparison counts as 1 inside the object and 0 outside, so V drops by 20 there
            // and the object differs in colour as well as brightness.
            group[3] =
                toByte(128 + 30 * (fy - 0.5) - 20 * (dx * dx + dy * dy < 0.04) + chromaNoise(rng));
        }
    }
    return frame;
}

// One input frame and one output picture, shared by all cases registered for that size and kind.
// Each case overwrites the picture, so none may rely on what an earlier one left in it.
struct Workload {
    Size size;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> picture;
    int64_t stride;
    Workload(Size s, const std::string& kind)
        : size(s),
          frame(MakeFrame(s, kind)),
          picture(static_cast<size_t>(Bgr24RowStride(s.width)) * s.height),
          stride(Bgr24RowStride(s.width)) {}
    // The picture is stored bottom row first: for a height of 1080, row 0 starts 1079 strides in
    // and row 1079 at the beginning. Callers that write through it get the flip without a separate
    // pass.
    uint8_t* Row(int32_t r) { return picture.data() + (size.height - 1 - r) * stride; }
};

// Times one named path, bypassing the choice the public function makes. ClobberMemory, here and in
// the other cases, makes the compiler treat the picture as read, so the writes cannot be dropped.
void RunPath(benchmark::State& state, Workload& w, ConversionPath path) {
    for (auto _ : state) {
        ConvertYuv422ToBgr24Using(path, w.size.height, w.size.width, w.frame.data(),
                                  w.picture.data());
        benchmark::ClobberMemory();
    }
}

void RunPublic(benchmark::State& state, Workload& w) {
    for (auto _ : state) {
        ConvertYuv422ToBgr24(w.size.height, w.size.width, w.frame.data(), w.picture.data());
        benchmark::ClobberMemory();
    }
}

// libyuv has no single YUY2 to RGB24 step; these are its two routes, each row kept in L1.
void RunLibyuvArgbRows(benchmark::State& state, Workload& w) {
    // Holds a single row, reused for the whole picture. Each call converts a height of 1, so the
    // strides of 0 are never stepped.
    std::vector<uint8_t> argb(static_cast<size_t>(w.size.width) * 4);
    const int32_t sourceStride = 2 * w.size.width;
    for (auto _ : state) {
        for (int32_t r = 0; r < w.size.height; ++r) {
            libyuv::YUY2ToARGB(w.frame.data() + r * sourceStride, sourceStride, argb.data(), 0,
                               w.size.width, 1);
            // libyuv's RGB24 puts blue first in memory, the same byte order as swscale's BGR24, so
            // the routes produce the same layout.
            libyuv::ARGBToRGB24(argb.data(), 0, w.Row(r), 0, w.size.width, 1);
        }
        benchmark::ClobberMemory();
    }
}

void RunLibyuvI422Rows(benchmark::State& state, Workload& w) {
    const int32_t width = w.size.width;
    // Separate planes for one row: full width for luma and half for each chroma, as 4:2:2 has one
    // U and one V per two pixels.
    std::vector<uint8_t> y(width), u(width / 2), v(width / 2);
    for (auto _ : state) {
        for (int32_t r = 0; r < w.size.height; ++r) {
            libyuv::YUY2ToI422(w.frame.data() + r * 2 * width, 2 * width, y.data(), 0, u.data(), 0,
                               v.data(), 0, width, 1);
            libyuv::I422ToRGB24(y.data(), 0, u.data(), 0, v.data(), 0, w.Row(r), 0, width, 1);
        }
        benchmark::ClobberMemory();
    }
}

// The whole frame through ARGB, flipped by the second step's negative height.
void RunLibyuvArgbFrame(benchmark::State& state, Workload& w) {
    const int32_t width = w.size.width, height = w.size.height;
    // At 1920x1080 this is 8294400 bytes, so unlike the row routes the second step fetches its
    // input from well beyond the L1 cache.
    std::vector<uint8_t> argb(static_cast<size_t>(width) * 4 * height);
    for (auto _ : state) {
        libyuv::YUY2ToARGB(w.frame.data(), 2 * width, argb.data(), 4 * width, width, height);
        libyuv::ARGBToRGB24(argb.data(), 4 * width, w.picture.data(), static_cast<int>(w.stride),
                            width, -height);
        benchmark::ClobberMemory();
    }
}

void RunSwscale(benchmark::State& state, Workload& w) {
    const int32_t width = w.size.width, height = w.size.height;
    // Created once outside the loop, so the set-up is not timed. Source and destination have the
    // same size, which leaves only the format conversion and the flip.
    SwsContext* context = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height,
                                         AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const uint8_t* source[4] = {w.frame.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {2 * width, 0, 0, 0};
    uint8_t* destination[4] = {w.Row(0), nullptr, nullptr, nullptr};  // top row, walking down
    // The negative stride takes each following row one stride back from the last row in memory,
    // which gives the bottom-up layout.
    const int destinationStride[4] = {-static_cast<int>(w.stride), 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, source, sourceStride, 0, height, destination, destinationStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
}

void RunMemcpy(benchmark::State& state, Workload& w) {
    // Filled with a value, so its pages are already in place before the first timed copy. The
    // length is that of the output picture, not of the smaller input frame.
    std::vector<uint8_t> from(w.picture.size(), 0x42);
    for (auto _ : state) {
        std::memcpy(w.picture.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}

// Records each case's median and closes the run with the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Only the median of the repetitions is kept, under the registered name, such as
            // public/1920x1080/camera. The time is per iteration in the benchmark's unit, here
            // milliseconds.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        // Passing the runs on keeps the normal console listing; without it only the closing table
        // would appear.
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nMedians of CPU time in ms (the machine may be shared; CPU time leaves out "
            "waiting)\nratio = this project's public conversion / the other\n");
        std::printf("%-22s %8s %8s %8s %8s %8s %8s %8s | %6s %6s %6s\n", "frame", "public",
                    "yuv-argb", "yuv-i422", "yuv-2pas", "swscale", "memcpy", "ref", "/best",
                    "/memcp", "ref r/c");
        for (Size size : kSizes) {
            for (const char* picture : kPictures) {
                const std::string frame =
                    std::to_string(size.width) + "x" + std::to_string(size.height) + "/" + picture;
                // A case that did not run, for instance because of a filter, gives NAN, so its
                // cells and the ratios built on it print as nan and the table still completes.
                auto at = [&](const char* name) {
                    auto it = medians_.find(std::string(name) + "/" + frame);
                    return it == medians_.end() ? NAN : it->second;
                };
                // fmin ignores a NAN when the other value is a number, so the best is taken over
                // those of the four routes that ran.
                const double best =
                    std::fmin(std::fmin(at("libyuv_argb_rows"), at("libyuv_i422_rows")),
                              std::fmin(at("libyuv_argb_frame"), at("swscale")));
                const std::string camera =
                    std::to_string(size.width) + "x" + std::to_string(size.height) + "/camera";
                const auto ref = medians_.find("path_reference/" + camera);
                // The reference path's time on this frame over its time on the camera frame of the
                // same size: 1.000 in the camera rows, and in the random rows a measure of how
                // much the content affects its speed.
                const double randomVsCamera =
                    ref == medians_.end() ? NAN : at("path_reference") / ref->second;
                // Of the path_ cases only the reference has a column; the others show up in the
                // console listing alone.
                std::printf("%-22s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f | %6.3f %6.3f %6.3f\n",
                            frame.c_str(), at("public"), at("libyuv_argb_rows"),
                            at("libyuv_i422_rows"), at("libyuv_argb_frame"), at("swscale"),
                            at("memcpy"), at("path_reference"), at("public") / best,
                            at("public") / at("memcpy"), randomVsCamera);
            }
        }
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // Done once before anything is registered or run, so no case includes the table building in
    // its time.
    BuildConversionTables();
    // The registered cases hold raw pointers to these workloads. Separate allocations keep the
    // addresses fixed while the vector grows, and the vector must live until the benchmarks have
    // run.
    std::vector<std::unique_ptr<Workload>> workloads;
    for (Size size : kSizes) {
        for (const char* picture : kPictures) {
            workloads.push_back(std::make_unique<Workload>(size, picture));
            Workload* w = workloads.back().get();
            // Built with appends: GCC 12 at -O3 warns falsely (-Wrestrict) on a chain of +.
            std::string frame = "/";
            frame += std::to_string(size.width);
            frame += 'x';
            frame += std::to_string(size.height);
            frame += '/';
            frame += picture;
            // The name plus frame is the key RatioReporter looks up, so the two must change
            // together. Both w and run are captured by value because the case is called long after
            // this loop has moved on.
            auto add = [&](const std::string& name, auto run) {
                benchmark::RegisterBenchmark((name + frame).c_str(),
                                             [w, run](benchmark::State& s) { run(s, *w); })
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.2)
                    ->Repetitions(7)
                    ->ReportAggregatesOnly(true);
            };
            add("public", RunPublic);
            for (int p = 0; p < kConversionPathCount; ++p) {
                const auto path = static_cast<ConversionPath>(p);
                // A path this machine cannot run is never registered, so it is absent from the
                // results and is not reported as an error.
                if (IsConversionPathSupported(path)) {
                    add(std::string("path_") + ConversionPathName(path),
                        [path](benchmark::State& s, Workload& wl) { RunPath(s, wl, path); });
                }
            }
            add("libyuv_argb_rows", RunLibyuvArgbRows);
            add("libyuv_i422_rows", RunLibyuvI422Rows);
            add("libyuv_argb_frame", RunLibyuvArgbFrame);
            add("swscale", RunSwscale);
            add("memcpy", RunMemcpy);
        }
    }
    std::printf("public conversion path: %s\n", ConversionPathName(GetConversionPath()));
    // The flags are read after registration but before the run, which is when filters and other
    // options take effect. Whatever is left over ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
