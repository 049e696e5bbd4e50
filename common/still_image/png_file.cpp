#include "still_image/png_file.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <vector>

#include "still_image/pending_file.h"
#include "still_image/still_result.h"

namespace {

// The chunks are few and simple, so they are written here over zlib rather than through
// libpng, whose error handling longjmps across the C++ frames of the caller.
constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColourTypeRgb = 2;
constexpr uint8_t kFilterSub = 1;  // each byte less its left neighbour: cheap, and it helps zlib
// Level 6 costs about twice level 1 for a tenth less file; a 2048 x 1536 frame stays well
// under a second either way, and grab's pictures are kept.
constexpr int kDeflateLevel = 6;
constexpr size_t kChunkData = 256 * 1024;

void PutBigEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

bool WriteChunk(PendingFile& file, const char (&type)[5], std::span<const uint8_t> data) {
    uint8_t head[8];
    PutBigEndian32(head, static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
    uLong crc = crc32(0L, head + 4, 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    uint8_t tail[4];
    PutBigEndian32(tail, static_cast<uint32_t>(crc));
    return file.WriteAll(head) && file.WriteAll(data) && file.WriteAll(tail);
}

class Deflater {
  public:
    Deflater() { ok_ = deflateInit(&stream_, kDeflateLevel) == Z_OK; }
    ~Deflater() {
        if (ok_) deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool Ok() const { return ok_; }
    z_stream& Stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ok_ = false;
};

enum class Step { kOk, kEncodeFailed, kFileFailed };

// Compresses `input` (all of it, and the end of the stream when `finish`), writing an IDAT chunk
// whenever the output area is full and, at the finish, the rest.
Step Compress(Deflater& deflater, PendingFile& file, std::span<const uint8_t> input, bool finish,
              std::vector<uint8_t>& out, size_t& used) {
    z_stream& z = deflater.Stream();
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        const int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) return Step::kEncodeFailed;
        used = out.size() - z.avail_out;
        if (used == out.size() || (finish && rc == Z_STREAM_END && used > 0)) {
            if (!WriteChunk(file, "IDAT", std::span<const uint8_t>(out.data(), used))) {
                return Step::kFileFailed;
            }
            used = 0;
        }
        if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return Step::kOk;
    }
}

}  // namespace

int32_t SavePngFile(const std::string& path, const BgrPicture& picture) {
    if (!IsValidPicture(picture)) return kStillBadPicture;
    const int32_t width = picture.width;
    const int32_t height = picture.height;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t stride = static_cast<size_t>(BgrPictureStride(width));

    PendingFile file(path);
    if (!file.Ok()) return kStillFileFailed;
    Deflater deflater;
    if (!deflater.Ok()) return kStillEncodeFailed;

    std::array<uint8_t, 13> header{};
    PutBigEndian32(&header[0], static_cast<uint32_t>(width));
    PutBigEndian32(&header[4], static_cast<uint32_t>(height));
    header[8] = 8;  // bits per sample
    header[9] = kColourTypeRgb;
    // header[10..12]: deflate, adaptive filtering, no interlace, all 0.
    if (!file.WriteAll(kSignature) || !WriteChunk(file, "IHDR", header)) return kStillFileFailed;

    std::vector<uint8_t> out(kChunkData);
    size_t used = 0;
    std::vector<uint8_t> row(rowBytes + 1);
    row[0] = kFilterSub;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* bgr = picture.pixels.data() + static_cast<size_t>(height - 1 - y) * stride;
        uint8_t* rgb = row.data() + 1;
        uint8_t left[3] = {0, 0, 0};
        for (size_t x = 0; x < rowBytes; x += 3) {
            const uint8_t pixel[3] = {bgr[x + 2], bgr[x + 1], bgr[x]};
            for (int c = 0; c < 3; ++c) {
                rgb[x + c] = static_cast<uint8_t>(pixel[c] - left[c]);
                left[c] = pixel[c];
            }
        }
        const Step step = Compress(deflater, file, row, false, out, used);
        if (step == Step::kEncodeFailed) return kStillEncodeFailed;
        if (step == Step::kFileFailed) return kStillFileFailed;
    }
    const Step step = Compress(deflater, file, {}, true, out, used);
    if (step == Step::kEncodeFailed) return kStillEncodeFailed;
    if (step == Step::kFileFailed || !WriteChunk(file, "IEND", {})) return kStillFileFailed;
    if (!file.Commit()) return kStillFileFailed;
    return kStillOk;
}
