// Movie recording, measured:
//
//   Pipeline/<code>: the simulated camera at its default (USB 2.0) rate; this thread does the
//   display thread's part (wait, newest frame, convert, offer) and a second thread records
//   (encode, write). One iteration is one frame the camera completed. Counters:
//     camera_fps     frames the camera completed per second
//     written_fps    frames the recording wrote per second (should equal camera_fps)
//     recording_cpu  the recording thread's processor time over the wall time, in percent
//     offer_us       this thread's cost of one OfferPicture (the copy), microseconds
//   HandOffWake/<side>: the hand-off alone, a side x side picture offered to a consumer asleep in
//   WaitForHandOff on a second thread; one iteration is one offer and its wake-up. Counters:
//     offer_us         the producer's cost of that OfferPicture (copy and wake-up call)
//     wake_us          from the start of the offer until the consumer runs again
//     consumer_cpu_us  the consumer's processor time per wake-up
//   FlatOut/<code>: pictures offered as soon as the recording takes them; one iteration is one
//   frame written. Beside it TurboJPEG alone on the same picture: tjCompress2 with a kept handle,
//   and EncodeJpegToStream (what the recording calls per frame).
//
// Files go to $KORVEL_BENCH_DIR, else /dev/shm (the cost of the code, not of a disk), else the
// current folder.
//   bench_recording [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <semaphore.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conversion/convert.h"
#include "korvel_api.h"
#include "movie_recording/recording_session.h"
#include "still_image/jpeg_file.h"
#include "usb/sim_camera.h"

using namespace korvel;

namespace {

constexpr int kBuffers = 4;

std::string BenchFile(const char* name) {
    const char* env = getenv("KORVEL_BENCH_DIR");
    std::string folder = env != nullptr && *env != 0     ? env
                         : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                         : ".";
    return folder + "/" + name + "-" + std::to_string(getpid()) + ".avi";
}

uint64_t CpuNanoseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// A recording on its own thread, whose processor clock this thread can read.
class RecordingThread {
  public:
    RecordingThread(int32_t code, const std::string& path) {
        setup_.path = path;
        setup_.sensor_size_code = code;
        setup_.keep_running = [this] { return run_.load(); };
        setup_.progress = &progress;
        thread_ = std::thread([this] { result = RecordMovie(hand_off, setup_); });
        pthread_getcpuclockid(thread_.native_handle(), &cpu_clock);
    }
    ~RecordingThread() { Stop(); }
    void Stop() {
        run_.store(false);
        WakeHandOff(hand_off);
        if (thread_.joinable()) thread_.join();
    }
    RecordingHandOff hand_off;
    std::atomic<uint32_t> progress{0};
    clockid_t cpu_clock{};
    RecordingResult result;

  private:
    std::atomic<bool> run_{true};
    RecordingSetup setup_;
    std::thread thread_;
};

// A camera-like picture: smooth shading, a bright disc, bars and sensor noise.
std::vector<uint8_t> MakePicture(int32_t width, int32_t height) {
    std::vector<uint8_t> bgr(static_cast<size_t>(HandOffPictureBytes(width, height)));
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int32_t y = 0; y < height; ++y) {
        const double fy = double(y) / height;
        for (int32_t x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            double luma = 40 + 150 * fx * (1 - 0.5 * fy);
            const double dx = fx - 0.6, dy = fy - 0.4;
            if (dx * dx + dy * dy < 0.04) luma = 220;
            if (std::fmod(fx * 12, 1.0) < 0.08) luma *= 0.4;
            for (int c = 0; c < 3; ++c) {
                bgr[(size_t(y) * width + x) * 3 + c] =
                    uint8_t(std::clamp(luma * (0.8 + 0.15 * c) + noise(rng), 0.0, 255.0));
            }
        }
    }
    return bgr;
}

