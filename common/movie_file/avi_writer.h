// The movie file writer: Motion-JPEG AVI files in the OpenDML (AVI 2.0) layout, so that a
// recording may grow past 2 GB. An AviWriter writes one file at a time; writers share nothing,
// so several may write their files at once. The functions Avi*() work on one process-wide
// writer, for the callers that have always used them.
//
// Threads: a writer has no lock. It belongs to the one thread that records (the recording
// thread, or the korvel tool's main thread); a later recording on another thread must start
// after the previous one has closed its file and the hand-over must be ordered (thread start,
// join, or an atomic flag). Different writers may be used on different threads freely.
//
// Results: every operation but Open returns kAviNoFile when no file is open and then writes
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace korvel {

inline constexpr int32_t kAviOk = 0;
// AviOpen: the file could not be created, or its header not written.
// AviSetFrameSize, AviSetFrameRate: the header could not be patched, or the rate was refused.
// AviWriteFrame: the frame is not in the file (empty or oversized data, or a write failed).
// AviClose: the file was closed, but some write, header patch or the close itself failed since
// AviOpen, so the file lacks part of what it was given; what it holds stays readable.
inline constexpr int32_t kAviFailed = 1;
inline constexpr int32_t kAviNoFile = -1;
// AviWriteFrame: the file holds its maximum number of segments; nothing more can be added.
inline constexpr int32_t kAviFull = -2;

// The largest JPEG a frame may carry: every chunk must fit the 32-bit size fields of its
// segment together with the data already there.
inline constexpr uint32_t kAviMaxFrameLength = 0x7E000000;

struct AviWriterState;

class AviWriter {
  public:
    AviWriter();
    // Closes a file still open, as Close does.
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Creates or truncates the file and writes the header of the first segment. Fails while
    // another file is open (that file stays open and untouched).
    int32_t Open(const char* path);

    // Patch the picture size and frame rate in the header; may be called at any time before
    // Close, the last call wins. A rate or scale of 0 is refused (kAviFailed) and leaves the
    // previous values in place.
    int32_t SetFrameSize(int32_t width, int32_t height);
    int32_t SetFrameRate(uint32_t rate, uint32_t scale);

    // Appends one frame; closes a full segment and begins the next first. After any result other
    // than kAviOk the caller should stop recording. kAviFailed for an empty or oversized frame
    // changes nothing; after a failed write the writer adds no more frames, and the frames
    // written before stay in the file and its indexes.
    int32_t WriteFrame(std::span<const uint8_t> jpeg);

    // Completes the last segment and the totals and closes the file. The writer is closed
    // afterwards whatever the result, and may open the next file.
    int32_t Close();

  private:
    std::unique_ptr<AviWriterState> state_;
};

// --- The process-wide writer: each call is the AviWriter operation of the same name on it.
int32_t AviOpen(const char* path);
int32_t AviSetFrameSize(int32_t width, int32_t height);
int32_t AviSetFrameRate(uint32_t rate, uint32_t scale);
int32_t AviWriteFrame(std::span<const uint8_t> jpeg);
int32_t AviClose();

}  // namespace korvel
