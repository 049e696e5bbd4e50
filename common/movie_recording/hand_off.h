// The hand-off of live pictures to a movie recording: one buffer that the recording publishes
// and withdraws, a busy flag that guards it, and a counter of the pictures copied in.
//
// Producer (the viewer's display thread, the korvel tool's stream loop): OfferPicture after
// each converted picture. It never waits: a picture that finds the buffer busy is dropped.
// Consumer (the recording): publish, wait for a picture, take for encoding, release, withdraw.
//
// The busy flag leaves kHandOffFree only by a compare-and-exchange from kHandOffFree, and goes
// back to it by the thread that set it. A picture is therefore never encoded while it is being
// copied, and the buffer is freed only after it was withdrawn with no copy in progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvel {

inline constexpr int32_t kHandOffFree = 0;
inline constexpr int32_t kHandOffEncoding = 1;
inline constexpr int32_t kHandOffCopying = 2;

struct RecordingHandOff {
    // Bottom-up BGR picture of width x height (rows of BgrPictureStride(width) bytes), or null
    // while no recording wants pictures. Set last when published, so a producer that sees the
    // pointer also sees the size published with it.
    std::atomic<uint8_t*> buffer{nullptr};
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
    std::atomic<int32_t> busy{kHandOffFree};
    // Pictures copied in since the recording began. The consumer sleeps until it changes and
    // the producer wakes it after each copy.
    std::atomic<uint32_t> counter{0};
    // Consumers asleep or about to sleep in WaitForHandOff: the producer makes the wake-up call
    // only when one is.
    std::atomic<int32_t> sleepers{0};
    // The consumer's sleep. The consumer holds the mutex only to compare the counter before it
    // sleeps; the producer takes it, only while a consumer sleeps, just to order its wake-up
    // call after that comparison.
    std::mutex sleep;
    std::condition_variable wake;
};

// Bytes of the hand-off buffer for a picture of width x height; 0 outside 1 to 65535.
int64_t HandOffPictureBytes(int32_t width, int32_t height);

// --- Producer.
// Copies the picture (HandOffPictureBytes(width, height) bytes, the layout of a display
// bitmap) into the published buffer when the flag is free, a buffer is published and its size
// is width x height; then adds 1 to the counter and wakes a sleeping consumer. Returns whether
// the picture was handed over. Never waits for the recording: the wake-up call, made only while
// a consumer sleeps, takes the mutex that a consumer holds just to compare the counter.
bool OfferPicture(RecordingHandOff& hand_off, const uint8_t* pixels, int32_t width, int32_t height);

// --- Consumer (one recording at a time).
// Starts a recording's hand-off: counter to 0, then the size, then the buffer.
void PublishHandOffBuffer(RecordingHandOff& hand_off, uint8_t* buffer, int32_t width,
                          int32_t height);
// Takes the flag for reading the buffer, yielding while a copy runs (a copy is one memcpy).
void TakeHandOffForEncoding(RecordingHandOff& hand_off);
void ReleaseHandOff(RecordingHandOff& hand_off);
// Takes the flag, nulls the buffer and releases: afterwards no producer touches the buffer and
// it may be freed.
void WithdrawHandOffBuffer(RecordingHandOff& hand_off);
// Sleeps until the counter differs from `seen` or `timeoutMs` milliseconds pass (spurious
// returns are possible; the caller reads the counter again). Returns at once when it already
// differs.
void WaitForHandOff(RecordingHandOff& hand_off, uint32_t seen, int timeoutMs);
// Wakes a consumer sleeping in WaitForHandOff, so that it notices a stop at once.
void WakeHandOff(RecordingHandOff& hand_off);

}  // namespace korvel
