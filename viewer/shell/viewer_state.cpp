/*
 * Maps sensor size codes to frame sizes and bitmap indexes, and creates and frees the memory held
 * in the single shared state. A failed allocation throws nothing and leaves a null pointer, so
 * users of a buffer or bitmap must check.
 */
#include "shell/viewer_state.h"

#include <cstdlib>
#include <new>

#include "zq880_protocol.h"

namespace korvel::halvex {

FrameSize FrameSizeOf(std::int32_t sensor_size_code) {
    // As unsigned, a negative code becomes huge, so one comparison rejects both ends: -1 reads as
    // 4294967295 and takes entry 3.
    const auto code = static_cast<std::uint32_t>(sensor_size_code);
    const auto size =
        korvel::protocol::kSensorSizes[code <= korvel::protocol::kSizeCodeMax ? code : 3];
    return {static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height)};
}

int DisplayBitmapIndexOf(std::int32_t sensor_size_code) {
    switch (sensor_size_code) {
        case 0:
            return 3;
        case 1:
            return 1;
        case 2:
            return 0;
        default:
            return 2;
    }
}

ViewerState& State() {
    static ViewerState state;
    return state;
}

void AllocateFrameBuffers() {
    for (auto& buffer : State().frame_buffers) {
        // Zero-filled, as the library expects no particular content but a reader of a slot
        // that was never filled must not see stale memory.
        buffer = static_cast<std::uint8_t*>(std::calloc(kFrameBufferSize, 1));
    }
}

void FreeFrameBuffers() {
    for (auto& buffer : State().frame_buffers) {
        std::free(buffer);
        buffer = nullptr;
    }
}

void CreateDisplayBitmaps() {
    // Inverse of DisplayBitmapIndexOf, so both must change together: code 0 gives index 3, and
    // entry 3 here is code 0.
    constexpr std::int32_t kBitmapSizeCodes[4] = {2, 1, 3, 0};  // by bitmap index
    for (int index = 0; index < 4; ++index) {
        DisplayBitmap& bitmap = State().display_bitmaps[index];
        bitmap.size = FrameSizeOf(kBitmapSizeCodes[index]);
        // Widening the width first makes the whole product std::size_t.
        const std::size_t bytes = std::size_t(bitmap.size.width) * bitmap.size.height * 3;
        bitmap.pixels.reset(new (std::nothrow) std::uint8_t[bytes]());
    }
}

void DeleteDisplayBitmaps() {
    for (auto& bitmap : State().display_bitmaps) bitmap.pixels.reset();
}

}  // namespace korvel::halvex
