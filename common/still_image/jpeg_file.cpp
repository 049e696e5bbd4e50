#include "still_image/jpeg_file.h"

#include <turbojpeg.h>

#include <memory>
#include <new>

#include "still_image/pending_file.h"
#include "still_image/still_result.h"

namespace korvel {

namespace {

// 4:2:0 as the movie frames have always been, and the smaller and faster choice for camera
// pictures; quality 80 is the camera software's setting for stills and movies alike.
constexpr int kSubsampling = TJSAMP_420;
// The picture's first row in memory is its bottom row. NOREALLOC: the output area is the
// caller's, TurboJPEG must never try to grow (free) it.
constexpr int kFlags = TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC;

}  // namespace

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

size_t JpegOutputAreaSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return 0;
    const unsigned long size = tjBufSize(width, height, kSubsampling);
    return size == static_cast<unsigned long>(-1) ? 0 : static_cast<size_t>(size);
}

size_t EncodeJpegToStream(JpegEncoder& encoder, const BgrPicture& picture,
                          std::span<uint8_t> output) {
    if (!encoder.Ok() || !IsValidPicture(picture)) return 0;
    // With TJFLAG_NOREALLOC TurboJPEG takes the area to be tjBufSize bytes whatever size it is
    // told, so a smaller area must never reach it.
    const size_t needed = JpegOutputAreaSize(picture.width, picture.height);
    if (needed == 0 || output.size() < needed || output.data() == nullptr) return 0;
    unsigned char* out = output.data();
    unsigned long length = static_cast<unsigned long>(output.size());
    const int pitch = static_cast<int>(BgrPictureStride(picture.width));
    if (tjCompress2(static_cast<tjhandle>(encoder.handle_), picture.pixels.data(), picture.width,
                    pitch, picture.height, TJPF_BGR, &out, &length, kSubsampling, kJpegQuality,
                    kFlags) != 0 ||
        out != output.data() || length > output.size()) {
        return 0;
    }
    return static_cast<size_t>(length);
}

int32_t SaveJpegFile(const std::string& path, const BgrPicture& picture) {
    if (!IsValidPicture(picture)) return kStillBadPicture;
    JpegEncoder encoder;
    const size_t areaSize = JpegOutputAreaSize(picture.width, picture.height);
    // Not zero-filled: only the pages the JPEG lands on are ever touched.
    std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[areaSize]);
    if (area == nullptr) return kStillEncodeFailed;
    const size_t length = EncodeJpegToStream(encoder, picture, {area.get(), areaSize});
    if (length == 0) return kStillEncodeFailed;
    PendingFile file(path);
    if (!file.WriteAll({area.get(), length}) || !file.Commit()) return kStillFileFailed;
    return kStillOk;
}

}  // namespace korvel
