#include "movie_recording/hand_off.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "still_image/bgr_picture.h"

namespace {

// The counter doubles as the futex word the consumer sleeps on: a 32-bit word with nothing
// around it, which is what the kernel compares and sleeps on.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<uint32_t>::is_always_lock_free);

uint32_t* FutexWord(RecordingHandOff& handOff) {
    return reinterpret_cast<uint32_t*>(&handOff.counter);
}

constexpr int32_t kMaxSide = 65535;

}  // namespace

int64_t HandOffPictureBytes(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return 0;
    return BgrPictureStride(width) * height;
}

bool OfferPicture(RecordingHandOff& handOff, const uint8_t* pixels, int32_t width,
                  int32_t height) {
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

void ReleaseHandOff(RecordingHandOff& handOff) { handOff.busy.store(kHandOffFree); }

void WithdrawHandOffBuffer(RecordingHandOff& handOff) {
    TakeHandOffForEncoding(handOff);
    handOff.buffer.store(nullptr);
    ReleaseHandOff(handOff);
}

void WaitForHandOff(RecordingHandOff& handOff, uint32_t seen, int timeoutMs) {
    if (handOff.counter.load() != seen || timeoutMs <= 0) return;
    // Registered before the kernel compares the word: a producer that counts after this sees a
    // sleeper and wakes it; one that counted before changed the word, and the kernel returns at
    // once.
    handOff.sleepers.fetch_add(1);
    const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    syscall(SYS_futex, FutexWord(handOff), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
    handOff.sleepers.fetch_sub(1);
}

void WakeHandOff(RecordingHandOff& handOff) {
    syscall(SYS_futex, FutexWord(handOff), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
