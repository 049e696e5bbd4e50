#include "data_semaphore.h"

#include <fcntl.h>

#include <mutex>
#include <string>

namespace korvel {

namespace {

std::mutex g_name_lock;
std::string& Name() {
    static std::string* name = new std::string(kDataSemaphoreName);
    return *name;
}

}  // namespace

void SetDataSemaphoreName(const char* name) {
    std::lock_guard<std::mutex> lock(g_name_lock);
    Name() = name;
}

const char* DataSemaphoreName() {
    std::lock_guard<std::mutex> lock(g_name_lock);
    return Name().c_str();
}

bool DataSemaphore::Open() {
    if (IsOpen()) return true;
    sem_t* sem = sem_open(DataSemaphoreName(), O_CREAT, 0600, 0);
    if (sem == SEM_FAILED) return false;
    handle_.store(sem, std::memory_order_release);
    return true;
}

void DataSemaphore::Close() {
    sem_t* sem = handle_.exchange(nullptr, std::memory_order_acq_rel);
    if (sem != nullptr) sem_close(sem);
}

void DataSemaphore::Release() {
    sem_t* sem = Handle();
    if (sem == nullptr) return;
    int value = 0;
    // Two threads may both pass this check at the cap; a count of 65537 harms nobody, and the
    // cap only exists so a consumer that stopped waiting cannot make the count grow forever.
    if (sem_getvalue(sem, &value) == 0 && value >= kDataSemaphoreMax) return;
    sem_post(sem);
}

bool DataSemaphore::TryTake() {
    sem_t* sem = Handle();
    return sem != nullptr && sem_trywait(sem) == 0;
}

}  // namespace korvel
