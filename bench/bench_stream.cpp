// How much a frame costs on its way through the library, against the unavoidable floor.
//
//   bench_stream --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Library/<code>: the simulated camera sends as fast as it can; one iteration is one frame
// taken by a consumer that follows the consumer protocol (wait, drain, counter, slot size).
// Process CPU time covers the transfer thread, the simulated camera and the consumer.
// Floor/<code>: one memset of the transfer length plus one memcpy of the frame, the work the
// transfer thread (zero fill) and the camera (the frame's bytes) must do per frame.
#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "korvel_api.h"
#include "usb/sim_camera.h"

namespace {

constexpr int kBuffers = 4;

uint32_t FrameBytes(int code, uint32_t* transfer) {
    uint32_t w = 0, h = 0;
    Korvel_GetBufferSize(code, &w, &h, transfer);
    return w * h * 2;
}

void Library(benchmark::State& state) {
    const int code = static_cast<int>(state.range(0));
    setenv("KORVEL_SIMULATE", "1", 1);
    auto& bus = korvel::sim::Bus::Instance();
    bus.Reset();
    bus.SetStreamRate(0);
    if (Korvel_Init() != 0) {
        state.SkipWithError("Korvel_Init failed");
        return;
    }
    uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    while (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint32_t transfer = 0;
    const uint32_t frame_bytes = FrameBytes(code, &transfer);
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    uint8_t* buffers[kBuffers];
    for (auto& b : buffers) {
        storage.push_back(std::make_unique<uint8_t[]>(KORVEL_MAX_BUFFER_SIZE));
        b = storage.back().get();
        // Touch every page now, as a viewer's buffers are long in use: first-touch page
        // faults belong to the allocation, not to the stream.
        std::memset(b, 0xFF, KORVEL_MAX_BUFFER_SIZE);
        benchmark::DoNotOptimize(b);
    }
    Korvel_RegisterBuffer(kBuffers, buffers);
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    Korvel_StartTrans(code);
    // Let the first frames pass: the camera renders its test picture once at the start.
    uint32_t warm = 0;
    while (warm < 2 * kBuffers) {
        sem_wait(semaphore);
        Korvel_GetBufferIndex(&warm);
    }

    uint32_t last = warm, good = 0, frames = 0;
    for (auto _ : state) {
        uint32_t counter = last;
        while (counter == last) {
            sem_wait(semaphore);
            while (sem_trywait(semaphore) == 0) {
            }
            Korvel_GetBufferIndex(&counter);
        }
        frames += counter - last;  // a backlog counts every frame it holds
        last = counter;
        uint32_t size = 0;
        Korvel_GetBufDataSize(static_cast<int32_t>((counter - 1) % kBuffers), &size);
        good += size == frame_bytes;
    }
    Korvel_StopTrans();
    Korvel_UnregisterBuffer();
    Korvel_Term();
    state.SetItemsProcessed(frames);
    state.counters["frames/iteration"] =
        benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["good"] = good;
    state.SetBytesProcessed(int64_t{frames} * frame_bytes);
}

void Floor(benchmark::State& state) {
    const int code = static_cast<int>(state.range(0));
    uint32_t transfer = 0;
    const uint32_t frame_bytes = FrameBytes(code, &transfer);
    std::vector<uint8_t> source(frame_bytes, 0x80);
    std::vector<std::unique_ptr<uint8_t[]>> slots;
    for (int i = 0; i < kBuffers; ++i) {
        slots.push_back(std::make_unique<uint8_t[]>(transfer));
        std::memset(slots.back().get(), 0xFF, transfer);
        benchmark::DoNotOptimize(slots.back().get());
    }
    int slot = 0;
    for (auto _ : state) {
        uint8_t* buffer = slots[static_cast<size_t>(slot)].get();
        std::memset(buffer, 0, transfer);
        std::memcpy(buffer, source.data(), frame_bytes);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        slot = (slot + 1) % kBuffers;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame_bytes);
}

}  // namespace

// Code 3: 1920 x 1080; code 0: 2048 x 1536.
BENCHMARK(Floor)->Arg(3)->Arg(0)->UseRealTime()->MeasureProcessCPUTime()->Unit(
    benchmark::kMicrosecond);
BENCHMARK(Library)->Arg(3)->Arg(0)->UseRealTime()->MeasureProcessCPUTime()->Unit(
    benchmark::kMicrosecond);

BENCHMARK_MAIN();
