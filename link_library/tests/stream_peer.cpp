// A second program on the library, for the tests that need more than one process: it starts the
// shipped library on its own simulated camera, streams a number of frames while it waits on the
// data semaphore for each, and checks that every signal it takes belongs to a frame of its own
// stream and that the frame it then finds is complete.
//
//   korvel_stream_peer SIZE_CODE FRAMES
//
// Exit status 0 when all went well; otherwise a code of the failed step below, with a line on
// standard error.
#include <semaphore.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "korvel_api.h"

namespace {

enum Exit {
    kOk = 0,
    kUsage = 2,
    kInitFailed = 3,
    kNoCamera = 4,
    kSetupFailed = 5,
    kSignalLost = 6,
    kForeignSignal = 7,
    kWrongSize = 8,
};

constexpr int kBuffers = 4;
constexpr auto kConnectWait = std::chrono::seconds(5);
// Generous: two programs and sanitizers may share two cores.
constexpr time_t kFrameWaitSeconds = 3;

int Fail(Exit code, const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "stream peer: %s (%ld, %ld)\n", what, a, b);
    Korvel_StopTrans();
    Korvel_Term();
    return code;
}

uint32_t Counter() {
    uint32_t counter = 0;
    Korvel_GetBufferIndex(&counter);
    return counter;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvel_stream_peer SIZE_CODE FRAMES\n");
        return kUsage;
    }
    const int32_t code = std::atoi(argv[1]);
    const uint32_t frames = static_cast<uint32_t>(std::atol(argv[2]));

    setenv("KORVEL_SIMULATE", "1", 1);
    if (const int32_t r = Korvel_Init(); r != 0) {
        std::fprintf(stderr, "stream peer: Korvel_Init returned %d\n", r);
        return kInitFailed;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
    uint32_t status = KORVEL_STATUS_NOT_CONNECTED;
    while (Korvel_GetInformation(0, &status) == 0 && (status & KORVEL_STATUS_NOT_CONNECTED)) {
        if (std::chrono::steady_clock::now() > deadline) return Fail(kNoCamera, "no camera");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    uint32_t width = 0, height = 0, size = 0;
    if (Korvel_GetBufferSize(code, &width, &height, &size) != 0) {
        return Fail(kSetupFailed, "buffer size", code);
    }
    std::unique_ptr<uint8_t[]> storage[kBuffers];
    uint8_t* buffers[kBuffers];
    for (int i = 0; i < kBuffers; ++i) {
        storage[i] = std::make_unique<uint8_t[]>(size);
        buffers[i] = storage[i].get();
    }
    sem_t* semaphore = nullptr;
    if (Korvel_RegisterBuffer(kBuffers, buffers) != 0 ||
        Korvel_GetDataSemaphoHandle(&semaphore) != 0 || semaphore == nullptr ||
        Korvel_StartTrans(code) != 0) {
        return Fail(kSetupFailed, "start");
    }

    const uint32_t frame_bytes = width * height * 2;
    for (uint32_t taken = 1; taken <= frames; ++taken) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += kFrameWaitSeconds;
        if (sem_timedwait(semaphore, &until) != 0) {
            return Fail(kSignalLost, "no signal for a frame: taken, frame counter", taken,
                        Counter());
        }
        // Each frame is counted before it is signalled: more signals than frames are signals
        // of somebody else's stream.
        const uint32_t counter = Counter();
        if (taken > counter) {
            return Fail(kForeignSignal, "a signal without a frame: taken, frame counter", taken,
                        counter);
        }
        uint32_t slot_size = 0;
        Korvel_GetBufDataSize(static_cast<int32_t>((counter - 1) % kBuffers), &slot_size);
        // The size read is final unless the stream has come round to that slot again since.
        if (Counter() - counter < kBuffers - 1 && slot_size != frame_bytes) {
            return Fail(kWrongSize, "frame of the wrong size: size, frame", slot_size, counter);
        }
    }
    Korvel_StopTrans();
    Korvel_Term();
    return kOk;
}
