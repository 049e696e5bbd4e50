// The data semaphore: a counting semaphore released once per completed frame, named so that
// every process that starts the library finds the same one.
#pragma once

#include <semaphore.h>

#include <atomic>

namespace korvel {

inline constexpr char kDataSemaphoreName[] = "/Korvel_API_USB_CVT_Sync";
// A release that would lift the count past this is dropped, without an error.
inline constexpr int kDataSemaphoreMax = 0x10000;

// The name the next Open uses: kDataSemaphoreName unless a test process chose its own, so that
// test processes running side by side do not share one semaphore. Not for the library's users.
void SetDataSemaphoreName(const char* name);
const char* DataSemaphoreName();

class DataSemaphore {
public:
    DataSemaphore() = default;
    DataSemaphore(const DataSemaphore&) = delete;
    DataSemaphore& operator=(const DataSemaphore&) = delete;
    ~DataSemaphore() { Close(); }

    // Creates (or opens) the named semaphore, mode 0600, initial count 0. False on failure.
    bool Open();
    void Close();
    bool IsOpen() const { return handle_.load(std::memory_order_acquire) != nullptr; }
    sem_t* Handle() const { return handle_.load(std::memory_order_acquire); }

    // Adds one count unless the semaphore is missing or already at its maximum.
    void Release();
    // Takes one count without waiting; false when none was there.
    bool TryTake();

private:
    std::atomic<sem_t*> handle_{nullptr};
};

}  // namespace korvel
