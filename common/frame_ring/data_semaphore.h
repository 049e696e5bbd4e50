// Waiting on the library's data semaphore, which it posts once for every completed frame.
#pragma once

#include <semaphore.h>

namespace korvel {

// Takes one count of the data semaphore, waiting up to `ms` milliseconds on the monotonic clock
// (0: only a count already there). False on a time-out or error; without a semaphore it sleeps
// `ms` and fails.
bool WaitDataSemaphore(sem_t* semaphore, int ms);

// Waits up to `ms` milliseconds for a count, then takes every count already pending as well, so
// that a reader that fell behind goes on with the newest frame. Returns how many counts it took
// (0 on a time-out).
int TakeDataSignals(sem_t* semaphore, int ms);

}  // namespace korvel
