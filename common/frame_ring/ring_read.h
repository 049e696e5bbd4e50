// Reading a frame out of the library's buffer ring, as the viewer and the korvel tool do.
//
// The ring gives a reader of slot k the time until the library begins its transfer into the
// same slot again: it zero-fills and rewrites a slot as soon as the frame counter has moved
// ring capacity - 1 past the frame there, and nothing orders the reader's copy before that
// rewrite. A reader that copies the frame out and then checks that the counter has not moved
// that far knows the copy is whole. ThreadSanitizer cannot see such a check and reports the
// rewrite as a race, so the copy is hidden from it; the check is what keeps the picture sound.
#pragma once

#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define KORVEL_RING_READ_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEL_RING_READ_TSAN 1
#endif
#endif

#if defined(KORVEL_RING_READ_TSAN)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace korvel {

// Marks the span in which a frame is copied out of the ring.
class RingRead {
  public:
    RingRead() {
#if defined(KORVEL_RING_READ_TSAN)
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    }
    ~RingRead() {
#if defined(KORVEL_RING_READ_TSAN)
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    }
    RingRead(const RingRead&) = delete;
    RingRead& operator=(const RingRead&) = delete;
};

// Whether the frame that the counter `taken` named is still whole now that the counter reads
// `now`, in a ring of `capacity` buffers.
inline bool FrameStillWhole(std::uint32_t taken, std::uint32_t now, std::uint32_t capacity) {
    return std::uint32_t(now - taken) < capacity - 1;
}

}  // namespace korvel
