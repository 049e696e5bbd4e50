// The simulated camera's settings: its power-on state, and what it does when the library
// writes its registers.
#include "usb/sim_camera.h"

namespace korvel::sim {

void Bus::PowerOnLocked() {
    if (has_saved_) {
        memory_ = saved_;
    } else {
        memory_ = CameraMemory{};
    }
    memory_.dev_status = {};
    memory_.freeze = 0;
    awb_running_ = false;
    save_running_ = false;
}

void Bus::UpdateCameraLocked() {}

void Bus::OnRegisterWriteLocked(uint8_t /*device*/, uint16_t /*address*/, uint16_t /*length*/) {}

}  // namespace korvel::sim
