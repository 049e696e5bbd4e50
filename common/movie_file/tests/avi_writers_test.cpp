// Writers side by side: two AviWriter objects on two threads and the process-wide writer, all
// with a file open at once, each file read back whole; and a writer that goes out of scope with
// its file still open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "avi_test_support.h"
#include "movie_file/avi_writer.h"

using namespace korvel;

namespace {

struct Movie {
    std::string path;
    int width, height;
    uint32_t frames;
    std::vector<std::vector<uint8_t>> pictures;  // frame i is pictures[i % size]
};

// Encodes three pictures, numbered from firstPicture. Giving each movie its own start makes their
// frames differ, so a frame that landed in another writer's file fails the byte comparison.
Movie MakeMovie(const avitest::ScratchDir& dir, const char* name, int width, int height,
                uint32_t frames, int firstPicture) {
    Movie m{dir.File(name), width, height, frames, {}};
    for (int i = 0; i < 3; ++i) {
        m.pictures.push_back(avitest::EncodeTestPicture(width, height, firstPicture + i));
    }
    return m;
}

// Every frame chunk holds exactly the JPEG given for it, in order, and the totals agree.
void ExpectWhole(const Movie& m) {
    SCOPED_TRACE(m.path);
    const std::vector<uint8_t> bytes = avitest::ReadFile(m.path);
    const avitest::AviSummary s = avitest::SummarizeAvi(bytes);
    // The positions used below hold only if the walk found no problem, and an empty problem also
    // means that the header read at 64 exists. ASSERT leaves only this function; the calling test
    // goes on.
    ASSERT_EQ(s.problem, "");
    EXPECT_EQ(s.strh_length, m.frames);
    EXPECT_EQ(s.odml_total_frames, m.frames);
    EXPECT_EQ(avitest::ReadU32(bytes, 64), static_cast<uint32_t>(m.width));  // avih width
    uint32_t i = 0;
    for (const avitest::SegmentSummary& seg : s.segments) {
        for (const avitest::FrameChunk& chunk : seg.frames) {
            // Stops at the first surplus frame, while the comparison after the loops catches
            // missing ones. The count runs on across segments.
            ASSERT_LT(i, m.frames);
            const std::vector<uint8_t>& jpeg = m.pictures[i % m.pictures.size()];
            // The chunk may be longer than the JPEG because its size must be a multiple of 4;
            // being no shorter also keeps memcmp inside the chunk.
            ASSERT_GE(chunk.size, jpeg.size());
            ASSERT_EQ(std::memcmp(&bytes[static_cast<size_t>(chunk.position + 8)], jpeg.data(),
                                  jpeg.size()),
                      0)
                << "frame " << i;
            ++i;
        }
    }
    EXPECT_EQ(i, m.frames);
}

// Leaves its outcome in *result for the test to check after joining. `writers` must be the number
// of threads that count themselves in `ready`, the caller's own included.
void WriteWith(AviWriter& writer, const Movie& m, std::atomic<int>& ready, int writers,
               int32_t* result) {
    *result = writer.Open(m.path.c_str());
    if (*result != kAviOk) return;
    writer.SetFrameSize(m.width, m.height);
    writer.SetFrameRate(25, 1);
    // Every writer has its file open before any writes a frame.
    ready.fetch_add(1);
    while (ready.load() < writers) std::this_thread::yield();
    for (uint32_t i = 0; i < m.frames && *result == kAviOk; ++i) {
        *result = writer.WriteFrame(m.pictures[i % m.pictures.size()]);
    }
    // Closed only after success, so the first error code is not overwritten by the result of
    // closing.
    if (*result == kAviOk) *result = writer.Close();
}

TEST(AviWriters, SeveralWriteTheirFilesAtOnceAndEachReadsBackWhole) {
    avitest::ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const Movie movies[] = {MakeMovie(dir, "a.avi", 160, 120, 40, 0),
                            MakeMovie(dir, "b.avi", 64, 48, 55, 10),
                            MakeMovie(dir, "c.avi", 96, 64, 30, 20)};
    AviWriter a, b;
    std::atomic<int> ready{0};
    // Each thread stores only to its own element, and they are compared after the joins, so no
    // lock is needed.
    int32_t results[3] = {-99, -99, -99};
    std::thread ta([&] { WriteWith(a, movies[0], ready, 3, &results[0]); });
    std::thread tb([&] { WriteWith(b, movies[1], ready, 3, &results[1]); });
    // The process-wide writer on this thread, beside the two objects.
    results[2] = AviOpen(movies[2].path.c_str());
    if (results[2] == kAviOk) {
        AviSetFrameSize(movies[2].width, movies[2].height);
        AviSetFrameRate(25, 1);
    }
    // Counted even if the open above failed: the two threads wait for a count of 3 and would
    // otherwise never go on.
    ready.fetch_add(1);
    while (ready.load() < 3 && results[2] == kAviOk) std::this_thread::yield();
    for (uint32_t i = 0; i < movies[2].frames && results[2] == kAviOk; ++i) {
        results[2] = AviWriteFrame(movies[2].pictures[i % movies[2].pictures.size()]);
    }
    if (results[2] == kAviOk) results[2] = AviClose();
    // Both joins come before any ASSERT, since returning with a thread still joinable would end
    // the whole test program.
    ta.join();
    tb.join();
    AviClose();  // should an assertion have left it open

    for (int w = 0; w < 3; ++w) {
        ASSERT_EQ(results[w], kAviOk) << "writer " << w;
        ExpectWhole(movies[w]);
    }
    // The skip leaves the test at once, so it stands behind the checks that need no tool.
    if (!avitest::HaveTool("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps.sh installs it); the files "
                        "were checked byte by byte only";
    }
    for (const Movie& m : movies) {
        // framecrc prints one line for each decoded frame after header lines that begin with '#',
        // and -xerror turns a decoding error into a failing exit code.
        const avitest::CommandResult decode = avitest::RunCommand(
            "ffmpeg -nostdin -v error -xerror -i '" + m.path + "' -map 0:v -f framecrc -");
        ASSERT_EQ(decode.exit_code, 0) << decode.output.substr(0, 2000);
        uint32_t decoded = 0;
        size_t at = 0;
        for (size_t nl; (nl = decode.output.find('\n', at)) != std::string::npos; at = nl + 1) {
            // Empty lines and '#' lines are left out, so two header lines followed by 40 frame
            // lines count as 40.
            if (nl > at && decode.output[at] != '#') ++decoded;
        }
        EXPECT_EQ(decoded, m.frames) << m.path;
    }
}

TEST(AviWriters, AWriterLeavingScopeClosesItsFile) {
    avitest::ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const Movie m = MakeMovie(dir, "left-open.avi", 64, 48, 7, 0);
    {
        // The block ends the writer's life before the file is read. Close is never called, so the
        // totals and indexes checked afterwards depend on the destructor.
        AviWriter writer;
        ASSERT_EQ(writer.Open(m.path.c_str()), kAviOk);
        ASSERT_EQ(writer.SetFrameSize(m.width, m.height), kAviOk);
        for (uint32_t i = 0; i < m.frames; ++i) {
            ASSERT_EQ(writer.WriteFrame(m.pictures[i % m.pictures.size()]), kAviOk);
        }
    }
    ExpectWhole(m);
}

TEST(AviWriters, AClosedWriterOpensTheNextFile) {
    avitest::ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    const Movie first = MakeMovie(dir, "first.avi", 64, 48, 5, 0);
    const Movie second = MakeMovie(dir, "second.avi", 32, 32, 3, 5);
    AviWriter writer;
    EXPECT_EQ(writer.WriteFrame(first.pictures[0]), kAviNoFile);
    // The second movie differs in size and frame count, so a width or a total carried over from
    // the first would show in its headers.
    for (const Movie* m : {&first, &second}) {
        ASSERT_EQ(writer.Open(m->path.c_str()), kAviOk);
        // The refused open names the very file being written, so the later frames and the final
        // check also show that the attempt did it no harm.
        EXPECT_EQ(writer.Open(m->path.c_str()), kAviFailed);  // one file at a time
        ASSERT_EQ(writer.SetFrameSize(m->width, m->height), kAviOk);
        for (uint32_t i = 0; i < m->frames; ++i) {
            ASSERT_EQ(writer.WriteFrame(m->pictures[i % m->pictures.size()]), kAviOk);
        }
        ASSERT_EQ(writer.Close(), kAviOk);
    }
    // Read only after both movies were written, so damage done to the first file while writing the
    // second is seen too.
    ExpectWhole(first);
    ExpectWhole(second);
}

}  // namespace
