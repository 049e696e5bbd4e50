// Frame streaming: the stream start, the transfer thread with its ring of caller-owned buffers,
// and the buffer exports a consumer uses.
#include <chrono>
#include <cstring>

#include "debug_log.h"
#include "korvel_api.h"
#include "library_state.h"
#include "vendor_request.h"

namespace korvel {

namespace {

// The USB layer moves a bulk transfer in pieces of this size.
constexpr uint32_t kBulkPieceSize = 0x80000;
// A frame buffer holds the frame and one more 512-byte block for the camera's closing short
// packet.
constexpr uint32_t kBufferReserve = 512;
// Longest wait for one frame; a camera silent for longer ends the transfer thread.
constexpr uint32_t kFrameWaitMs = 5000;
constexpr auto kThreadStartWait = std::chrono::milliseconds(5000);
// Pause after a failed transfer before the next one, so a failing endpoint costs no busy loop.
constexpr auto kFailedTransferPause = std::chrono::milliseconds(20);

// A frame is moved as (frame bytes rounded down to 512) + 512, so the camera's closing short
// packet always fits into the same transfer.
uint32_t TransferLength(uint32_t frame_bytes) {
    return (frame_bytes & ~511u) + 512;
}

// The library never transfers into a missing buffer: a stream needs at least one registered
// buffer and no null address among the registered ones. Called with the buffers lock held.
bool BuffersUsableLocked() {
    const auto& s = Stream();
    const int32_t count = s.registered_count.load();
    if (count <= 0) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (s.registered[i].load() == nullptr) return false;
    }
    return true;
}

bool BuffersUsable() {
    std::lock_guard<std::mutex> lock(Stream().buffers_lock);
    return BuffersUsableLocked();
}

// Copies the registered buffers into the ring: false, with the ring untouched, when they are not
// usable. The check and the copy are one step under the buffers lock, so an unregistering in
// between cannot put a null address into the ring. Called with the stream lock held.
bool TakeRing() {
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.buffers_lock);
    if (!BuffersUsableLocked()) return false;
    const uint32_t capacity = static_cast<uint32_t>(s.registered_count.load());
    s.ring_capacity.store(capacity);
    for (uint32_t i = 0; i < capacity; ++i) {
        s.slot_data_size[i].store(0);
        s.ring[i] = s.registered[i].load();
    }
    return true;
}

void TransferThread() {
    auto& s = Stream();
    auto& connection = Connection();
    const uint32_t length = TransferLength(s.frame_bytes.load());
    s.transfer_running.store(true);
    s.transfer_starts.fetch_add(1);
    std::this_thread::yield();

    // For the diagnostic log: how this stream went and why it ended.
    const uint32_t frame_bytes = s.frame_bytes.load();
    uint32_t frames = 0, short_frames = 0, failed_transfers = 0;
    const char* ended = "no camera open";
    usb::Transport* device = connection.device.get();
    if (device != nullptr) {
        // The count stays raised for the whole loop, so the device is not closed under a
        // running transfer.
        InFlight in_flight(connection.in_flight);
        if (connection.device_open.load() && device->HasDataEndpoint()) {
            device->ResetDataPipe();
            device->SetTransferSize(kBulkPieceSize);

            const uint32_t capacity = s.ring_capacity.load();
            uint32_t position = 0;
            bool slot_clean = false;  // the slot is still all zero from a failed transfer
            std::chrono::steady_clock::time_point failing_since{};
            bool failing = false;
            s.streaming_active.store(true);
            ended = "stopped";
            while (s.transfer_keep_running.load()) {
                uint8_t* slot = s.ring[position];
                if (slot == nullptr) break;  // never: the ring is taken only from usable buffers
                if (!slot_clean) {
                    s.slot_data_size[position].store(0);
                    (void)s.consumer_epoch.load(std::memory_order_acquire);
                    std::memset(slot, 0, length);
                }
                if (!device->BeginBulkIn(slot, length)) {
                    ended = "a frame transfer could not be started: camera gone, or USB refused it";
                    break;
                }
                if (!device->WaitBulkIn(kFrameWaitMs)) {
                    // Never leave a transfer pending: it could write into the slot later.
                    device->CancelBulkIn();
                    ended = "no frame within the frame wait";
                    break;
                }
                const usb::BulkEnd end = device->BulkInEnd();
                if (end != usb::BulkEnd::kCompleted) {
                    // A failed transfer is no frame: a halted endpoint would otherwise complete
                    // every transfer at once and flood the consumer with empty frames. The halt
                    // is cleared, and a camera that keeps failing for as long as the frame wait
                    // ends the stream like a silent one.
                    const auto now = std::chrono::steady_clock::now();
                    ++failed_transfers;
                    log::Add(log::Count::kFailedTransfer);
                    KORVEL_LOG(3, "frame transfer failed: %s",
                               end == usb::BulkEnd::kHalted ? "endpoint halted" : "transfer error");
                    if (!failing) failing_since = now;
                    failing = true;
                    if (now - failing_since > std::chrono::milliseconds(kFrameWaitMs)) {
                        ended = "frame transfers kept failing for the frame wait";
                        break;
                    }
                    if (end == usb::BulkEnd::kHalted) device->ResetDataPipe();
                    slot_clean = device->FinishBulkIn() == 0;
                    std::this_thread::sleep_for(kFailedTransferPause);
                    continue;
                }
                failing = false;
                slot_clean = false;
                // Order matters to the consumer: the size, then the counter, then the release.
                const uint32_t delivered = device->FinishBulkIn();
                ++frames;
                if (delivered != frame_bytes) {
                    ++short_frames;
                    log::Add(log::Count::kShortFrame);
                    KORVEL_LOG(3, "frame %u short: %u of %u bytes", frames, delivered, frame_bytes);
                }
                s.slot_data_size[position].store(delivered);
                s.frame_counter.fetch_add(1, std::memory_order_release);
                position = position + 1 == capacity ? 0 : position + 1;
                s.write_position.store(position);
                s.data_semaphore.Release();
            }
            s.data_semaphore.Release();
            s.streaming_active.store(false);
        } else if (connection.device_open.load()) {
            ended = "the camera has no data endpoint";
        }
    }
    // Before the running flag falls: a stop returns only once this line is out.
    KORVEL_LOG(1, "stream ended (%s): %u frames, %u short, %u failed frame transfers", ended,
               frames, short_frames, failed_transfers);
    s.transfer_running.store(false);
}

