// The library's millisecond clock: 32 bits from the monotonic clock, wrapping like a tick count.
#pragma once

#include <cstdint>
#include <ctime>

namespace korvel {

inline uint32_t MillisecondClock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Elapsed time between two readings: the absolute value of their signed 32-bit difference.
inline uint32_t ElapsedMs(uint32_t from, uint32_t to) {
    const int32_t d = static_cast<int32_t>(to - from);
    return d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
}

}  // namespace korvel
