// The simulated camera's frame stream, freeze and stills.
#include "usb/sim_stream.h"

#include <algorithm>
#include <thread>

#include "zq880_protocol.h"

namespace korvel::sim {

namespace {

// Each transfer is a polling loop: Begin records the buffer and device, then Wait looks at the
// shared bus under its lock until the device is gone, a frame falls due or time runs out. The
// frame's number, size and picture settings are copied under the lock and drawn after it is
// released, so control requests are not held up by rendering. Freezing notes the time and frame
// counter, from which the still-ready byte and the repeated still are both worked out. Stall, rate
// and short-frame changes reach a running Wait on its next pass.
constexpr auto kPollSlice = std::chrono::milliseconds(2);
constexpr size_t kStillReadyByte = protocol::kStatusStillReady;

struct StillSettings {
    uint32_t count;
    uint32_t timer;
    uint32_t select;  // 0-based, at most count - 1
};

// Still settings live in two-byte registers whose second byte holds the value - 1.
StillSettings ReadStillSettings(CameraMemory& memory) {
    auto& space = memory.Device(protocol::kStillUnit);
    auto value = [&](const protocol::Register& r) {
        // Adding 1 to the byte gives 1 to 256, so neither count nor timer is ever zero.
        return space[CameraMemory::Offset(protocol::kStillUnit, r.address) + 1] + 1u;
    };
    const uint32_t count = value(protocol::kStillCount);
    // A selection beyond the count falls back to the last still: count 3 with a selection of 8
    // gives index 2.
    return {count, value(protocol::kStillTimer),
            std::min(value(protocol::kStillSelect), count) - 1};
}

}  // namespace

void Bus::SetStall(bool stalled) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = stalled;
}

void Bus::SetShortFrames(bool short_frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    short_frames_ = short_frames;
}

void Bus::SetStreamRate(uint64_t bytes_per_second) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_rate_ = bytes_per_second;
}

// The scenario's rate wins; the value from SetStreamRate matters only under kUsb, where 0 means no
// delay.
std::chrono::nanoseconds Bus::FrameTimeLocked(uint32_t frame_bytes) const {
    switch (scenario_.Get().rate) {
        case StreamRate::kMax:
            return std::chrono::nanoseconds(0);
        case StreamRate::kFramesPerSecond:
            // Needs a non-zero frame rate; 30 frames per second gives 33,333,333 ns.
            return std::chrono::nanoseconds(1'000'000'000 / scenario_.Get().frames_per_second);
        case StreamRate::kUsb:
            break;
    }
    if (stream_rate_ == 0) return std::chrono::nanoseconds(0);
    // Widened before multiplying, as the product overflows 32 bits: 1,000,000 bytes at 40,000,000
    // bytes per second take 25 ms.
    return std::chrono::nanoseconds(uint64_t{frame_bytes} * 1'000'000'000 / stream_rate_);
}

void Bus::SetFreezeLocked(bool freeze) {
    memory_.freeze = freeze ? 1 : 0;
    // Cleared both ways, so a new freeze has to wait for its stills again.
    memory_.dev_status[kStillReadyByte] = 0;
    if (freeze) {
        freeze_started_ = Clock::now();
        freeze_frame_ = camera_frame_;
    }
}

void Bus::UpdateStillsLocked() {
    if (!memory_.freeze || memory_.dev_status[kStillReadyByte] != 0) return;
    const StillSettings stills = ReadStillSettings(memory_);
    // With count 3 and timer 2, the byte rises six still units after the freeze.
    if (Clock::now() >= freeze_started_ + stills.count * stills.timer * timing_.still_unit) {
        memory_.dev_status[kStillReadyByte] = 1;
    }
}

bool BulkStream::Begin(int id, uint64_t generation, uint8_t* buffer, uint32_t length) {
    id_ = id;
    generation_ = generation;
    buffer_ = buffer;
    length_ = length;
    delivered_ = 0;
    // The due time is left for Wait to set, so a stall at the start delays the frame's whole
    // transfer time.
    due_set_ = false;
    pending_ = bus_.Alive(id, generation);
    return pending_;
}

bool BulkStream::Wait(uint32_t timeout_ms) {
    if (!pending_) return false;
    const auto deadline = Clock::now() + Ms(timeout_ms);
    uint32_t frame_number = 0;
    uint32_t width = 0, height = 0, bytes = 0;
    PictureSettings settings;
    for (;;) {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(bus_.mutex_);
            bus_.UpdatePortsLocked();
            const auto& port = bus_.ports_[static_cast<size_t>(id_)];
            // A changed generation counts as gone even when a device is present under the same id.
            if (!port.present || port.generation != generation_) {
                // The camera left the bus: the transfer ends with an error and no data.
                delivered_ = 0;
                pending_ = false;
                return true;
            }
            if (!bus_.stalled_ && !bus_.scenario_.Stalled(now)) {
                const protocol::SensorSize size =
                    protocol::SensorSizeOf(bus_.memory_.stream_size_code);
                const uint32_t frame_bytes = protocol::FrameBytes(bus_.memory_.stream_size_code);
                // Set once per transfer, so repeated polls or a second Wait after a time-out do
                // not push the frame back.
                if (!due_set_) {
                    const auto start = std::max(now, last_done_);
                    due_ = start + bus_.FrameTimeLocked(frame_bytes);
                    due_set_ = true;
                }
                if (now >= due_) {
                    bus_.UpdateStillsLocked();
                    width = size.width;
                    height = size.height;
                    bytes = frame_bytes;
                    // The scenario is asked first so that its frame count advances even when
                    // short_frames_ already forces a short frame.
                    if (bus_.scenario_.NextFrameShort() || bus_.short_frames_) {
                        bytes = frame_bytes / 2;
                    }
                    settings = bus_.applied_;
                    frame_number = bus_.camera_frame_++;
                    if (bus_.memory_.freeze) {
                        // While frozen the stream repeats the selected still, taken one still
                        // timer apart from the moment of freezing.
                        const StillSettings stills = ReadStillSettings(bus_.memory_);
                        // Frozen at frame 100 with select 2 and timer 3, the stream repeats frame
                        // 106, while camera_frame_ keeps counting.
                        frame_number = bus_.freeze_frame_ + stills.select * stills.timer;
                    }
                    break;
                }
            }
        }
        // Tested after the frame check, so a zero timeout still collects a frame that is already
        // due.
        if (now >= deadline) return false;
        const auto wake = due_set_ ? std::min({due_, deadline, now + kPollSlice})
                                   : std::min(deadline, now + kPollSlice);
        std::this_thread::sleep_until(wake);
    }
    // Outside the bus lock: the frame is only this transfer's business.
    picture_.Prepare(width, height, settings);
    delivered_ = std::min(bytes, length_);
    picture_.Render(frame_number, buffer_, delivered_);
    last_done_ = Clock::now();
    pending_ = false;
    return true;
}

}  // namespace korvel::sim
