/*
 * Turns a relative wait into one absolute monotonic deadline, and drains the semaphore with one
 * timed wait followed by zero-time polls.
 */
#include "frame_ring/data_semaphore.h"

#include <errno.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace korvel {

bool WaitDataSemaphore(sem_t* semaphore, int ms) {
    if (!semaphore) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return false;
    }
    if (ms == 0) return sem_trywait(semaphore) == 0;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    // Keeps tv_nsec below one second: 1500 ms added at 0.7 s gives 1200000000 ns, carried as one
    // second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int result;
    // The deadline is absolute, so retrying after an interrupting signal does not lengthen the
    // wait.
    do {
        result = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

int TakeDataSignals(sem_t* semaphore, int ms) {
    if (!WaitDataSemaphore(semaphore, ms)) return 0;
    int taken = 1;
    while (WaitDataSemaphore(semaphore, 0)) ++taken;
    return taken;
}

}  // namespace korvel
