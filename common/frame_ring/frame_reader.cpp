/*
 * Turns semaphore signals and the library's frame counter into at most one consumed frame per
 * read. Read() drains the signals, maps the counter to a slot, lends that slot to the consumer
 * without copying it, then reads the counter again to judge the result. The last counter carries
 * over between reads, and until Expect() is called the expected size is 0.
 */
#include "frame_ring/frame_reader.h"

#include <cstring>

#include "frame_ring/data_semaphore.h"
#include "frame_ring/ring_read.h"
#include "korvel_api.h"

namespace korvel {

FrameReader::FrameReader(sem_t* semaphore, std::span<std::uint8_t* const> ring)
    : semaphore_(semaphore), ring_(ring.begin(), ring.end()) {}

void FrameReader::Expect(std::uint32_t frame_bytes) {
    frame_bytes_ = frame_bytes;
    have_last_ = false;
    last_counter_ = 0;
}

FrameInfo FrameReader::Read(std::chrono::milliseconds timeout, const Consumer& consume) {
    FrameInfo info;
    // Clamped before narrowing to int: a negative timeout becomes 0, a huge one stops at 2^30 ms.
    const auto ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        std::max<std::chrono::milliseconds::rep>(timeout.count(), 0), 1 << 30));
    const int signals = TakeDataSignals(semaphore_, ms);
    info.time = std::chrono::steady_clock::now();
    if (signals <= 0) return info;  // kTimeout
    info.taken = static_cast<std::uint32_t>(signals);
    const auto capacity = static_cast<std::uint32_t>(ring_.size());
    std::uint32_t counter = 0;
    Korvel_GetBufferIndex(&counter);
    info.counter = counter;
    if (counter == 0 || capacity == 0 || (have_last_ && counter == last_counter_)) {
        info.status = FrameStatus::kNoNewFrame;
        return info;
    }
    // A counter below the last one belongs to a new stream (a restart after a re-plug).
    info.missed = have_last_ && counter > last_counter_ ? counter - last_counter_ - 1 : 0;
    // Stored before the size check, so a short or torn frame counts as seen and the next read does
    // not add it to missed.
    have_last_ = true;
    last_counter_ = counter;
    // With 4 buffers, counter 6 gives slot 1; the zero test above keeps counter - 1 from wrapping.
    const std::uint32_t slot = (counter - 1) % capacity;
    Korvel_GetBufDataSize(static_cast<std::int32_t>(slot), &info.bytes);
    if (info.bytes != frame_bytes_ || ring_[slot] == nullptr) {
        info.status = FrameStatus::kWrongSize;
        return info;
    }
    {
        RingRead reading;
        consume(std::span<const std::uint8_t>(ring_[slot], frame_bytes_));
    }
    std::uint32_t now = counter;
    Korvel_GetBufferIndex(&now);
    info.status =
        FrameStillWhole(counter, now, capacity) ? FrameStatus::kFrame : FrameStatus::kTorn;
    return info;
}

FrameInfo FrameReader::ReadInto(std::chrono::milliseconds timeout,
                                std::span<std::uint8_t> destination) {
    return Read(timeout, [&](std::span<const std::uint8_t> frame) {
        std::memcpy(destination.data(), frame.data(), std::min(frame.size(), destination.size()));
    });
}

}  // namespace korvel
