// The newest whole frame out of the library's buffer ring: the one reader that the viewer's
// display thread and still capture, the korvel tool's stream, grab and record, the GStreamer
// element and the Python module use.
//
// A read waits on the data semaphore (monotonic clock), takes every pending signal so that a
// reader that fell behind goes on with the newest frame, takes slot (counter - 1) mod ring size,
// checks the slot's data size against the frame size it expects, hands the slot to its consumer
// and then checks that the library has not begun rewriting that slot meanwhile (see ring_read.h).
//
// It calls the library's exports; the program that links it chooses the library build.
#pragma once

#include <semaphore.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace korvel {

enum class FrameStatus {
    kFrame,       // a whole frame of the expected size was handed to the consumer
    kTimeout,     // no signal within the time-out
    kNoNewFrame,  // signals came, but the counter did not move (a stop, a restart or an unplug)
    kWrongSize,   // the newest slot holds another number of bytes (a short frame); not consumed
    kTorn,        // consumed, but the library began rewriting the slot: discard what was made
};

struct FrameInfo {
    FrameStatus status = FrameStatus::kTimeout;
    std::uint32_t counter = 0;  // the library's frame counter of this frame (1: first of a stream)
    std::uint32_t bytes = 0;    // the slot's data size
    // Frames completed since the previous frame this reader returned that it never returned (the
    // counter's gap); 0 for the first frame after Expect().
    std::uint32_t missed = 0;
    // How many of the data semaphore's signals this read took (0 on a time-out): one per completed
    // frame, and one more for each stop or start of the stream.
    std::uint32_t taken = 0;
    std::chrono::steady_clock::time_point time;  // when the wait for it ended
};

class FrameReader {
  public:
    using Consumer = std::function<void(std::span<const std::uint8_t> frame)>;

    // `ring`: the buffers registered with Korvel_RegisterBuffer, in their order; `semaphore`:
    // the library's data semaphore (Korvel_GetDataSemaphoHandle).
    FrameReader(sem_t* semaphore, std::span<std::uint8_t* const> ring);

    // The size a whole frame has (width * height * 2). Forgets the previous frame's counter: the
    // next read starts a new stream.
    void Expect(std::uint32_t frame_bytes);
    std::uint32_t Expected() const { return frame_bytes_; }

    // Waits up to `timeout` for a frame. On kFrame, `consume` has seen the whole frame (exactly
    // the expected bytes); on kTorn it was called but what it made must be discarded. One reader
    // per consuming thread.
    FrameInfo Read(std::chrono::milliseconds timeout, const Consumer& consume);
    // Read() that copies the frame into `destination` (at least the expected bytes).
    FrameInfo ReadInto(std::chrono::milliseconds timeout, std::span<std::uint8_t> destination);

  private:
    sem_t* semaphore_;
    std::vector<std::uint8_t*> ring_;
    std::uint32_t frame_bytes_ = 0;
    std::uint32_t last_counter_ = 0;
    bool have_last_ = false;
};

}  // namespace korvel
