/*
 * Turns frames counted by CountShown into two per-second rates, which Tick works out whenever it
 * ends a slot. Until a frame sets the base counter, Tick returns nothing.
 */
#include "shell/live_rates.h"

#include <cstdlib>

namespace korvel::halvex {

void LiveRateRing::Reset() {
    time_.fill(0);
    shown_.fill(0);
    last_counter_.fill(0);
    base_ = 0;
}

void LiveRateRing::CountShown(std::uint32_t counter) {
    ++shown_[slot_];
    last_counter_[slot_] = counter;
    if (base_ == 0) base_ = counter - 1;
}

std::optional<LiveRates> LiveRateRing::Tick(std::uint32_t now) {
    const int previous = (slot_ + kSlots - 1) % kSlots;
    // The clock wraps like a 32-bit millisecond counter: the distance is the signed difference.
    const auto elapsed = static_cast<std::int32_t>(now - time_[previous]);
    // Widening before abs keeps the lowest 32-bit distance defined. A clock that jumps back by
    // 1000 or more also ends the slot.
    if (std::abs(static_cast<std::int64_t>(elapsed)) < 1000 || base_ == 0) return std::nullopt;

    time_[slot_] = now;
    std::uint32_t frames = 0;
    std::uint32_t tmin = 0xFFFFFFFF, tmax = 0, cmax = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (time_[i] == 0) continue;
        frames += shown_[i];
        if (time_[i] < tmin) tmin = time_[i];
        if (time_[i] > tmax) tmax = time_[i];
        if (last_counter_[i] > cmax) cmax = last_counter_[i];
    }
    const std::uint32_t span = tmax - tmin;
    std::optional<LiveRates> rates;
    // With one ended slot tmax equals tmin, so the first rates come when a second slot ends.
    if (span != 0) {
        rates = LiveRates{double(frames) * 1000.0 / double(span),
                          double(std::uint32_t(cmax - base_)) * 1000.0 / double(span)};
    }
    slot_ = (slot_ + 1) % kSlots;
    shown_[slot_] = 0;
    // The slot about to be refilled leaves the ring, so its last counter becomes the new base.
    if (last_counter_[slot_] != 0) base_ = last_counter_[slot_];
    return rates;
}

}  // namespace korvel::halvex
