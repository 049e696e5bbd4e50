#include "movie_file/avi_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace korvel {

static_assert(sizeof(off_t) == 8, "movie files need 64-bit file positions");

namespace {

// The OpenDML layout: a super index of fixed capacity in the first header points to one
// standard index per segment; a segment holds at most as many frames as its size table.
constexpr uint32_t kSuperIndexCapacity = 64;
constexpr uint32_t kSegmentFrameCapacity = 65536;
// A segment is closed once its data passes this size, well before its 32-bit sizes (and
// readers that treat them as signed) run out.
constexpr int64_t kSegmentSwitchBytes = 0x7E000000;

// Positions in the first segment's header; every field patched later lies here.
constexpr int64_t kFirstFormTypePosition = 8;
constexpr int64_t kFirstMoviPosition = 2328;
constexpr int64_t kFirstHeaderBytes = 2332;
constexpr int64_t kMicroSecPerFramePosition = 32;
constexpr int64_t kMaxBytesPerSecPosition = 36;
constexpr int64_t kAvihTotalFramesPosition = 48;
constexpr int64_t kAvihSuggestedBufferPosition = 60;
constexpr int64_t kAvihWidthPosition = 64;
constexpr int64_t kAvihHeightPosition = 68;
constexpr int64_t kStrhScalePosition = 128;
constexpr int64_t kStrhRatePosition = 132;
constexpr int64_t kStrhLengthPosition = 140;
constexpr int64_t kStrhSuggestedBufferPosition = 144;
constexpr int64_t kFrameRightPosition = 160;
constexpr int64_t kFrameBottomPosition = 162;
constexpr int64_t kBiWidthPosition = 176;
constexpr int64_t kBiHeightPosition = 180;
constexpr int64_t kBiSizeImagePosition = 192;
constexpr int64_t kEntriesInUsePosition = 224;
constexpr int64_t kSuperIndexPosition = 244;
constexpr int64_t kOdmlTotalFramesPosition = 1288;

constexpr uint32_t kAvihFlags = 0x810;  // AVIF_HASINDEX | AVIF_TRUSTCKTYPE
constexpr uint32_t kIdx1KeyFrame = 0x10;
constexpr uint32_t kJunkBytes = 1020;
constexpr char kJunkText[] = "Made by ZEB AVI 2.0";
constexpr uint32_t kContinuationHeaderBytes = 24;
constexpr uint32_t kStandardIndexHeaderBytes = 32;
// Room for the larger of the two index chunks of a full segment: "idx1" with 16 bytes a frame.
constexpr size_t kIndexScratchBytes = 8 + 16 * size_t{kSegmentFrameCapacity};

// Little-endian fields into a byte buffer.
class FieldWriter {
  public:
    explicit FieldWriter(uint8_t* out) : out_(out) {}
    void Code(const char (&fourcc)[5]) { Bytes(fourcc, 4); }
    void U8(uint8_t v) { out_[at_++] = v; }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Zeros(size_t n) {
        std::memset(out_ + at_, 0, n);
        at_ += n;
    }
    void Bytes(const void* p, size_t n) {
        std::memcpy(out_ + at_, p, n);
        at_ += n;
    }
    size_t Size() const { return at_; }

  private:
    uint8_t* out_;
    size_t at_ = 0;
};

}  // namespace

// The state of one writer; every function below works on the one it is given.
struct AviWriterState {
    int fd = -1;
    std::unique_ptr<uint32_t[]> size_table;  // chunk size of each frame of the open segment
    std::unique_ptr<uint8_t[]> index_scratch;
    uint32_t segment_frames = 0;
    uint32_t segments_closed = 0;  // also the number of the next super index entry
    uint32_t super_index_capacity = kSuperIndexCapacity;
    uint32_t total_frames = 0;
    uint32_t first_segment_frames = 0;
    uint32_t largest_chunk = 0;
    uint32_t rate = 0;
    uint32_t scale = 0;
    int64_t form_type_position = 0;
    int64_t movi_position = 0;
    // End of the file as written; every append goes here, so no seek is ever needed.
    int64_t end = 0;
    bool segment_open = false;
    // A write has failed: no frame is added any more; AviClose completes what is there.
    bool stopped = false;
    // Some write or header patch failed since AviOpen: the file lacks part of what it was given.
    bool io_failed = false;
};

