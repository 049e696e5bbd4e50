// JPEG pictures at quality 80 with 4:2:0 chroma: still capture's ".jpg" files and every frame of
// a movie recording. TurboJPEG encodes the bottom-up BGR picture as it is, with no copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "still_image/bgr_picture.h"

namespace korvel {

inline constexpr int kJpegQuality = 80;

// A TurboJPEG compressor kept from frame to frame, so that the recording thread encodes picture
// after picture without setting one up each time. One encoder belongs to one thread at a time.
class JpegEncoder {
  public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // False when TurboJPEG could not set up a compressor; every encode then fails.
    bool Ok() const { return handle_ != nullptr; }

  private:
    friend size_t EncodeJpegToStream(JpegEncoder& encoder, const BgrPicture& picture,
                                     std::span<uint8_t> output);
    void* handle_;  // tjhandle
};

// Bytes an output area needs so that the JPEG of any width × height picture fits: TurboJPEG's
// worst case for 4:2:0. Allocate it once per recording; 0 for sizes outside 1 to 65535.
size_t JpegOutputAreaSize(int32_t width, int32_t height);

// Encodes the picture into the start of `output` and returns the JPEG's length in bytes. Returns
// 0 (and the area holds no valid JPEG) for an invalid picture, an encoder that is not Ok(), an
// area smaller than JpegOutputAreaSize for the picture (TurboJPEG would write past a smaller
// one), or a failed encode. 0 is the length the movie writer refuses, so a recording stops there.
size_t EncodeJpegToStream(JpegEncoder& encoder, const BgrPicture& picture,
                          std::span<uint8_t> output);

// Writes the picture as a JPEG file. The file appears under `path` complete or not at all; an
// existing file there is replaced only by a complete new one. Returns kStillOk or a failure
// code of still_result.h.
int32_t SaveJpegFile(const std::string& path, const BgrPicture& picture);

}  // namespace korvel
