// Still image writers on a 1920 × 1080 camera-like picture, against what they stand on:
//   SaveTiffFile        vs. a plain fopen/fwrite/fclose of the same byte count (target: ≤ 2×),
//                       and libtiff's row-by-row TIFFWriteScanline default for reference;
//   SaveJpegFile        vs. tjCompress2 into memory with its handle kept (target: ≤ 1.1×);
//   EncodeJpegToStream  vs. the same tjCompress2 (the movie recording's per-frame cost);
//   SavePngFile         vs. libpng's simplified encode into memory with its default settings,
//                       the writer's (target: ≤ 1.1×), and, for the choice of settings, with
//                       PNG_IMAGE_FLAG_FAST (no filter, level 3); each reports the PNG's size.
// The writers fsync before renaming into place, so the plain write is measured with and
// without fsync too.
//
// Files go to $KORVEL_BENCH_DIR, else /dev/shm (tmpfs: the cost of the code, not of a disk),
// else the current folder. The folder used is printed in the context.
// Run: bench_still_image [--benchmark_repetitions=5]; times are wall-clock (UseRealTime), the
// closing table gives the ratios (of medians when repeated).
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "still_image/jpeg_file.h"
#include "still_image/png_file.h"
#include "still_image/still_result.h"
#include "still_image/tiff_file.h"

using namespace korvel;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::string BenchFolder() {
    const char* env = getenv("KORVEL_BENCH_DIR");
    if (env != nullptr && *env != 0) return env;
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return ".";
}

// Smooth shading, a bright disc, dark bars and sensor noise: a JPEG of a camera picture's size.
std::vector<uint8_t> MakePicture() {
    const int64_t stride = BgrPictureStride(kWidth);
    std::vector<uint8_t> bgr(static_cast<size_t>(stride * kHeight));
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int32_t y = 0; y < kHeight; ++y) {
        const double fy = static_cast<double>(y) / kHeight;
        uint8_t* row = &bgr[static_cast<size_t>((kHeight - 1 - y) * stride)];
        for (int32_t x = 0; x < kWidth; ++x) {
            const double fx = static_cast<double>(x) / kWidth;
            double luma = 40 + 150 * fx * (1 - 0.5 * fy);
            const double dx = fx - 0.6, dy = fy - 0.4;
            if (dx * dx + dy * dy < 0.04) luma = 220;
            if (std::fmod(fx * 12, 1.0) < 0.08) luma *= 0.4;
            const double tint[3] = {0.8 + 0.3 * fy, 1.0, 1.1 - 0.3 * fx};
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = static_cast<uint8_t>(
                    std::clamp(std::lround(luma * tint[c] + noise(rng)), 0L, 255L));
            }
        }
    }
    return bgr;
}

const std::vector<uint8_t>& Picture() {
    static const std::vector<uint8_t> picture = MakePicture();
    return picture;
}
BgrPicture View() {
    return {kWidth, kHeight, Picture()};
}
std::string Path(const char* name) {
    return BenchFolder() + "/korvel-bench-" + name;
}

int64_t FileBytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const int64_t size = std::ftell(f);
    std::fclose(f);
    return size;
}

void PlainWrite(benchmark::State& state, int64_t bytes, bool sync) {
    const std::vector<uint8_t> data(static_cast<size_t>(bytes), 0x5A);
    const std::string path = Path("plain");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
            state.SkipWithError("plain write failed");
        }
        if (sync && f != nullptr) {
            std::fflush(f);
            fsync(fileno(f));
        }
        if (f != nullptr) std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * bytes);
}

int64_t TiffFileBytes() {
    static const int64_t bytes = [] {
        const std::string path = Path("probe.tif");
        const int64_t size = SaveTiffFile(path, View()) == kStillOk ? FileBytes(path) : -1;
        std::remove(path.c_str());
        return size;
    }();
    return bytes;
}

void BM_TiffPlainWrite(benchmark::State& state) {
    PlainWrite(state, TiffFileBytes(), false);
}
void BM_TiffPlainWriteFsync(benchmark::State& state) {
    PlainWrite(state, TiffFileBytes(), true);
}

void BM_SaveTiffFile(benchmark::State& state) {
    const std::string path = Path("save.tif");
    for (auto _ : state) {
        if (SaveTiffFile(path, View()) != kStillOk) state.SkipWithError("SaveTiffFile failed");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * TiffFileBytes());
}

