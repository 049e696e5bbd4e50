// The live caption's two frame rates: frames the display thread showed and frames the library
// completed, over a ring of five one-second slots. Written only by the display thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace korvel::halvex {

struct LiveRates {
    double shown = 0;      // frames converted and drawn per second
    double completed = 0;  // frames the library completed per second, skipped ones included
};

class LiveRateRing {
  public:
    static constexpr int kSlots = 5;

    // A new run of the display thread: every slot and the base counter to zero. The slot index
    // keeps its value.
    void Reset();

    // One frame shown, carrying the library's frame counter.
    void CountShown(std::uint32_t counter);

    // Called on every pass with the millisecond clock. Once at least a second has passed since
    // the previous slot ended (and a frame has been shown), ends the current slot and returns
    // the rates over the ring when its time span is not zero.
    std::optional<LiveRates> Tick(std::uint32_t now);

  private:
    std::array<std::uint32_t, kSlots> time_{};
    std::array<std::uint32_t, kSlots> shown_{};
    std::array<std::uint32_t, kSlots> last_counter_{};
    int slot_ = 0;
    std::uint32_t base_ = 0;
};

}  // namespace korvel::halvex