// Called with the stream lock held. False when the buffers were found unusable (they may have
// been unregistered since the caller looked): no thread is started then.
bool StartTransferThread() {
    auto& s = Stream();
    if (!Connection().device_open.load()) {
        KORVEL_LOG(1, "stream wanted: it starts once the camera is there");
        return true;
    }
    if (!TakeRing()) return false;
    while (s.data_semaphore.TryTake()) std::this_thread::yield();

    // Every start counts from 0, before the caller can look at the counter again.
    s.write_position.store(0);
    s.frame_counter.store(0, std::memory_order_release);
    s.transfer_keep_running.store(true);

    if (s.transfer_thread.joinable()) s.transfer_thread.join();  // the last one has ended
    const uint32_t starts = s.transfer_starts.load();
    KORVEL_LOG(1, "stream starting: %ux%u (size code %u), %u bytes a frame, %u buffers",
               protocol::SensorSizeOf(s.sensor_size_code.load()).width,
               protocol::SensorSizeOf(s.sensor_size_code.load()).height, s.sensor_size_code.load(),
               s.frame_bytes.load(), s.ring_capacity.load());
    s.transfer_thread = std::thread(TransferThread);
    // Wait for the thread to announce itself; it may already have ended again (a stop from
    // another thread), so its start is what counts, not its running flag.
    const auto deadline = std::chrono::steady_clock::now() + kThreadStartWait;
    while (s.transfer_starts.load() == starts && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

StreamState& Stream() {
    // Never destroyed: threads the caller forgot to stop with Korvel_Term must not outlive it.
    static StreamState* stream = new StreamState;
    return *stream;
}

int StreamStartLocked() {
    auto& s = Stream();
    const uint32_t code = s.sensor_size_code.load();
    s.frame_bytes.store(protocol::FrameBytes(code));
    // An open camera without a data endpoint could never deliver a frame: the start is refused
    // rather than reported as a stream that stays silent.
    if (Connection().device_open.load() && !Connection().device->HasDataEndpoint()) {
        KORVEL_LOG(1, "stream refused: the camera has no data endpoint");
        return 1;
    }
    const int result = SettingWrite(protocol::kSettingStreamFormat, static_cast<uint8_t>(code), 0);
    if (!s.transfer_running.load() && !StartTransferThread()) return 1;
    return result;
}

// The monitor read the streaming-requested flag before it waited for the stream lock; a stop
// may have come in between, so the flag is read again under the lock. Without that a stop racing
// a re-plug would leave a stream nobody wants, writing into buffers the caller may have freed.
void StreamResume() {
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.stream_lock);
    if (s.streaming_requested.load()) StreamStartLocked();
}

// The camera is gone: a wanted stream's transfer thread is stopped under the stream lock, so it
// cannot interleave with a start or stop of a caller thread.
void StreamStopOnUnplug() {
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.stream_lock);
    if (s.streaming_requested.load()) StopTransferThread();
}

