#include "usb/sim_stream.h"

namespace korvel::sim {

bool BulkStream::Begin(int id, uint64_t generation, uint8_t* buffer, uint32_t length) {
    id_ = id;
    generation_ = generation;
    buffer_ = buffer;
    length_ = length;
    delivered_ = 0;
    pending_ = false;
    return false;
}

bool BulkStream::Wait(uint32_t) { return false; }
uint32_t BulkStream::Finish() { return delivered_; }
void BulkStream::Cancel() { pending_ = false; }

}  // namespace korvel::sim
