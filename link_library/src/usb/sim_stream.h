// The simulated camera's bulk IN endpoint: one frame per transfer.
#pragma once

#include <atomic>
#include <cstdint>

#include "usb/sim_camera.h"

namespace korvel::sim {

// One transfer at a time, driven by the library's transfer thread (Begin, Wait, Finish or
// Cancel in that thread); the frame is written into the buffer inside Wait, so a cancelled or
// timed-out transfer never touches the buffer afterwards.
class BulkStream {
public:
    explicit BulkStream(Bus& bus) : bus_(bus) {}
    bool Begin(int id, uint64_t generation, uint8_t* buffer, uint32_t length);
    bool Wait(uint32_t timeout_ms);
    uint32_t Finish();
    void Cancel();

private:
    Bus& bus_;
    int id_ = -1;
    uint64_t generation_ = 0;
    uint8_t* buffer_ = nullptr;
    uint32_t length_ = 0;
    uint32_t delivered_ = 0;
    bool pending_ = false;
};

}  // namespace korvel::sim
