// Scaling speed of the live picture: this project's scaler (its default path, and every path for
// bicubic) against libswscale with the same quality (SWS_POINT, SWS_BILINEAR, SWS_BICUBIC), from
// the same bottom-up BGR24 picture into the same 32-bit BGRA destination, context made once.
//
// Run: bench_scaling [--benchmark_enable_random_interleaving=true]
// Each case repeats and reports its median CPU time; the closing table gives the ratios.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scaling/scale.h"

namespace {

struct Size {
    int32_t width, height;
};
struct Case {
    Size source, destination;
};
// The two sensor sizes the viewer offers, to the zoom modes' usual rectangles: fit-to-window,
// 75 %, 50 %, 100 % and one larger than the picture.
constexpr Case kCases[] = {
    {{1920, 1080}, {1280, 720}},  {{1920, 1080}, {640, 360}}, {{1920, 1080}, {1440, 810}},
    {{1920, 1080}, {1920, 1080}}, {{1024, 768}, {768, 576}},  {{1024, 768}, {512, 384}},
    {{1024, 768}, {666, 500}},    {{1024, 768}, {1024, 768}}, {{1024, 768}, {1600, 1200}},
};

// Ties one filter of this project's scaler to the swscale flag it is measured against. The name
// becomes the middle part of each benchmark name, and the closing table looks results up by it, so
// each entry needs a different one.
struct Quality {
    const char* name;
    korvel::ScaleQuality ours;
    int swscale;
};
constexpr Quality kQualities[] = {{"nearest", korvel::ScaleQuality::kNearest, SWS_POINT},
                                  {"bilinear", korvel::ScaleQuality::kBilinear, SWS_BILINEAR},
                                  {"bicubic", korvel::ScaleQuality::kBicubic, SWS_BICUBIC}};

std::string SizeName(Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}
std::string CaseName(const Case& c) {
    return SizeName(c.source) + "->" + SizeName(c.destination);
}

// A bottom-up BGR24 bitmap as the display thread makes it: smooth shading, a bright disc, thin
// dark bars (fine detail for the filters) and sensor noise.
struct Source {
    Size size;
    // Bytes from one row to the next, rounded up to a multiple of 4 as bitmap rows are: 1920
    // pixels give 5760, and a width of 666 would give 1998, rounded to 2000. Must stay declared
    // before bitmap, whose size is computed from it.
    int64_t stride;
    std::vector<uint8_t> bitmap;
    explicit Source(Size s)
        : size(s), stride((3 * int64_t{s.width} + 3) / 4 * 4), bitmap(stride * s.height) {
        // A fixed seed, so repeated runs scale the same noise and their times can be compared.
        std::mt19937 rng(99);
        std::normal_distribution<double> noise(0.0, 3.0);
        for (int32_t y = 0; y < s.height; ++y) {
            // Row 0 of the picture is the last one in memory; y = height - 1 lands on the start of
            // bitmap.
            uint8_t* row = TopRow() - y * stride;
            const double fy = static_cast<double>(y) / s.height;
            for (int32_t x = 0; x < s.width; ++x) {
                const double fx = static_cast<double>(x) / s.width;
                double luma = 40 + 150 * fx * (1 - 0.5 * fy);
                // Radius 0.2 in fractions of each side, so at 1920x1080 the disc is an ellipse of
                // 384 by 216 pixels from its centre.
                if ((fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4) < 0.04) {
                    luma = 220;
                }
                // Forty bars across the width, each 5 % of its period: at 1920 pixels the period
                // is 48 and a bar about 3 pixels wide. Applied after the disc so the bars cross it
                // too, taking 220 down to 88.
                if (std::fmod(fx * 40, 1.0) < 0.05) {
                    luma *= 0.4;
                }
                for (int c = 0; c < 3; ++c) {
                    // The channels get 0.8, 0.9 and 1.0 of the brightness, so 220 becomes 176, 198
                    // and 220 before noise. Noise can push a value out of range, and the cast to a
                    // byte would wrap it (256 to 0), hence the clamp.
                    const double v = luma * (0.8 + 0.1 * c) + noise(rng);
                    row[3 * x + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                }
            }
        }
    }
    // The row shown at the top, which is the last in memory. Callers pair it with a negated stride
    // to walk down the picture.
    uint8_t* TopRow() { return bitmap.data() + (size.height - 1) * stride; }
};

// One source and the destination that both scalers write to in turn. The source is borrowed and
// has to outlive this object; the destination is allocated here so its cost stays outside the
// timed loops.
struct Workload {
    Source* source;
    Size destination;
    std::vector<uint8_t> picture;
    Workload(Source* s, Size d)
        : source(s), destination(d), picture(4 * size_t(d.width) * size_t(d.height)) {}
};

void RunOurs(benchmark::State& state, Workload& w, korvel::ScaleQuality quality,
             korvel::ScalePath path) {
    // Kept across iterations, as RunSwscale keeps its context, so neither side is timed while
    // being constructed.
    korvel::Scaler scaler;
    scaler.SelectPath(path);
    const korvel::ConstPicture from{w.source->TopRow(), w.source->size.width, w.source->size.height,
                                    -w.source->stride};
    const korvel::Picture to{w.picture.data(), w.destination.width, w.destination.height,
                             4 * std::ptrdiff_t{w.destination.width}};
    for (auto _ : state) {
        if (!scaler.Scale(from, to, quality)) {
            state.SkipWithError("Scale failed");
            // SkipWithError does not leave the loop by itself.
            return;
        }
        // Makes the compiler assume the pixels are read, so it cannot drop the writes being timed.
        benchmark::ClobberMemory();
    }
}

void RunSwscale(benchmark::State& state, Workload& w, int flags) {
    const Size s = w.source->size, d = w.destination;
    SwsContext* context = sws_getContext(s.width, s.height, AV_PIX_FMT_BGR24, d.width, d.height,
                                         AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    // swscale takes up to four planes; packed BGR24 and BGRA use only the first.
    const uint8_t* source[4] = {w.source->TopRow(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {-static_cast<int>(w.source->stride), 0, 0, 0};
    uint8_t* destination[4] = {w.picture.data(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {4 * d.width, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, source, sourceStride, 0, s.height, destination, destinationStride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
}

const char* PathName(korvel::ScalePath path) {
    switch (path) {
        case korvel::ScalePath::kPortable:
            return "portable";
        case korvel::ScalePath::kSse2:
            return "sse2";
        case korvel::ScalePath::kAvx2:
            return "avx2";
    }
    return "?";
}

// Records each case's median and closes the run with the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With five repetitions the library also hands over other aggregates, such as the
            // mean; only the median goes into the table.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // function_name leaves out the suffixes the library appends for minimum time and
                // repetitions, so it equals the name Finalize rebuilds. The time is in the
                // benchmark's own unit, milliseconds here.
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nMedians of CPU time in ms; ratio = ours / swscale (target for bicubic "
            "1920x1080->1280x720: at most 0.5)\n");
        std::printf("%-24s %-9s %8s %8s %7s\n", "case", "quality", "ours", "swscale", "ratio");
        for (const Case& c : kCases) {
            for (const Quality& q : kQualities) {
                const std::string suffix = std::string("/") + q.name + "/" + CaseName(c);
                // A case left out by a command-line filter has no median and prints as nan, as
                // does its ratio. Below 1 means this project's scaler is faster: 2 ms against 4 ms
                // gives 0.5.
                const double ours = At("ours" + suffix), theirs = At("swscale" + suffix);
                std::printf("%-24s %-9s %8.3f %8.3f %7.3f\n", CaseName(c).c_str(), q.name, ours,
                            theirs, ours / theirs);
            }
        }
    }

  private:
    double At(const std::string& name) const {
        const auto it = medians_.find(name);
        return it == medians_.end() ? NAN : it->second;
    }
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // Both containers live until main returns, because the registered benchmarks hold plain
    // pointers into them and run only near the end.
    std::map<std::string, std::unique_ptr<Source>> sources;
    std::vector<std::unique_ptr<Workload>> workloads;
    for (const Case& c : kCases) {
        // Cases of equal source size share one picture: the nine cases need just two. The
        // reference is to the map's slot, empty on first use and filled below.
        auto& source = sources[SizeName(c.source)];
        if (!source) {
            source = std::make_unique<Source>(c.source);
        }
        workloads.push_back(std::make_unique<Workload>(source.get(), c.destination));
        // Stays valid when the vector grows, since only the owning pointers move.
        Workload* w = workloads.back().get();
        for (const Quality& q : kQualities) {
            // Captures by reference because it is called within this iteration; the inner function
            // registered with the library runs later and so copies w and run.
            auto add = [&](const std::string& name, auto run) {
                // Built with appends: GCC 12 at -O3 warns falsely (-Wrestrict) on a chain of +.
                std::string full = name;
                full += '/';
                full += q.name;
                full += '/';
                full += CaseName(c);
                benchmark::RegisterBenchmark(full.c_str(),
                                             [w, run](benchmark::State& s) { run(s, *w); })
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.2)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
            };
            const korvel::ScaleQuality quality = q.ours;
            add("ours", [quality](benchmark::State& s, Workload& wl) {
                RunOurs(s, wl, quality, korvel::BestScalePath());
            });
            // Only the 1920x1080 to 1280x720 case has this width, so the separate paths are timed
            // there alone, under names like path_sse2/bicubic/1920x1080->1280x720. They are not in
            // the closing table.
            if (quality == korvel::ScaleQuality::kBicubic && c.destination.width == 1280) {
                for (auto path : {korvel::ScalePath::kPortable, korvel::ScalePath::kSse2,
                                  korvel::ScalePath::kAvx2}) {
                    // A path the machine cannot run is not registered at all.
                    if (korvel::IsScalePathSupported(path)) {
                        add(std::string("path_") + PathName(path),
                            [quality, path](benchmark::State& s, Workload& wl) {
                                RunOurs(s, wl, quality, path);
                            });
                    }
                }
            }
            const int flags = q.swscale;
            add("swscale",
                [flags](benchmark::State& s, Workload& wl) { RunSwscale(s, wl, flags); });
        }
    }
    std::printf("default path: %s\n", PathName(korvel::BestScalePath()));
    // Removes the library's own flags from argv, so whatever the next check finds is a mistyped
    // option.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