// What libtiff does when left to its defaults: strips of about 8 KB, one scanline at a time.
void BM_TiffScanlineDefault(benchmark::State& state) {
    const std::string path = Path("scanline.tif");
    const int64_t stride = BgrPictureStride(kWidth);
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(path.c_str(), "wl");
        if (t == nullptr) {
            state.SkipWithError("TIFFOpen failed");
            break;
        }
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kWidth));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kHeight));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        for (int32_t y = 0; y < kHeight; ++y) {
            const uint8_t* src = Picture().data() + (kHeight - 1 - y) * stride;
            for (int32_t x = 0; x < kWidth; ++x) {
                row[x * 3] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3];
            }
            TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
        }
        TIFFClose(t);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * TiffFileBytes());
}

// TurboJPEG on its own: the same flags, quality and subsampling, handle and buffer kept.
void BM_TjCompress2InMemory(benchmark::State& state) {
    tjhandle tj = tjInitCompress();
    const unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
    std::vector<uint8_t> out(capacity);
    unsigned long length = 0;
    for (auto _ : state) {
        unsigned char* p = out.data();
        length = capacity;
        if (tjCompress2(tj, Picture().data(), kWidth, static_cast<int>(BgrPictureStride(kWidth)),
                        kHeight, TJPF_BGR, &p, &length, TJSAMP_420, kJpegQuality,
                        TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("tjCompress2 failed");
        }
    }
    tjDestroy(tj);
    state.counters["jpeg_bytes"] = static_cast<double>(length);
}

void BM_EncodeJpegToStream(benchmark::State& state) {
    JpegEncoder encoder;
    std::vector<uint8_t> area(JpegOutputAreaSize(kWidth, kHeight));
    size_t length = 0;
    for (auto _ : state) {
        length = EncodeJpegToStream(encoder, View(), area);
        if (length == 0) state.SkipWithError("EncodeJpegToStream failed");
    }
    state.counters["jpeg_bytes"] = static_cast<double>(length);
}

void BM_SaveJpegFile(benchmark::State& state) {
    const std::string path = Path("save.jpg");
    for (auto _ : state) {
        if (SaveJpegFile(path, View()) != kStillOk) state.SkipWithError("SaveJpegFile failed");
    }
    std::remove(path.c_str());
}

void BM_SavePngFile(benchmark::State& state) {
    const std::string path = Path("save.png");
    int64_t bytes = 0;
    for (auto _ : state) {
        if (SavePngFile(path, View()) != kStillOk) state.SkipWithError("SavePngFile failed");
        state.PauseTiming();
        bytes = FileBytes(path);
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

// libpng on its own: the bottom-up BGR picture straight into a buffer of the largest size a PNG
// of it can take, allocated once. Argument: the png_image flags.
void BM_PngWriteToMemory(benchmark::State& state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_BGR;
    const png_alloc_size_t capacity = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::vector<uint8_t> out(capacity);
    png_alloc_size_t length = 0;
    for (auto _ : state) {
        image.opaque = nullptr;
        image.flags = static_cast<png_uint_32>(state.range(0));
        length = capacity;
        if (png_image_write_to_memory(&image, out.data(), &length, 0, Picture().data(),
                                      -static_cast<png_int_32>(BgrPictureStride(kWidth)),
                                      nullptr) == 0) {
            state.SkipWithError("png_image_write_to_memory failed");
        }
    }
    state.counters["png_bytes"] = static_cast<double>(length);
}

BENCHMARK(BM_TiffPlainWrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffPlainWriteFsync)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTiffFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffScanlineDefault)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TjCompress2InMemory)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJpegToStream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveJpegFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePngFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWriteToMemory)
    ->ArgName("flags")
    ->Arg(0)
    ->Arg(PNG_IMAGE_FLAG_FAST)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Keeps each case's time (the median when repeated) and closes the run with the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
                times_[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto time = [&](const std::string& name) {
            if (auto it = medians_.find(name); it != medians_.end()) return it->second;
            auto it = times_.find(name);
            return it == times_.end() ? NAN : it->second;
        };
        const std::pair<const char*, const char*> ratios[] = {
            {"BM_SaveTiffFile", "BM_TiffPlainWrite"},
            {"BM_SaveTiffFile", "BM_TiffPlainWriteFsync"},
            {"BM_TiffScanlineDefault", "BM_TiffPlainWrite"},
            {"BM_SaveJpegFile", "BM_TjCompress2InMemory"},
            {"BM_EncodeJpegToStream", "BM_TjCompress2InMemory"},
            {"BM_SavePngFile", "BM_PngWriteToMemory/flags:0"},
            {"BM_SavePngFile", "BM_PngWriteToMemory/flags:2"},
        };
        std::printf("\nfolder: %s\n", BenchFolder().c_str());
        for (const auto& [a, b] : ratios) {
            std::printf("%-24s / %-28s = %.2f\n", a, b, time(a) / time(b));
        }
    }

  private:
    std::map<std::string, double> times_, medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("folder", BenchFolder());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
