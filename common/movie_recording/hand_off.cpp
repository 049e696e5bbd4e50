#include "movie_recording/hand_off.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "still_image/bgr_picture.h"

namespace korvel {

namespace {

constexpr int32_t kMaxSide = 65535;

}  // namespace

int64_t HandOffPictureBytes(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return 0;
    return BgrPictureStride(width) * height;
}

bool OfferPicture(RecordingHandOff& hand_off, const uint8_t* pixels, int32_t width,
                  int32_t height) {
    int32_t free = kHandOffFree;
    if (!hand_off.busy.compare_exchange_strong(free, kHandOffCopying)) return false;
    bool copied = false;
    uint8_t* target = hand_off.buffer.load();
    if (target != nullptr && pixels != nullptr && hand_off.width.load() == width &&
        hand_off.height.load() == height) {
        std::memcpy(target, pixels, static_cast<size_t>(HandOffPictureBytes(width, height)));
        hand_off.counter.fetch_add(1);
        copied = true;
    }
    hand_off.busy.store(kHandOffFree);
    // After the release, so the woken consumer finds the flag free.
    if (copied && hand_off.sleepers.load() != 0) WakeHandOff(hand_off);
    return copied;
}

void PublishHandOffBuffer(RecordingHandOff& hand_off, uint8_t* buffer, int32_t width,
                          int32_t height) {
    hand_off.counter.store(0);
    hand_off.width.store(width);
    hand_off.height.store(height);
    hand_off.buffer.store(buffer);
}

void TakeHandOffForEncoding(RecordingHandOff& hand_off) {
    for (;;) {
        int32_t free = kHandOffFree;
        if (hand_off.busy.compare_exchange_weak(free, kHandOffEncoding)) return;
        std::this_thread::yield();
    }
}

void ReleaseHandOff(RecordingHandOff& hand_off) {
    hand_off.busy.store(kHandOffFree);
}

void WithdrawHandOffBuffer(RecordingHandOff& hand_off) {
    TakeHandOffForEncoding(hand_off);
    hand_off.buffer.store(nullptr);
    ReleaseHandOff(hand_off);
}

void WaitForHandOff(RecordingHandOff& hand_off, uint32_t seen, int timeoutMs) {
    if (hand_off.counter.load() != seen || timeoutMs <= 0) return;
    // Registered before the counter is compared under the mutex: a producer that counts after
    // the registration sees a sleeper and makes its wake-up call once the mutex is free, which
    // is only after this thread sleeps; one that counted before is seen in the comparison.
    hand_off.sleepers.fetch_add(1);
    {
        std::unique_lock lock(hand_off.sleep);
        if (hand_off.counter.load() == seen) {
            hand_off.wake.wait_for(lock, std::chrono::milliseconds(timeoutMs));
        }
    }
    hand_off.sleepers.fetch_sub(1);
}

void WakeHandOff(RecordingHandOff& hand_off) {
    // Taking the mutex orders the call after the comparison of a consumer about to sleep.
    { const std::lock_guard lock(hand_off.sleep); }
    hand_off.wake.notify_all();
}

}  // namespace korvel
