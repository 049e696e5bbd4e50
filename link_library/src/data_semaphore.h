// The data semaphore: a counting semaphore released once per completed frame.
//
// It belongs to this process alone (an unnamed semaphore, not shared between processes): the
// frame signals are the signals of this process's stream, and a semaphore with a name in the
// file system would let other programs and other users take, add or block them.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <mutex>

namespace korvel {

// A release that would lift the count past this is dropped, without an error.
inline constexpr int kDataSemaphoreMax = 0x10000;

class DataSemaphore {
  public:
    DataSemaphore() = default;
    DataSemaphore(const DataSemaphore&) = delete;
    DataSemaphore& operator=(const DataSemaphore&) = delete;
    ~DataSemaphore() { Close(); }

    // Creates the semaphore with count 0; true when it is open (also when it already was).
    bool Open();
    // Destroys it. Nobody may wait on it any more: Korvel_Term runs with nothing else going on.
    void Close();
    bool IsOpen() const { return handle_.load(std::memory_order_acquire) != nullptr; }
    sem_t* Handle() const { return handle_.load(std::memory_order_acquire); }

    // Adds one count unless the semaphore is missing or already at its maximum.
    void Release();
    // Takes one count without waiting; false when none was there.
    bool TryTake();

  private:
    sem_t semaphore_{};
    std::atomic<sem_t*> handle_{nullptr};
    // Makes the look at the count and the release one step, so the cap holds exactly.
    std::mutex release_lock_;
};

}  // namespace korvel