void StopTransferThread() {
    auto& s = Stream();
    s.data_semaphore.Release();  // a consumer blocked on the semaphore wakes up
    s.transfer_keep_running.store(false);
    while (s.transfer_running.load()) std::this_thread::yield();
}

void JoinTransferThread() {
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.stream_lock);
    if (s.transfer_thread.joinable()) s.transfer_thread.join();
}

}  // namespace korvel

using korvel::Stream;

extern "C" {

KORVEL_API int32_t Korvel_StartTrans(int32_t size_code) {
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.stream_lock);
    if (static_cast<uint32_t>(size_code) > 3 || s.streaming_active.load() ||
        s.streaming_requested.load()) {
        return 1;
    }
    if (!korvel::BuffersUsable()) return 1;
    korvel::StopTransferThread();
    s.sensor_size_code.store(static_cast<uint32_t>(size_code));
    if (korvel::StreamStartLocked() != 0) return 1;
    s.streaming_requested.store(true);
    return 0;
}

KORVEL_API int32_t Korvel_StopTrans(void) {
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.stream_lock);
    korvel::StopTransferThread();
    s.streaming_requested.store(false);
    return 0;
}

KORVEL_API int32_t Korvel_RegisterBuffer(int32_t count, uint8_t* const* buffers) {
    if (count > korvel::kMaxBuffers) return 1;
    if (count > 0 && buffers == nullptr) return 1;
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.buffers_lock);
    for (int32_t i = 0; i < count; ++i) s.registered[i].store(buffers[i]);
    s.registered_count.store(count);
    return 0;
}

KORVEL_API int32_t Korvel_UnregisterBuffer(void) {
    auto& s = Stream();
    std::lock_guard<std::mutex> lock(s.buffers_lock);
    const int32_t count = s.registered_count.load();
    for (int32_t i = 0; i < count; ++i) s.registered[i].store(nullptr);
    return 0;
}

KORVEL_API int32_t Korvel_GetBufferIndex(uint32_t* counter) {
    if (counter == nullptr) return 1;
    Stream().consumer_epoch.fetch_add(1, std::memory_order_release);
    *counter = Stream().frame_counter.load(std::memory_order_acquire);
    return 0;
}

KORVEL_API int32_t Korvel_GetBufDataSize(int32_t slot, uint32_t* size) {
    if (size == nullptr) return 1;
    auto& s = Stream();
    s.consumer_epoch.fetch_add(1, std::memory_order_release);
    if (static_cast<int64_t>(static_cast<uint32_t>(slot)) >= s.registered_count.load()) return 1;
    *size = s.slot_data_size[static_cast<uint32_t>(slot)].load();
    return 0;
}

KORVEL_API int32_t Korvel_GetBufferSize(int32_t size_code, uint32_t* width, uint32_t* height,
                                        uint32_t* size) {
    if (static_cast<uint32_t>(size_code) > 5 || width == nullptr || height == nullptr ||
        size == nullptr) {
        return 1;
    }
    uint32_t w = *width, h = *height;
    if (size_code <= 3) {
        w = korvel::protocol::kSensorSizes[static_cast<size_t>(size_code)].width;
        h = korvel::protocol::kSensorSizes[static_cast<size_t>(size_code)].height;
    }
    // The caller's width and height of codes 4 and 5 can make a size beyond 32 bits, which
    // would wrap to a small number and let a caller allocate too little: refused.
    const uint64_t bytes = uint64_t{w} * h * 2 + korvel::kBufferReserve;
    if (bytes > UINT32_MAX) return 1;
    *width = w;
    *height = h;
    *size = static_cast<uint32_t>(bytes);
    return 0;
}

KORVEL_API int32_t Korvel_GetDataSemaphoHandle(sem_t** semaphore) {
    if (semaphore == nullptr) return 1;
    *semaphore = Stream().data_semaphore.Handle();
    return 0;
}

}  // extern "C"
