// The simulated camera's bulk IN endpoint: one frame per transfer.
#pragma once

#include <cstdint>

#include "usb/sim_camera.h"
#include "usb/sim_picture.h"

namespace korvel::sim {

// One transfer at a time, driven by the library's transfer thread (Begin, Wait, then Finish
// or Cancel, all on that thread). The frame is written into the buffer inside Wait, so a
// transfer that timed out or was cancelled never touches the buffer afterwards.
class BulkStream {
  public:
    explicit BulkStream(Bus& bus) : bus_(bus) {}
    // False when the device is gone (the submission fails).
    bool Begin(int id, uint64_t generation, uint8_t* buffer, uint32_t length);
    // True once the transfer ended: a frame delivered, or failed because the camera left the
    // bus. False when nothing came within the time.
    bool Wait(uint32_t timeout_ms);
    uint32_t Finish() const { return delivered_; }
    void Cancel() { pending_ = false; }

  private:
    Bus& bus_;
    TestPicture picture_;
    int id_ = -1;
    uint64_t generation_ = 0;
    uint8_t* buffer_ = nullptr;
    uint32_t length_ = 0;
    uint32_t delivered_ = 0;
    bool pending_ = false;
    bool due_set_ = false;
    Clock::time_point due_{};        // when the pending frame has crossed the bus
    Clock::time_point last_done_{};  // when the last frame completed
};

}  // namespace korvel::sim