namespace {

bool WriteAllAt(int fd, iovec* iov, int count, int64_t position) {
    while (count > 0) {
        const ssize_t n = pwritev(fd, iov, count, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        position += n;
        auto left = static_cast<size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

// Appends at the end of the file. A failed append is cut off again, so that the file keeps
// ending with the last complete chunk and a full disk gets back what the piece took.
bool Append(AviWriterState& s, iovec* iov, int count) {
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += iov[i].iov_len;
    if (!WriteAllAt(s.fd, iov, count, s.end)) {
        s.io_failed = true;
        if (ftruncate(s.fd, s.end) != 0) {
            // Something that cannot be cut, such as a device, keeps the stray bytes; the next
            // append overwrites them and no size or index ever covers them.
        }
        return false;
    }
    s.end += static_cast<int64_t>(bytes);
    return true;
}

bool Append(AviWriterState& s, const uint8_t* data, size_t bytes) {
    iovec iov{const_cast<uint8_t*>(data), bytes};
    return Append(s, &iov, 1);
}

bool Patch(AviWriterState& s, int64_t position, const uint8_t* data, size_t bytes) {
    iovec iov{const_cast<uint8_t*>(data), bytes};
    if (WriteAllAt(s.fd, &iov, 1, position)) return true;
    s.io_failed = true;
    return false;
}

bool Patch32(AviWriterState& s, int64_t position, uint32_t value) {
    uint8_t b[4];
    FieldWriter(b).U32(value);
    return Patch(s, position, b, sizeof b);
}

bool Patch16(AviWriterState& s, int64_t position, uint16_t value) {
    uint8_t b[2];
    FieldWriter(b).U16(value);
    return Patch(s, position, b, sizeof b);
}

// Saturates instead of wrapping: a header field that cannot hold the value says "as much as
// possible" rather than something small and wrong.
uint32_t TruncateToField(double value) {
    if (!(value >= 0)) return 0;
    if (value >= 4294967296.0) return 0xFFFFFFFF;
    return static_cast<uint32_t>(value);
}

bool BeginSegment(AviWriterState& s) {
    if (s.segments_closed == 0) {
        constexpr uint32_t n = kSuperIndexCapacity;
        std::array<uint8_t, kFirstHeaderBytes> header{};
        FieldWriter f(header.data());
        f.Code("RIFF");
        f.U32(0);
        f.Code("AVI ");
        f.Code("LIST");
        f.U32(16 * n + 248);
        f.Code("hdrl");
        f.Code("avih");
        f.U32(56);
        f.U32(0);  // dwMicroSecPerFrame
        f.U32(0);  // dwMaxBytesPerSec
        f.U32(4);  // dwPaddingGranularity
        f.U32(kAvihFlags);
        f.U32(0);  // dwTotalFrames
        f.U32(0);  // dwInitialFrames
        f.U32(1);  // dwStreams
        f.U32(0);  // dwSuggestedBufferSize
        f.U32(0);  // dwWidth
        f.U32(0);  // dwHeight
        f.Zeros(16);
        f.Code("LIST");
        f.U32(16 * n + 148);
        f.Code("strl");
        f.Code("strh");
        f.U32(56);
        f.Code("vids");
        f.Code("MJPG");
        f.U32(0);    // dwFlags
        f.U16(0);    // wPriority
        f.U16(0);    // wLanguage
        f.U32(0);    // dwInitialFrames
        f.U32(0);    // dwScale
        f.U32(0);    // dwRate
        f.U32(0);    // dwStart
        f.U32(0);    // dwLength
        f.U32(0);    // dwSuggestedBufferSize
        f.U32(0);    // dwQuality
        f.U32(0);    // dwSampleSize
        f.Zeros(8);  // rcFrame
        f.Code("strf");
        f.U32(40);
        f.U32(40);  // biSize
        f.U32(0);   // biWidth
        f.U32(0);   // biHeight
        f.U16(1);   // biPlanes
        f.U16(24);  // biBitCount
        f.Code("MJPG");
        f.U32(0);  // biSizeImage
        f.Zeros(16);
        f.Code("indx");
        f.U32(16 * n + 24);
        f.U16(4);  // wLongsPerEntry
        f.U8(0);   // bIndexSubType
        f.U8(0);   // bIndexType: index of indexes
        f.U32(0);  // nEntriesInUse
        f.Code("00db");
        f.Zeros(12);
        f.Zeros(16 * n);  // super index entries
        f.Code("LIST");
        f.U32(16);
        f.Code("odml");
        f.Code("dmlh");
        f.U32(4);
        f.U32(0);  // total frames, patched at close
        f.Code("JUNK");
        f.U32(kJunkBytes);
        f.Bytes(kJunkText, sizeof kJunkText);
        f.Zeros(kJunkBytes - sizeof kJunkText);
        f.Code("LIST");
        f.U32(0);
        f.Code("movi");
        if (f.Size() != header.size()) return false;
        if (!Append(s, header.data(), header.size())) return false;
        s.form_type_position = kFirstFormTypePosition;
        s.movi_position = kFirstMoviPosition;
    } else {
        const int64_t p = s.end;
        uint8_t header[kContinuationHeaderBytes];
        FieldWriter f(header);
        // The sizes of an empty segment: should no frame ever reach this segment, it is left
        // as a valid empty one.
        f.Code("RIFF");
        f.U32(16);
        f.Code("AVIX");
        f.Code("LIST");
        f.U32(4);
        f.Code("movi");
        if (!Append(s, header, sizeof header)) return false;
        s.form_type_position = p + 8;
        s.movi_position = p + 20;
    }
    s.segment_open = true;
    return true;
}

// Closes the open segment with its indexes. Only a segment whose "ix00" is in the file gets a
// super index entry and counts as closed, so nEntriesInUse never points at a missing index.
bool EndSegment(AviWriterState& s) {
    const uint32_t n = s.segment_frames;
    const int64_t indexPosition = s.end;
    const uint64_t baseOffset = static_cast<uint64_t>(s.movi_position) + 4;
    uint8_t* scratch = s.index_scratch.get();
    bool ok = true;

    FieldWriter ix(scratch);
    ix.Code("ix00");
    ix.U32(8 * n + 24);
    ix.U16(2);  // wLongsPerEntry
    ix.U8(0);   // bIndexSubType
    ix.U8(1);   // bIndexType: index of chunks
    ix.U32(n);
    ix.Code("00db");
    ix.U64(baseOffset);
    ix.U32(0);
    uint32_t dataOffset = 8;  // from the base offset to the JPEG data
    for (uint32_t i = 0; i < n; ++i) {
        ix.U32(dataOffset);
        ix.U32(s.size_table[i]);
        dataOffset += s.size_table[i] + 8;
    }
    const bool indexed = Append(s, scratch, ix.Size());
    ok = indexed;
    ok &= Patch32(s, s.movi_position - 4, static_cast<uint32_t>(s.end - s.movi_position));

    if (s.segments_closed == 0) {
        s.first_segment_frames = n;
        FieldWriter idx(scratch);
        idx.Code("idx1");
        idx.U32(16 * n);
        uint32_t chunkOffset = 4;  // from the list type "movi" to the chunk header
        for (uint32_t i = 0; i < n; ++i) {
            idx.Code("00db");
            idx.U32(kIdx1KeyFrame);
            idx.U32(chunkOffset);
            idx.U32(s.size_table[i]);
            chunkOffset += s.size_table[i] + 8;
        }
        ok &= Append(s, scratch, idx.Size());
    }
    ok &= Patch32(s, s.form_type_position - 4, static_cast<uint32_t>(s.end - s.form_type_position));

    if (indexed) {
        uint8_t entry[16];
        FieldWriter e(entry);
        e.U64(static_cast<uint64_t>(indexPosition));
        e.U32(kStandardIndexHeaderBytes + 8 * n);  // the whole "ix00" chunk
        e.U32(n);
        if (Patch(s, kSuperIndexPosition + 16 * int64_t{s.segments_closed}, entry, sizeof entry)) {
            ++s.segments_closed;
        } else {
            ok = false;
        }
    }
    s.segment_frames = 0;
    s.segment_open = false;
    return ok;
}

}  // namespace

int32_t AviWriter::Open(const char* path) {
    AviWriterState& s = *state_;
    if (s.fd >= 0 || path == nullptr) return kAviFailed;
    s = AviWriterState{};
    s.size_table.reset(new (std::nothrow) uint32_t[kSegmentFrameCapacity]);
    s.index_scratch.reset(new (std::nothrow) uint8_t[kIndexScratchBytes]);
    if (!s.size_table || !s.index_scratch) {
        s = AviWriterState{};
        return kAviFailed;
    }
    s.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (s.fd < 0) {
        s = AviWriterState{};
        return kAviFailed;
    }
    if (!BeginSegment(s)) {
        close(s.fd);
        s = AviWriterState{};
        return kAviFailed;
    }
    return kAviOk;
}

int32_t AviWriter::SetFrameSize(int32_t width, int32_t height) {
    AviWriterState& s = *state_;
    if (s.fd < 0) return kAviNoFile;
    // The 24-bit row rounded up to whole 32-bit words, times the height; formed in 64 bits so
    // that an absurd size cannot overflow, the field gets the low half.
    const int64_t imageBytes = (3 * int64_t{width} + 3) / 4 * height * 4;
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    bool ok = Patch32(s, kAvihWidthPosition, w);
    ok &= Patch32(s, kAvihHeightPosition, h);
    ok &= Patch16(s, kFrameRightPosition, static_cast<uint16_t>(w));
    ok &= Patch16(s, kFrameBottomPosition, static_cast<uint16_t>(h));
    ok &= Patch32(s, kBiWidthPosition, w);
    ok &= Patch32(s, kBiHeightPosition, h);
    ok &= Patch32(s, kBiSizeImagePosition, static_cast<uint32_t>(imageBytes));
    return ok ? kAviOk : kAviFailed;
}

int32_t AviWriter::SetFrameRate(uint32_t rate, uint32_t scale) {
    AviWriterState& s = *state_;
    if (s.fd < 0) return kAviNoFile;
    // Either one 0 leaves the frame period undefined, for readers as well as here.
    if (rate == 0 || scale == 0) return kAviFailed;
    s.rate = rate;
    s.scale = scale;
    bool ok = Patch32(s, kStrhScalePosition, scale);
    ok &= Patch32(s, kStrhRatePosition, rate);
    ok &= Patch32(s, kMicroSecPerFramePosition, TruncateToField(double(scale) * 1000000.0 / rate));
    return ok ? kAviOk : kAviFailed;
}

int32_t AviWriter::WriteFrame(std::span<const uint8_t> jpeg) {
    AviWriterState& s = *state_;
    if (s.fd < 0) return kAviNoFile;
    if (s.segments_closed >= s.super_index_capacity) return kAviFull;
    if (s.stopped) return kAviFailed;
    // A refused frame changes nothing, not even by beginning a segment.
    if (jpeg.empty() || jpeg.size() > kAviMaxFrameLength) return kAviFailed;

    // Tested before the frame is written, so a segment may grow past the threshold by one
    // chunk and its indexes.
    if (s.end - s.form_type_position > kSegmentSwitchBytes ||
        s.segment_frames == kSegmentFrameCapacity) {
        if (!EndSegment(s)) {
            s.stopped = true;
            return kAviFailed;
        }
        if (s.segments_closed >= s.super_index_capacity) return kAviFull;
        if (!BeginSegment(s)) {
            s.stopped = true;
            return kAviFailed;
        }
    }

    const auto length = static_cast<uint32_t>(jpeg.size());
    const uint32_t chunkSize = (length + 3) & ~3u;
    uint8_t header[8];
    FieldWriter f(header);
    f.Code("00db");
    f.U32(chunkSize);
    static const uint8_t kFill[3] = {0xFF, 0xFF, 0xFF};
    // The frame goes out straight from the caller's buffer, header and fill around it.
    iovec iov[3] = {{header, sizeof header},
                    {const_cast<uint8_t*>(jpeg.data()), jpeg.size()},
                    {const_cast<uint8_t*>(kFill), chunkSize - length}};
    if (!Append(s, iov, chunkSize == length ? 2 : 3)) {
        s.stopped = true;
        return kAviFailed;
    }
    s.size_table[s.segment_frames] = chunkSize;
    s.largest_chunk = std::max(s.largest_chunk, chunkSize);
    ++s.segment_frames;
    ++s.total_frames;
    return kAviOk;
}

int32_t AviWriter::Close() {
    AviWriterState& s = *state_;
    if (s.fd < 0) return kAviNoFile;
    if (s.segment_open && s.segment_frames != 0) EndSegment(s);
    Patch32(s, kEntriesInUsePosition, s.segments_closed);
    Patch32(s, kAvihTotalFramesPosition, s.first_segment_frames);
    Patch32(s, kStrhLengthPosition, s.total_frames);
    Patch32(s, kOdmlTotalFramesPosition, s.total_frames);
    Patch32(s, kAvihSuggestedBufferPosition, s.largest_chunk);
    const double bytesPerSec = s.scale == 0 ? 0.0 : double(s.largest_chunk) * s.rate / s.scale;
    Patch32(s, kMaxBytesPerSecPosition, TruncateToField(bytesPerSec));
    Patch32(s, kStrhSuggestedBufferPosition, s.largest_chunk);
    // close() is where a network file system reports the write-back errors it deferred.
    const bool closed = close(s.fd) == 0;
    const bool complete = closed && !s.io_failed;
    s = AviWriterState{};
    return complete ? kAviOk : kAviFailed;
}

AviWriter::AviWriter() : state_(std::make_unique<AviWriterState>()) {}

AviWriter::~AviWriter() {
    Close();
}

namespace {

// The writer behind the functions below, made on first use.
AviWriter& ProcessWriter() {
    static AviWriter writer;
    return writer;
}

}  // namespace

int32_t AviOpen(const char* path) {
    return ProcessWriter().Open(path);
}
int32_t AviSetFrameSize(int32_t width, int32_t height) {
    return ProcessWriter().SetFrameSize(width, height);
}
int32_t AviSetFrameRate(uint32_t rate, uint32_t scale) {
    return ProcessWriter().SetFrameRate(rate, scale);
}
int32_t AviWriteFrame(std::span<const uint8_t> jpeg) {
    return ProcessWriter().WriteFrame(jpeg);
}
int32_t AviClose() {
    return ProcessWriter().Close();
}

}  // namespace korvel
