// The viewer's process-wide state: the frame buffers the library streams into, the display
// bitmaps, the data semaphore, and the run and alive flags of the worker threads.
//
// Every word that more than one thread touches is atomic. The buffers and bitmaps are
// allocated once at start-up, for every frame size, and freed at shut-down after every worker
// has ended; in between only their contents change.
#pragma once

#include <semaphore.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "movie_recording/hand_off.h"

namespace korvel::halvex {

// Four frame buffers of the largest frame (2048 x 1536 YUV 4:2:2) plus the 512 bytes the
// library's transfer of one frame may overrun: any sensor size fits any buffer.
inline constexpr int kFrameBufferCount = 4;
inline constexpr std::size_t kFrameBufferSize = 0x600200;

struct FrameSize {
    std::int32_t width;
    std::int32_t height;
};

// Frame size of a sensor size code (0 2048x1536, 1 1024x768, 2 640x480, 3 1920x1080); any
// other code reads as 1920x1080.
FrameSize FrameSizeOf(std::int32_t sensor_size_code);
// The display bitmap of a sensor size code: 0 640x480, 1 1024x768, 2 1920x1080, 3 2048x1536.
int DisplayBitmapIndexOf(std::int32_t sensor_size_code);

// One 24-bit bottom-up BGR picture of one frame size (rows of width x 3 bytes, a multiple of
// four for every frame size). Written and read only by the display thread.
struct DisplayBitmap {
    FrameSize size{};
    std::unique_ptr<std::uint8_t[]> pixels;
};

// A worker thread's handshake: whoever starts it sets `run`, the thread sets `alive` as its
// first action and clears it as its last; whoever stops it clears `run` and waits for `alive`.
struct WorkerFlags {
    std::atomic<std::int32_t> run{0};
    std::atomic<std::int32_t> alive{0};
};

// The hand-off of live pictures to the movie recording (movie_recording/hand_off.h): the
// recording thread publishes and withdraws the buffer, the display thread offers pictures.
using korvel::RecordingHandOff;

struct ViewerState {
    std::array<std::uint8_t*, kFrameBufferCount> frame_buffers{};  // set before any worker runs
    std::array<DisplayBitmap, 4> display_bitmaps;
    std::atomic<sem_t*> data_semaphore{nullptr};

    WorkerFlags link;
    WorkerFlags display;
    WorkerFlags recording;
    // 1 from the start of a display thread until its very end: at most one display thread
    // runs, even when the link thread and the user-interface thread restart it at once.
    std::atomic<std::int32_t> display_thread_owned{0};

    // The worker threads themselves, joinable until their stop joins them (under threads_lock,
    // never held while waiting for a worker).
    std::mutex threads_lock;
    std::thread link_thread;
    std::thread display_thread;
    std::thread recording_thread;
    // Notified whenever a worker's alive flag changes or a run flag is cleared, for the threads
    // that wait for workers away from the user-interface thread.
    std::mutex worker_lock;
    std::condition_variable worker_changed;

    RecordingHandOff hand_off;

    // Frames the display thread has shown since the program started, and the processor time
    // it spent up to the last of them: for benchmarks and diagnostics.
    std::atomic<std::uint64_t> frames_shown{0};
    std::atomic<std::uint64_t> display_cpu_nanoseconds{0};
};

ViewerState& State();

// Start-up's allocations and shut-down's releases of the buffers and bitmaps.
void AllocateFrameBuffers();
void FreeFrameBuffers();
void CreateDisplayBitmaps();
void DeleteDisplayBitmaps();

}  // namespace korvel::halvex
