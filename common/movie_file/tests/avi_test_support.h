// Helpers shared by the movie file tests and the large-file benchmark: scratch folders, test
// pictures encoded like the recording encodes them, running ffprobe/ffmpeg, a file size limit
// that makes the kernel refuse writes as a full disk does, and an independent walk through an
// OpenDML AVI file that checks every size, offset and index against the chunks actually there.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/scratch_files.h"

namespace korvel::avitest {

using korvel::test_support::FileSizeLimit;
using korvel::test_support::ScratchDir;

// The -1 for a path that cannot be read keeps a missing file apart from an empty one, whose size
// is 0.
inline int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    const int64_t size = FileSize(path);
    // Both -1 and 0 give an empty buffer, so a missing file reads as no bytes and raises no error
    // here.
    std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Cut to what was really read: a failed open leaves gcount at 0, and a file that shrank after
    // the size was taken must not end in zeros that were never in it.
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// A bottom-up BGR picture as the live pipeline makes them, with a pattern that moves with
// `index` and optional noise (which makes the JPEG as large as a camera picture's), encoded as
// the recording does: 4:2:0 at quality 80.
inline std::vector<uint8_t> EncodeTestPicture(int width, int height, int index, int noise = 0,
                                              int quality = 80) {
    // The cast comes first so that the whole product is computed as size_t. Rows are packed
    // without padding, which is what the pitch of 0 given to tjCompress2 means.
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
    // The xorshift steps below never leave a state of 0. An odd factor times a nonzero number
    // stays nonzero in 32 bits, so any index from 0 up gives a working seed, and the same index
    // repeats the same noise.
    uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
    const int square = std::max(1, std::min(width, height) / 4);
    // The square stays inside the picture and starts over at the edge. At 160x120 its side is 30,
    // so picture 20 has sx = 140 % 130 = 10 and sy = 60 % 90 = 60.
    const int sx = (index * 7) % std::max(1, width - square);
    const int sy = (index * 3) % std::max(1, height - square);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &bgr[(static_cast<size_t>(y) * width + x) * 3];
            int b = x * 255 / std::max(1, width - 1);
            int g = y * 255 / std::max(1, height - 1);
            int r = (x >= sx && x < sx + square && y >= sy && y < sy + square) ? 230 : 40;
            if (noise > 0) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                // The remainder is shifted to lie evenly around zero: noise 10 gives seed % 21 -
                // 10, from -10 to 10.
                const int n = static_cast<int>(seed % (2 * noise + 1)) - noise;
                b += n;
                g -= n;
                r += n / 2;
            }
            // Noise can push a channel out of range, and the bare cast would wrap: 255 + 10 would
            // become 9 instead of staying at 255.
            px[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
            px[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
            px[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
        }
    }
    std::vector<uint8_t> jpeg;
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) return jpeg;
    // A null pointer with size 0 lets TurboJPEG allocate the output itself, so it has to be
    // released with tjFree, after the bytes were copied out. A failed encode returns an empty
    // vector.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (tjCompress2(tj, bgr.data(), width, 0, height, TJPF_BGR, &out, &outSize, TJSAMP_420, quality,
                    TJFLAG_BOTTOMUP) == 0) {
        jpeg.assign(out, out + outSize);
    }
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Searches the folders of PATH for an executable without starting it, so a test can decide to skip
// before it runs a command.
inline bool HaveTool(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound includes the size itself because a trailing colon leaves start there; substr then
    // gives an empty entry, which is passed over. For "a:b" the first turn takes "a" and moves
    // start to 2, the second finds no colon and takes the rest.
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

using korvel::test_support::CommandResult;

// Runs a shell command with its standard error in the output beside standard output.
inline CommandResult RunCommand(const std::string& command) {
    // The redirection is appended as text, so in a pipeline or a list it covers only the last
    // command.
    return korvel::test_support::RunCommand(command + " 2>&1");
}

// ---- An independent reading of the OpenDML layout ----

struct FrameChunk {
    int64_t position;  // of the chunk id "00db"
    uint32_t size;     // the chunk size field
};

struct SegmentSummary {
    int64_t riff_position = 0;
    int64_t movi_position = 0;  // of the list type "movi"
    std::vector<FrameChunk> frames;
    int64_t standard_index_position = -1;  // of "ix00", -1 when the segment has none
    bool has_legacy_index = false;         // "idx1" behind the "movi" list
};

struct AviSummary {
    std::string problem;  // the first inconsistency found; empty for a sound file
    // A segment is added only after its own walk found nothing wrong, so on a problem inside a
    // segment this holds just the ones before it.
    std::vector<SegmentSummary> segments;
    int64_t file_size = 0;
    uint32_t entries_in_use = 0;
    // The walk copies this and the next two totals without comparing them with the frames it
    // counts; that is left to the caller.
    uint32_t avih_total_frames = 0;
    uint32_t strh_length = 0;
    uint32_t odml_total_frames = 0;
};

// Puts the value together from little-endian bytes, whatever the host's order: 1C 09 00 00 gives
// 0x91C, 2332. There is no bounds check in these readers, so callers must first make sure that the
// bytes exist.
inline uint32_t ReadU32(const std::vector<uint8_t>& b, int64_t at) {
    uint8_t v[4];
    std::memcpy(v, &b[static_cast<size_t>(at)], 4);
    // The top byte is widened before the shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    return v[0] | (v[1] << 8) | (v[2] << 16) | (uint32_t{v[3]} << 24);
}
inline uint16_t ReadU16(const std::vector<uint8_t>& b, int64_t at) {
    return static_cast<uint16_t>(b[static_cast<size_t>(at)] |
                                 (b[static_cast<size_t>(at + 1)] << 8));
}
inline uint64_t ReadU64(const std::vector<uint8_t>& b, int64_t at) {
    return ReadU32(b, at) | (uint64_t{ReadU32(b, at + 4)} << 32);
}
inline std::string ReadCode(const std::vector<uint8_t>& b, int64_t at) {
    return std::string(reinterpret_cast<const char*>(&b[static_cast<size_t>(at)]), 4);
}
// The array reference takes only literals of four characters and their terminator, so a code of
// the wrong length does not compile.
inline bool IsCode(const std::vector<uint8_t>& b, int64_t at, const char (&code)[5]) {
    return std::memcmp(&b[static_cast<size_t>(at)], code, 4) == 0;
}

// Walks every RIFF segment, list and chunk; checks that the sizes nest exactly, that each "ix00"
// and the "idx1" describe exactly the frame chunks of their segment, and that the super index
// points at the segments' "ix00" chunks in order.
inline AviSummary SummarizeAvi(const std::vector<uint8_t>& b) {
    AviSummary s;
    s.file_size = static_cast<int64_t>(b.size());
    const int64_t size = s.file_size;
    // Returns a copy of the summary as filled so far, with the byte position from the start of the
    // file in the message.
    auto fail = [&](const std::string& what, int64_t at) {
        s.problem = what + " at " + std::to_string(at);
        return s;
    };
    // The header fields are read at fixed offsets, not found by walking the header lists. This one
    // check covers them all, the super index table included, which ends at 244 + 64 * 16 = 1268.
    if (size < 2332) return fail("file shorter than the first header", size);
    s.entries_in_use = ReadU32(b, 224);
    s.avih_total_frames = ReadU32(b, 48);
    s.strh_length = ReadU32(b, 140);
    s.odml_total_frames = ReadU32(b, 1288);

    for (int64_t pos = 0; pos < size;) {
        SegmentSummary seg;
        seg.riff_position = pos;
        const bool first = pos == 0;
        if (pos + 12 > size || !IsCode(b, pos, "RIFF")) return fail("no RIFF header", pos);
        const int64_t riffEnd = pos + 8 + ReadU32(b, pos + 4);
        // A RIFF size leaves out its own 8 bytes but counts the form type. Demanding at least 12
        // bytes in all also makes pos advance on each turn, so a damaged size cannot loop forever.
        if (riffEnd > size || riffEnd < pos + 12) return fail("RIFF size out of the file", pos);
        if (ReadCode(b, pos + 8) != (first ? "AVI " : "AVIX"))
            return fail("wrong form type", pos + 8);
        int64_t at = pos + 12;
        int64_t moviEnd = -1;
        while (at + 12 <= riffEnd) {  // up to the "movi" list
            const int64_t end = at + 8 + ReadU32(b, at + 4);
            if (end > riffEnd) return fail("chunk beyond its segment", at);
            // Chunks ahead of "movi" are stepped over whole, with only their sizes checked; what
            // they contain is not walked.
            if (IsCode(b, at, "LIST") && IsCode(b, at + 8, "movi")) {
                seg.movi_position = at + 8;
                moviEnd = end;
                break;
            }
            at = end;
        }
        if (moviEnd < 0) return fail("no movi list", pos);
        for (at = seg.movi_position + 4; at < moviEnd;) {
            if (at + 8 > moviEnd) return fail("chunk header beyond movi", at);
            const uint32_t chunkSize = ReadU32(b, at + 4);
            const int64_t end = at + 8 + chunkSize;
            if (end > moviEnd) return fail("chunk beyond movi", at);
            // Tested before the chunk's type, so "ix00" must be the last chunk in "movi" and a
            // second one is refused as well.
            if (seg.standard_index_position >= 0) return fail("chunk behind ix00", at);
            if (IsCode(b, at, "00db")) {
                // A JPEG of 1001 bytes therefore needs a chunk of at least 1004, and the size
                // field counts the filling too.
                if (chunkSize % 4 != 0) return fail("frame chunk size not a multiple of 4", at);
                seg.frames.push_back({at, chunkSize});
            } else if (IsCode(b, at, "ix00")) {
                seg.standard_index_position = at;
            } else {
                return fail("unexpected chunk " + ReadCode(b, at) + " in movi", at);
            }
            // No pad byte is skipped, so the next chunk must start exactly where the size field
            // says this one ends.
            at = end;
        }
        // A segment without "ix00" passes here, but a super index entry in use for it fails at the
        // end.
        if (seg.standard_index_position >= 0) {
            const int64_t ix = seg.standard_index_position;
            const auto n = static_cast<uint32_t>(seg.frames.size());
            const uint64_t base = static_cast<uint64_t>(seg.movi_position) + 4;
            // The size is compared first: 24 bytes of header and 8 for each frame, 48 for three
            // frames. Since the chunk was found to lie inside "movi", a match also keeps the reads
            // after it within the buffer.
            if (ReadU32(b, ix + 4) != 8 * n + 24 || ReadU16(b, ix + 8) != 2 || b[ix + 10] != 0 ||
                b[ix + 11] != 1 || ReadU32(b, ix + 12) != n || !IsCode(b, ix + 16, "00db") ||
                ReadU64(b, ix + 20) != base || ReadU32(b, ix + 28) != 0) {
                return fail("ix00 header does not match its segment", ix);
            }
            for (uint32_t i = 0; i < n; ++i) {
                const FrameChunk& f = seg.frames[i];
                // Offsets lead to the frame's data, counted from the first byte behind the "movi"
                // code. A first frame of 1000 bytes has offset 8 and the next one 1016.
                if (ReadU32(b, ix + 32 + 8 * i) != static_cast<uint64_t>(f.position) + 8 - base ||
                    ReadU32(b, ix + 36 + 8 * i) != f.size) {
                    return fail("ix00 entry " + std::to_string(i) + " does not match its chunk",
                                ix);
                }
            }
        }
        for (at = moviEnd; at < riffEnd;) {  // behind the "movi" list
            if (at + 8 > riffEnd) return fail("chunk header beyond segment", at);
            const int64_t end = at + 8 + ReadU32(b, at + 4);
            if (end > riffEnd) return fail("chunk beyond segment", at);
            // Only the first segment may have anything behind "movi", and that is a single "idx1";
            // even a filler chunk is refused.
            if (!first || !IsCode(b, at, "idx1") || seg.has_legacy_index) {
                return fail("unexpected chunk behind movi", at);
            }
            const auto n = static_cast<uint32_t>(seg.frames.size());
            if (ReadU32(b, at + 4) != 16 * n)
                return fail("idx1 size does not match its frames", at);
            for (uint32_t i = 0; i < n; ++i) {
                const int64_t e = at + 8 + 16 * int64_t{i};
                const FrameChunk& f = seg.frames[i];
                if (!IsCode(b, e, "00db") || ReadU32(b, e + 4) != 0x10 ||
                    ReadU32(b, e + 8) != f.position - seg.movi_position ||
                    ReadU32(b, e + 12) != f.size) {
                    return fail("idx1 entry " + std::to_string(i) + " does not match its chunk",
                                at);
                }
            }
            seg.has_legacy_index = true;
            at = end;
        }
        s.segments.push_back(std::move(seg));
        pos = riffEnd;
    }

    for (uint32_t k = 0; k < 64; ++k) {
        const int64_t e = 244 + 16 * int64_t{k};
        // Entry k belongs to segment k. Slots past the count must be all zero, so a leftover entry
        // is noticed even though readers would ignore it.
        if (k < s.entries_in_use) {
            if (k >= s.segments.size() || s.segments[k].standard_index_position < 0) {
                return fail("super index entry for a segment without ix00", e);
            }
            const SegmentSummary& seg = s.segments[k];
            const auto n = static_cast<uint32_t>(seg.frames.size());
            // The size here includes the 8 bytes of the "ix00" chunk header, which the chunk's own
            // field leaves out: 56 against 48 for three frames.
            if (ReadU64(b, e) != static_cast<uint64_t>(seg.standard_index_position) ||
                ReadU32(b, e + 8) != 8 * n + 32 || ReadU32(b, e + 12) != n) {
                return fail("super index entry does not match its segment", e);
            }
        } else if (ReadU64(b, e) != 0 || ReadU64(b, e + 8) != 0) {
            return fail("super index entry beyond nEntriesInUse is set", e);
        }
    }
    return s;
}

// A missing file arrives as no bytes and is reported as shorter than the first header, at 0.
inline AviSummary SummarizeAviFile(const std::string& path) {
    return SummarizeAvi(ReadFile(path));
}

}  // namespace korvel::avitest
