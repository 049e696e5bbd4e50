// stream and grab: the consumer side of the frame stream, as any program on the library does it.
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "cli.h"
#include "korvel_api.h"

namespace korvel::cli {

namespace {

constexpr int kBufferCount = 4;
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

struct StreamArgs {
    int32_t size_code = KORVEL_SIZE_1920x1080;
    int64_t seconds = 0;  // 0: until interrupted
    std::string file;
};

// Registered buffers for the life of a command, unregistered before they are freed.
class FrameBuffers {
public:
    explicit FrameBuffers(uint32_t bytes) {
        for (auto& b : storage_) b = std::make_unique<uint8_t[]>(bytes);
        for (int i = 0; i < kBufferCount; ++i) pointers_[i] = storage_[i].get();
        Korvel_RegisterBuffer(kBufferCount, pointers_);
    }
    ~FrameBuffers() { Korvel_UnregisterBuffer(); }
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;
    const uint8_t* Slot(uint32_t slot) const { return pointers_[slot % kBufferCount]; }

private:
    std::unique_ptr<uint8_t[]> storage_[kBufferCount];
    uint8_t* pointers_[kBufferCount] = {};
};

// Waits for the next frame as the consumer protocol says. Returns the newest slot's counter
// when a new frame arrived (its size in *size), 0 otherwise.
uint32_t NextFrame(sem_t* semaphore, uint32_t* last_counter, uint32_t* size) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000;
    }
    if (sem_timedwait(semaphore, &until) != 0) return 0;
    while (sem_trywait(semaphore) == 0) {
    }
    uint32_t counter = 0;
    Korvel_GetBufferIndex(&counter);
    if (counter == *last_counter) return 0;  // a stop, a restart or an unplug woke us
    *last_counter = counter;
    Korvel_GetBufDataSize(static_cast<int32_t>((counter - 1) % kBufferCount), size);
    return counter;
}

bool ParseStreamArgs(const Args& args, bool want_file, StreamArgs* out, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size()) {
            const auto code = ParseDecimal(args[++i], 0, 3);
            if (!code) return (*error = "--size takes a sensor size code 0 to 3"), false;
            out->size_code = static_cast<int32_t>(*code);
        } else if (!want_file && args[i] == "--seconds" && i + 1 < args.size()) {
            const auto seconds = ParseDecimal(args[++i], 1, 86400);
            if (!seconds) return (*error = "--seconds takes 1 to 86400"), false;
            out->seconds = *seconds;
        } else if (want_file && out->file.empty() && args[i].rfind("--", 0) != 0) {
            out->file = args[i];
        } else {
            return (*error = "unexpected argument '" + args[i] + "'"), false;
        }
    }
    if (want_file && out->file.empty()) return (*error = "grab needs a file name"), false;
    return true;
}

uint32_t FrameBytes(int32_t code, uint32_t* buffer_size) {
    uint32_t width = 0, height = 0;
    Korvel_GetBufferSize(code, &width, &height, buffer_size);
    return width * height * 2;
}

}  // namespace

int CommandStream(const Options& options, const Args& args) {
    StreamArgs sa;
    std::string error;
    if (!ParseStreamArgs(args, false, &sa, &error)) return UsageError(error);
    if (!StartCamera(options)) return kExitFailure;

    uint32_t buffer_size = 0;
    const uint32_t frame_bytes = FrameBytes(sa.size_code, &buffer_size);
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    int exit_code = kExitOk;
    {
        FrameBuffers buffers(buffer_size);
        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
        if (Korvel_StartTrans(sa.size_code) != 0) {
            std::fprintf(stderr, "korvel: the stream could not be started\n");
            exit_code = kExitFailure;
        } else {
            std::printf("streaming size code %d (%u bytes a frame); Ctrl-C stops\n",
                        sa.size_code, frame_bytes);
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            auto tick = start;
            uint32_t last = 0, completed = 0, good = 0, good_in_second = 0;
            int64_t elapsed = 0;
            while (!g_interrupted && (sa.seconds == 0 || elapsed < sa.seconds)) {
                uint32_t size = 0;
                if (NextFrame(semaphore, &last, &size) != 0) {
                    completed = last;
                    if (size == frame_bytes) {
                        ++good;
                        ++good_in_second;
                    }
                }
                if (Clock::now() - tick >= std::chrono::seconds(1)) {
                    tick += std::chrono::seconds(1);
                    ++elapsed;
                    std::printf("%3llds  completed %u  right size %u  %.1f frames/s\n",
                                static_cast<long long>(elapsed), completed, good,
                                static_cast<double>(good_in_second));
                    std::fflush(stdout);
                    good_in_second = 0;
                }
            }
            Korvel_StopTrans();
        }
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    StopCamera();
    return exit_code;
}

int CommandGrab(const Options& options, const Args& args) {
    StreamArgs sa;
    std::string error;
    if (!ParseStreamArgs(args, true, &sa, &error)) return UsageError(error);
    if (!StartCamera(options)) return kExitFailure;

    uint32_t buffer_size = 0;
    const uint32_t frame_bytes = FrameBytes(sa.size_code, &buffer_size);
    sem_t* semaphore = nullptr;
    Korvel_GetDataSemaphoHandle(&semaphore);
    std::vector<uint8_t> frame;
    {
        FrameBuffers buffers(buffer_size);
        if (Korvel_StartTrans(sa.size_code) == 0) {
            uint32_t last = 0, good = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (good < 2 && std::chrono::steady_clock::now() < deadline) {
                uint32_t size = 0;
                const uint32_t counter = NextFrame(semaphore, &last, &size);
                if (counter != 0 && size == frame_bytes && ++good == 2) {
                    const uint8_t* slot = buffers.Slot(counter - 1);
                    frame.assign(slot, slot + frame_bytes);
                }
            }
            Korvel_StopTrans();
        }
    }
    StopCamera();
    if (frame.empty()) {
        std::fprintf(stderr, "korvel: no complete frame arrived\n");
        return kExitFailure;
    }
    std::FILE* out = std::fopen(sa.file.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "korvel: cannot create %s\n", sa.file.c_str());
        return kExitFailure;
    }
    const bool written = std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "korvel: writing %s failed\n", sa.file.c_str());
        return kExitFailure;
    }
    std::printf("%s: %u bytes, YUV 4:2:2 (Y0 U Y1 V)\n", sa.file.c_str(), frame_bytes);
    return kExitOk;
}

}  // namespace korvel::cli
