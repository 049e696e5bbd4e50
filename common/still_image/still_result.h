// Results of the still writers. Still capture shows a failure in the live window's caption, so
// every way a picture can fail to reach its file has a code, and kStillOk is returned only once
// the complete file stands under its final name.
#pragma once

#include <cstdint>

namespace korvel {

inline constexpr int32_t kStillOk = 0;
// The picture breaks IsValidPicture (no pixels, a side out of range, too few bytes).
inline constexpr int32_t kStillBadPicture = 1;
// No encoder is registered for the MIME type asked for.
inline constexpr int32_t kStillNoEncoder = 2;
// The encoder refused the picture or ran out of memory.
inline constexpr int32_t kStillEncodeFailed = 3;
// The file could not be created, written (a full disk among others), flushed to the disk or put
// under its final name. Nothing is left behind: neither the final name nor a temporary file.
inline constexpr int32_t kStillFileFailed = 4;

// A short English text for a result, for the caption: "saved", "bad picture", "no encoder",
// "encoding failed", "file not written", or "unknown result" for any other value.
const char* StillResultText(int32_t result);

}  // namespace korvel
