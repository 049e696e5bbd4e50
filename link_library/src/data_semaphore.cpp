#include "data_semaphore.h"

namespace korvel {

namespace {

// Shared between the threads of this process only.
constexpr int kProcessPrivate = 0;

}  // namespace

bool DataSemaphore::Open() {
    if (IsOpen()) return true;
    if (sem_init(&semaphore_, kProcessPrivate, 0) != 0) return false;
    handle_.store(&semaphore_, std::memory_order_release);
    return true;
}

void DataSemaphore::Close() {
    sem_t* sem = handle_.exchange(nullptr, std::memory_order_acq_rel);
    if (sem == nullptr) return;
    // A release that loaded the handle just before finishes first.
    std::lock_guard<std::mutex> lock(release_lock_);
    sem_destroy(sem);
}

void DataSemaphore::Release() {
    std::lock_guard<std::mutex> lock(release_lock_);
    sem_t* sem = Handle();
    if (sem == nullptr) return;
    // The cap exists so that a consumer that stopped waiting cannot make the count grow forever.
    int value = 0;
    if (sem_getvalue(sem, &value) == 0 && value >= kDataSemaphoreMax) return;
    sem_post(sem);
}

bool DataSemaphore::TryTake() {
    sem_t* sem = Handle();
    return sem != nullptr && sem_trywait(sem) == 0;
}

}  // namespace korvel