void Pipeline(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const RecordingFormat format = RecordingFormatOf(code);
    setenv("KORVEL_SIMULATE", "1", 1);
    korvel::sim::Bus::Instance().Reset();  // the default stream rate
    if (Korvel_Init() != 0) return state.SkipWithError("Korvel_Init failed");
    uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    while (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    uint8_t* buffers[kBuffers];
    for (auto& b : buffers) {
        storage.push_back(std::make_unique<uint8_t[]>(KORVEL_MAX_BUFFER_SIZE));
        b = storage.back().get();
        std::memset(b, 0, KORVEL_MAX_BUFFER_SIZE);
    }
    Korvel_RegisterBuffer(kBuffers, buffers);
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    std::vector<uint8_t> picture(
        static_cast<size_t>(HandOffPictureBytes(format.width, format.height)));
    const uint32_t frameBytes = uint32_t(format.width) * uint32_t(format.height) * 2;

    const std::string path = BenchFile("bench_recording_pipeline");
    RecordingThread recording(code, path);
    Korvel_StartTrans(code);

    uint32_t last = 0;
    uint64_t offerNs = 0, offers = 0;
    // One camera frame: wait for it, and do the display thread's part for the newest one.
    auto takeFrame = [&] {
        for (;;) {
            sem_wait(semaphore);
            while (sem_trywait(semaphore) == 0) {
            }
            uint32_t counter = 0;
            Korvel_GetBufferIndex(&counter);
            if (counter == last) continue;
            last = counter;
            const int slot = int((counter - 1) % kBuffers);
            uint32_t size = 0;
            Korvel_GetBufDataSize(slot, &size);
            if (size != frameBytes) return;
            ConvertYuv422ToBgr24(format.height, format.width, buffers[slot], picture.data());
            const auto t0 = std::chrono::steady_clock::now();
            OfferPicture(recording.hand_off, picture.data(), format.width, format.height);
            offerNs += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count());
            ++offers;
            return;
        }
    };
    // Past the skip threshold and the camera's first frames.
    while (recording.progress.load() < 3) takeFrame();

    const uint32_t cameraStart = last;
    const uint32_t writtenStart = recording.progress.load();
    const uint64_t cpuStart = CpuNanoseconds(recording.cpu_clock);
    const auto wallStart = std::chrono::steady_clock::now();
    offerNs = offers = 0;
    for (auto _ : state) takeFrame();
    // The last frame offered is still being encoded: wait for it so it counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (recording.hand_off.busy.load() != kHandOffFree) std::this_thread::yield();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const uint64_t cpu = CpuNanoseconds(recording.cpu_clock) - cpuStart;
    const uint32_t written = recording.progress.load() - writtenStart;
    const uint32_t completed = last - cameraStart;

    recording.Stop();
    Korvel_StopTrans();
    Korvel_UnregisterBuffer();
    Korvel_Term();
    unlink(path.c_str());

    state.counters["camera_fps"] = completed / wall;
    state.counters["written_fps"] = written / wall;
    state.counters["recording_cpu"] = 100.0 * double(cpu) / 1e9 / wall;
    state.counters["cpu_ms_per_frame"] = written ? double(cpu) / 1e6 / written : 0.0;
    state.counters["offer_us"] = offers ? double(offerNs) / 1e3 / double(offers) : 0.0;
    state.counters["file_fps"] = recording.result.FramesPerSecond();
}

