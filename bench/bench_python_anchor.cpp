// The C anchor of bench_python.py that keeps its frames: the Python module's consumer loop in
// C++, reading each frame through the same frame reader with one copy out of the ring into
// memory it owns, and printing the same line each second. Not run on its own.
//   bench_python_anchor SIZE_CODE SECONDS     (KORVEL_SIMULATE picks the simulated camera)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "frame_ring/frame_reader.h"
#include "korvel_api.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_python_anchor SIZE_CODE SECONDS\n");
        return 2;
    }
    const int code = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    if (Korvel_Init() != 0) return 1;
    uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    for (int i = 0; i < 500 && (status & KORVEL_STATUS_NOT_CONNECTED); ++i) {
        Korvel_GetInformation(0, &status);
        struct timespec pause = {0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    uint32_t width = 0, height = 0, bytes = 0;
    Korvel_GetBufferSize(code, &width, &height, &bytes);
    constexpr int kBuffers = 8;  // as the module's streams
    std::vector<std::unique_ptr<uint8_t[]>> storage;
    std::vector<uint8_t*> ring;
    for (int i = 0; i < kBuffers; ++i) {
        storage.push_back(std::make_unique<uint8_t[]>(bytes));
        ring.push_back(storage.back().get());
    }
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    korvel::FrameReader reader(semaphore, ring);
    reader.Expect(width * height * 2);
    Korvel_RegisterBuffer(kBuffers, ring.data());
    if (Korvel_StartTrans(code) != 0) return 1;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto tick = start;
    uint64_t received = 0;
    uint32_t counter = 0;
    while (tick - start < std::chrono::seconds(seconds)) {
        // A fresh frame each time, as the module hands each its own array.
        std::unique_ptr<uint8_t[]> frame(new uint8_t[width * height * 2]);
        const korvel::FrameInfo info =
            reader.ReadInto(std::chrono::milliseconds(20), {frame.get(), width * height * 2});
        if (info.status == korvel::FrameStatus::kFrame) {
            ++received;
            counter = info.counter;
        }
        if (Clock::now() - tick >= std::chrono::seconds(1)) {
            tick += std::chrono::seconds(1);
            std::printf("tick completed %u received %llu\n", counter,
                        static_cast<unsigned long long>(received));
            std::fflush(stdout);
        }
    }
    Korvel_StopTrans();
    Korvel_UnregisterBuffer();
    Korvel_Term();
    return 0;
}
