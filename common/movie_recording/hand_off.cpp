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

bool OfferPicture(RecordingHandOff& handOff, const uint8_t* pixels, int32_t width, int32_t height) {
    int32_t free = kHandOffFree;
    if (!handOff.busy.compare_exchange_strong(free, kHandOffCopying)) return false;
    bool copied = false;
    uint8_t* target = handOff.buffer.load();
    if (target != nullptr && pixels != nullptr && handOff.width.load() == width &&
        handOff.height.load() == height) {
        std::memcpy(target, pixels, static_cast<size_t>(HandOffPictureBytes(width, height)));
        handOff.counter.fetch_add(1);
        copied = true;
    }
    handOff.busy.store(kHandOffFree);
    // After the release, so the woken consumer finds the flag free.
    if (copied && handOff.sleepers.load() != 0) WakeHandOff(handOff);
    return copied;
}

void PublishHandOffBuffer(RecordingHandOff& handOff, uint8_t* buffer, int32_t width,
                          int32_t height) {
    handOff.counter.store(0);
    handOff.width.store(width);
    handOff.height.store(height);
    handOff.buffer.store(buffer);
}

void TakeHandOffForEncoding(RecordingHandOff& handOff) {
    for (;;) {
        int32_t free = kHandOffFree;
        if (handOff.busy.compare_exchange_weak(free, kHandOffEncoding)) return;
        std::this_thread::yield();
    }
}

void ReleaseHandOff(RecordingHandOff& handOff) {
    handOff.busy.store(kHandOffFree);
}

void WithdrawHandOffBuffer(RecordingHandOff& handOff) {
    TakeHandOffForEncoding(handOff);
    handOff.buffer.store(nullptr);
    ReleaseHandOff(handOff);
}

void WaitForHandOff(RecordingHandOff& handOff, uint32_t seen, int timeoutMs) {
    if (handOff.counter.load() != seen || timeoutMs <= 0) return;
    // Registered before the counter is compared under the mutex: a producer that counts after
    // the registration sees a sleeper and makes its wake-up call once the mutex is free, which
    // is only after this thread sleeps; one that counted before is seen in the comparison.
    handOff.sleepers.fetch_add(1);
    {
        std::unique_lock lock(handOff.sleep);
        if (handOff.counter.load() == seen) {
            handOff.wake.wait_for(lock, std::chrono::milliseconds(timeoutMs));
        }
    }
    handOff.sleepers.fetch_sub(1);
}

void WakeHandOff(RecordingHandOff& handOff) {
    // Taking the mutex orders the call after the comparison of a consumer about to sleep.
    { const std::lock_guard lock(handOff.sleep); }
    handOff.wake.notify_all();
}

}  // namespace korvel