void HandOffWake(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> buffer(static_cast<size_t>(HandOffPictureBytes(side, side)));
    const std::vector<uint8_t> picture(buffer.size(), 0x55);
    RecordingHandOff hand_off;
    PublishHandOffBuffer(hand_off, buffer.data(), side, side);
    std::atomic<bool> run{true};
    std::atomic<int64_t> wokeNs{0};
    const auto nowNs = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
    std::thread consumer([&] {
        uint32_t seen = 0;
        while (run.load()) {
            WaitForHandOff(hand_off, seen, 1000);
            const uint32_t counter = hand_off.counter.load();
            if (counter != seen) {
                seen = counter;
                wokeNs.store(nowNs());
            }
        }
    });
    clockid_t consumerClock{};
    pthread_getcpuclockid(consumer.native_handle(), &consumerClock);
    const uint64_t cpuStart = CpuNanoseconds(consumerClock);
    int64_t offerNs = 0, wakeNs = 0;
    for (auto _ : state) {
        while (hand_off.sleepers.load() == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // well asleep
        wokeNs.store(0);
        const int64_t t0 = nowNs();
        OfferPicture(hand_off, picture.data(), side, side);
        offerNs += nowNs() - t0;
        int64_t woke = 0;
        while ((woke = wokeNs.load()) == 0) std::this_thread::yield();
        wakeNs += woke - t0;
    }
    const uint64_t cpu = CpuNanoseconds(consumerClock) - cpuStart;
    run.store(false);
    WakeHandOff(hand_off);
    consumer.join();
    const double n = double(state.iterations());
    state.counters["offer_us"] = double(offerNs) / 1e3 / n;
    state.counters["wake_us"] = double(wakeNs) / 1e3 / n;
    state.counters["consumer_cpu_us"] = double(cpu) / 1e3 / n;
}

void FlatOut(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const RecordingFormat format = RecordingFormatOf(code);
    const std::vector<uint8_t> picture = MakePicture(format.width, format.height);
    const std::string path = BenchFile("bench_recording_flat");
    RecordingThread recording(code, path);
    while (recording.hand_off.buffer.load() == nullptr) std::this_thread::yield();
    // Through the skip threshold.
    for (uint32_t i = 0; i < format.skip_threshold; ++i) {
        while (!OfferPicture(recording.hand_off, picture.data(), format.width, format.height)) {
        }
    }
    const uint64_t cpuStart = CpuNanoseconds(recording.cpu_clock);
    uint32_t written = recording.progress.load();
    for (auto _ : state) {
        while (!OfferPicture(recording.hand_off, picture.data(), format.width, format.height)) {
            std::this_thread::yield();
        }
        while (recording.progress.load() == written) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        written = recording.progress.load();
    }
    const uint64_t cpu = CpuNanoseconds(recording.cpu_clock) - cpuStart;
    recording.Stop();
    unlink(path.c_str());
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = double(cpu) / 1e6 / double(state.iterations());
    if (recording.result.end != RecordingEnd::kStopped) state.SkipWithError("the recording failed");
}

void TurboJpegAlone(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const RecordingFormat format = RecordingFormatOf(code);
    const std::vector<uint8_t> picture = MakePicture(format.width, format.height);
    tjhandle tj = tjInitCompress();
    std::vector<uint8_t> area(tjBufSize(format.width, format.height, TJSAMP_420));
    for (auto _ : state) {
        unsigned char* out = area.data();
        unsigned long size = area.size();
        tjCompress2(tj, picture.data(), format.width, 0, format.height, TJPF_BGR, &out, &size,
                    TJSAMP_420, kJpegQuality, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(size);
    }
    tjDestroy(tj);
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void EncodeJpegToStreamAlone(benchmark::State& state) {
    const int32_t code = static_cast<int32_t>(state.range(0));
    const RecordingFormat format = RecordingFormatOf(code);
    const std::vector<uint8_t> picture = MakePicture(format.width, format.height);
    std::vector<uint8_t> area(JpegOutputAreaSize(format.width, format.height));
    JpegEncoder encoder;
    const BgrPicture view{format.width, format.height, picture};
    for (auto _ : state) benchmark::DoNotOptimize(EncodeJpegToStream(encoder, view, area));
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// 3 = 1920 x 1080, 1 = 1024 x 768: the sizes the viewer offers.
BENCHMARK(Pipeline)->Arg(3)->Arg(1)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);
// 16: the wake-up alone; 1024: with a copy of 3 MB, about a camera picture.
BENCHMARK(HandOffWake)
    ->Arg(16)
    ->Arg(1024)
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatOut)->Arg(3)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TurboJpegAlone)->Arg(3)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeJpegToStreamAlone)->Arg(3)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
