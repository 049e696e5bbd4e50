// The recording against a producer thread that stands in for the display thread: which
// pictures become frames, the rates the file states, how it ends by itself, and what is left
// on disk. No camera is needed.
#include "movie_recording/recording_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "movie_file/avi_writer.h"
#include "recording_test_support.h"

using namespace korvel;

namespace {

// Header fields of the first segment the rate lands in.
constexpr int64_t kMicroSecPerFrame = 32;
// Offsets follow from the RIFF layout: 12 bytes of RIFF header, 12 of the hdrl list, 8 + 56 of the
// avih chunk, 12 of the strl list and 8 of strh chunk header put the stream header's data at 108.
// The scale lies 20 bytes into it (128), the rate 24 (132).
constexpr int64_t kStrhScale = 128;
constexpr int64_t kStrhRate = 132;
constexpr int64_t kStrhLength = 140;

// One recording on its own thread, as the viewer and the tool run it.
class Recording {
  public:
    // The thread starts last, after the members it uses are in place. It holds `this`, so the
    // object must stay where it was built. Whatever the setup's functions capture by reference
    // must be declared before the Recording, so that it outlives the thread.
    explicit Recording(RecordingSetup setup) : setup_(std::move(setup)) {
        setup_.progress = &progress;
        // The default run flag is the one Finish() clears. A test that passes its own keep_running
        // has to make it turn false itself, or end the recording another way, because Finish()
        // joins.
        if (!setup_.keep_running) setup_.keep_running = [this] { return run.load(); };
        thread_ = std::thread([this] { result_ = RecordMovie(hand_off, setup_); });
    }
    // A failed ASSERT returns from the test early; the thread is still joined here, since
    // destroying a joinable std::thread would terminate the whole test program.
    ~Recording() { Finish(); }
    const RecordingResult& Finish() {
        // The flag falls before the wake-up, so a recording roused from its sleep finds it false
        // on its next pass instead of going back to sleep.
        run.store(false);
        WakeHandOff(hand_off);
        // The second call, from the destructor, finds nothing to join and returns the same result.
        // The join is also what makes result_ readable without a lock: the recording thread has
        // finished writing it by then.
        if (thread_.joinable()) thread_.join();
        return result_;
    }

    RecordingHandOff hand_off;
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> run{true};

  private:
    RecordingSetup setup_;
    RecordingResult result_;
    std::thread thread_;
};

// GoogleTest builds a new fixture object for each test, so no test here sees files another one
// left in dir_.
class RecordingSession : public ::testing::Test {
  protected:
    // A fatal failure in SetUp() keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }
    std::string File(const std::string& name = "movie.avi") const { return dir_.File(name); }
    avitest::ScratchDir dir_;
};

TEST_F(RecordingSession, PicturesUpToTheSkipThresholdOfTheCodeAreNotRecorded) {
    struct Case {
        int32_t code;
        uint32_t first_frame;  // the number of the first picture in the file
    };
    // A picture is recorded when its number exceeds the threshold, so code 0 with threshold 15
    // starts at picture 16. Feeding first_frame + 2 pictures (18 for code 0) leaves three frames:
    // 16, 17 and 18. All four cases write to the same name, each movie replacing the one before.
    for (const Case c : {Case{0, 16}, Case{1, 8}, Case{2, 4}, Case{3, 3}}) {
        SCOPED_TRACE(c.code);
        const RecordingFormat f = RecordingFormatOf(c.code);
        RecordingSetup setup;
        setup.path = File();
        setup.sensor_size_code = c.code;
        Recording recording(setup);
        ASSERT_TRUE(rectest::FeedNumberedPictures(recording.hand_off, recording.progress, f.width,
                                                  f.height, f.skip_threshold, c.first_frame + 2));
        const RecordingResult r = recording.Finish();
        EXPECT_EQ(r.end, RecordingEnd::kStopped);
        EXPECT_EQ(r.frames_written, 3u);
        EXPECT_TRUE(r.file_complete);
        const std::vector<int> greys = rectest::FrameGreys(File());
        // Fatal on purpose: the loop below indexes three entries.
        ASSERT_EQ(greys.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            // The grey tells which picture became the frame. JPEG is lossy, hence the tolerance of
            // 2.
            EXPECT_NEAR(greys[i], rectest::GreyOf(c.first_frame + i), 2) << "frame " << i;
        }
        // The buffer is withdrawn: the producer's next picture goes nowhere.
        EXPECT_EQ(recording.hand_off.buffer.load(), nullptr);
        const std::vector<uint8_t> late = rectest::FlatPicture(f.width, f.height, 1);
        // Finish() has ended the thread, but the hand-off belongs to the Recording object and can
        // still be offered to.
        EXPECT_FALSE(OfferPicture(recording.hand_off, late.data(), f.width, f.height));
    }
}

TEST_F(RecordingSession, TheSkipThresholdFollowsTheCodeCurrentAtEachTest) {
    // The recording starts at code 0 (threshold 15); the code then reads 3 (threshold 2).
    std::atomic<int32_t> code{0};
    RecordingSetup setup;
    setup.path = File();
    setup.sensor_size_code = 0;
    setup.current_sensor_size_code = [&] { return code.load(); };
    Recording recording(setup);
    const RecordingFormat f = RecordingFormatOf(0);
    // Two pictures against threshold 15: neither is recorded.
    ASSERT_TRUE(rectest::FeedNumberedPictures(recording.hand_off, recording.progress, f.width,
                                              f.height, 15, 2));
    // The change alone starts nothing, since the counter stands at 2 and 2 does not exceed the new
    // threshold of 2. Picture 3 is the first that can be taken.
    code.store(3);
    // The picture keeps code 0's size: the frame size was fixed at the start, and only the
    // threshold follows the current code.
    const std::vector<uint8_t> third = rectest::FlatPicture(f.width, f.height, rectest::GreyOf(3));
    ASSERT_TRUE(OfferPicture(recording.hand_off, third.data(), f.width, f.height));
    // Without this wait the stop in Finish() could be seen before the picture is, and the count
    // would be 0.
    ASSERT_TRUE(rectest::WaitFor([&] { return recording.progress.load() == 1; }));
    EXPECT_EQ(recording.Finish().frames_written, 1u);
}

TEST_F(RecordingSession, StoppedWithinTheSkipPeriodItKeepsTheNominalRateAndLeavesNoFile) {
    RecordingSetup setup;
    setup.path = File();
    setup.sensor_size_code = 0;
    Recording recording(setup);
    const RecordingFormat f = RecordingFormatOf(0);
    // The 15th picture sits exactly on the threshold, and 15 > 15 is false.
    ASSERT_TRUE(rectest::FeedNumberedPictures(recording.hand_off, recording.progress, f.width,
                                              f.height, 15, 15));
    // Time to take the 15th picture, were it past the threshold.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const RecordingResult r = recording.Finish();
    EXPECT_EQ(r.end, RecordingEnd::kStopped);
    EXPECT_EQ(r.frames_handed_over, 0u);
    EXPECT_EQ(r.rate, 30u);
    EXPECT_EQ(r.scale, 1u);
    // A movie without a frame is no movie: it never takes the name.
    EXPECT_FALSE(r.file_kept);
    // An empty folder also shows that the temporary file was removed.
    EXPECT_TRUE(dir_.Entries().empty());
}

// What a name holds before a recording, as a text to compare: each entry's kind, and a
// regular file's bytes or a link's target.
std::string Describe(const avitest::ScratchDir& dir) {
    std::string text;
    for (const std::string& name : dir.Entries()) {
        const std::string path = dir.File(name);
        struct stat st {};
        // lstat looks at a link itself; stat would describe the file it points to, and a replaced
        // link would go unnoticed.
        lstat(path.c_str(), &st);
        text += name + ":";
        if (S_ISLNK(st.st_mode)) {
            char target[256] = {};
            // readlink adds no terminating zero and returns the length, or -1 on failure, which is
            // clamped to 0 because a negative length would become a huge size.
            text += "link to " +
                    std::string(target, std::max<ssize_t>(
                                            0, readlink(path.c_str(), target, sizeof target - 1)));
        } else if (S_ISREG(st.st_mode)) {
            const std::vector<uint8_t> bytes = avitest::ReadFile(path);
            text +=
                "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>{}(std::string(bytes.begin(), bytes.end())));
        } else {
            // A FIFO is named by kind and not opened: reading one that has no writer would block.
            text += S_ISFIFO(st.st_mode) ? "fifo" : S_ISDIR(st.st_mode) ? "folder" : "other";
        }
        text += "\n";
    }
    return text;
}

// The user's file under the movie's name survives every recording that gets no frame, and any
// name that cannot hold a movie; a recording with frames replaces a file (a link's target, the
// link staying) and leaves no temporary file.
TEST_F(RecordingSession, WhatIsUnderTheNameStaysUnlessAMovieWithFramesReplacesAFile) {
    const auto older = [](const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("the user's older movie", f);
        std::fclose(f);
    };
    struct Case {
        const char* what;
        // Fills the case's own folder before the recording starts.
        std::function<void(const avitest::ScratchDir&)> prepare;
        uint32_t frames;
        RecordingEnd end;
        const char* movie_at;  // where the movie lands; null: the folder must be as before
    };
    const Case cases[] = {
        {"nothing, no frame", [](const auto&) {}, 0, RecordingEnd::kStopped, nullptr},
        {"nothing, frames", [](const auto&) {}, 2, RecordingEnd::kStopped, "movie.avi"},
        {"a file, no frame", [&](const auto& d) { older(d.File("movie.avi")); }, 0,
         RecordingEnd::kStopped, nullptr},
        {"a file, frames", [&](const auto& d) { older(d.File("movie.avi")); }, 2,
         RecordingEnd::kStopped, "movie.avi"},
        {"a link to a file, no frame",
         [&](const auto& d) {
             // The link's target is relative, so it resolves to kept.avi in the same scratch
             // folder.
             older(d.File("kept.avi"));
             symlink("kept.avi", d.File("movie.avi").c_str());
         },
         0, RecordingEnd::kStopped, nullptr},
        {"a link to a file, frames",
         [&](const auto& d) {
             older(d.File("kept.avi"));
             symlink("kept.avi", d.File("movie.avi").c_str());
         },
         2, RecordingEnd::kStopped, "kept.avi"},
        {"a link to /dev/null",
         [](const auto& d) { symlink("/dev/null", d.File("movie.avi").c_str()); }, 0,
         RecordingEnd::kNotStarted, nullptr},
        {"a FIFO", [](const auto& d) { mkfifo(d.File("movie.avi").c_str(), 0644); }, 0,
         RecordingEnd::kNotStarted, nullptr},
        {"a folder", [](const auto& d) { mkdir(d.File("movie.avi").c_str(), 0755); }, 0,
         RecordingEnd::kNotStarted, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new folder, so what one leaves behind cannot enter the next one's
        // comparison.
        avitest::ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        c.prepare(dir);
        // Taken before the Recording exists, since its constructor starts the thread that may
        // create a temporary file.
        const std::string before = Describe(dir);
        const RecordingFormat f = RecordingFormatOf(2);
        RecordingSetup setup;
        setup.path = dir.File("movie.avi");
        setup.sensor_size_code = 2;
        Recording recording(setup);
        // A refused name takes no pictures, so none are fed. Otherwise the threshold of code 2 is
        // 3: with frames = 2 pictures 1 to 5 are fed and 4 and 5 recorded, with frames = 0 all
        // three are skipped.
        if (c.end != RecordingEnd::kNotStarted) {
            ASSERT_TRUE(rectest::FeedNumberedPictures(recording.hand_off, recording.progress,
                                                      f.width, f.height, f.skip_threshold,
                                                      f.skip_threshold + c.frames));
        }
        const RecordingResult r = recording.Finish();
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.frames_written, c.frames);
        EXPECT_EQ(r.file_kept, c.movie_at != nullptr);
        if (c.movie_at == nullptr) {
            EXPECT_EQ(Describe(dir), before);
            continue;
        }
        EXPECT_TRUE(r.file_complete);
        // Read through the movie's name, so in the link case this also shows that the link leads
        // to the new movie.
        EXPECT_EQ(rectest::FrameGreys(dir.File("movie.avi")).size(), c.frames);
        // Only the names that were there (the link still a link) and the movie: no temporary.
        std::vector<std::string> names = {"movie.avi"};
        // kept.avi goes in front because the comparison depends on order and the listing is
        // expected by name.
        if (std::string(c.movie_at) != "movie.avi") names.insert(names.begin(), c.movie_at);
        EXPECT_EQ(dir.Entries(), names);
        struct stat st {};
        ASSERT_EQ(lstat(dir.File("movie.avi").c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), std::string(c.movie_at) != "movie.avi");
    }
    struct stat null {};
    // Renaming a movie over /dev/null, possible for a privileged user, would leave a regular file
    // there; it must still be a character device.
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
}

TEST_F(RecordingSession, TheFileStatesTheAchievedRate) {
    struct Case {
        const char* name;
        uint32_t start;  // tick count when the recording starts
        uint32_t frames;
        uint32_t last_frame;  // ms after the start the last frame is taken
        uint32_t rate, scale;
    };
    // 250 frames in 10,012 ms are 24.970 per second, stated as 2497 / 100. In the second case the
    // clock starts 4096 ms before the wrap and ends at 5916; the unsigned difference is still
    // 10,012. In the third, 1 frame in 200,000 ms gives 0 whole hundredths, so 1 x 1000 over
    // 200000 is stated.
    const Case cases[] = {
        {"250 frames in 10,012 ms", 1000, 250, 10012, 2497, 100},
        {"the tick count wraps", 0xFFFFF000u, 250, 10012, 2497, 100},
        // 0.005 frames per second: 0 in hundredths, which the writer refuses.
        {"slower than 0.01 frames per second", 5, 1, 200000, 1000, 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the start tick before the thread runs, so the recording's first clock reading is
        // c.start.
        std::atomic<uint32_t> now{c.start};
        RecordingSetup setup;
        setup.path = File();
        setup.sensor_size_code = 2;
        setup.clock = [&] { return now.load(); };
        Recording recording(setup);
        const RecordingFormat f = RecordingFormatOf(2);
        // Frame k (1 to n) is taken at k / n of the span, so the last one at its end.
        ASSERT_TRUE(rectest::FeedNumberedPictures(
            recording.hand_off, recording.progress, f.width, f.height, f.skip_threshold,
            f.skip_threshold + c.frames, [&](uint32_t n) {
                // The skipped pictures leave the clock at the start, so the span measured includes
                // no time for them.
                if (n > f.skip_threshold) {
                    const uint64_t k = n - f.skip_threshold;
                    // With 250 frames over 10,012 ms, k = 125 gives 5006 and k = 250 gives 10,012.
                    // The sum is 32-bit and wraps as the real tick count does.
                    now.store(c.start + static_cast<uint32_t>(k * c.last_frame / c.frames));
                }
            }));
        const RecordingResult r = recording.Finish();
        EXPECT_EQ(r.frames_handed_over, c.frames);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.scale, c.scale);
        const std::vector<uint8_t> bytes = avitest::ReadFile(File());
        // The rate is read back from the file as well, because the result alone would not show
        // that the header was patched.
        EXPECT_EQ(avitest::ReadU32(bytes, kStrhRate), c.rate);
        EXPECT_EQ(avitest::ReadU32(bytes, kStrhScale), c.scale);
    }
}

TEST_F(RecordingSession, TheCameraGoingEndsItWithACompleteFile) {
    if (!rectest::HaveReaders()) GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    std::atomic<bool> present{true};
    RecordingSetup setup;
    setup.path = File();
    setup.sensor_size_code = 1;
    setup.camera_present = [&] { return present.load(); };
    Recording recording(setup);
    const RecordingFormat f = RecordingFormatOf(1);
    // The display thread keeps offering until the recording lets go of its buffer.
    std::thread producer([&] {
        uint32_t n = 0;
        // Before the recording publishes its buffer the pointer is null too, and the loop below
        // would end without offering anything.
        rectest::WaitFor([&] { return recording.hand_off.buffer.load() != nullptr; });
        while (recording.hand_off.buffer.load() != nullptr) {
            const std::vector<uint8_t> picture =
                rectest::FlatPicture(f.width, f.height, rectest::GreyOf(++n % 30));
            // The return value is ignored: an offer made while the encoder reads is dropped, as it
            // would be for the display thread.
            OfferPicture(recording.hand_off, picture.data(), f.width, f.height);
            if (recording.progress.load() >= 6) present.store(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // It ends by itself: the run flag stays set.
    ASSERT_TRUE(rectest::WaitFor([&] { return recording.hand_off.buffer.load() == nullptr; }));
    producer.join();
    const RecordingResult r = recording.Finish();
    // Finish() clears the run flag, but after the recording has ended, so the reason stays the
    // camera.
    EXPECT_EQ(r.end, RecordingEnd::kCameraGone);
    // At least 6, not exactly: further pictures may be recorded between the sixth and the pass
    // that sees the camera gone.
    EXPECT_GE(r.frames_written, 6u);
    EXPECT_EQ(r.frames_written, r.frames_handed_over);
    EXPECT_TRUE(r.file_complete);
    const rectest::ProbedMovie movie = rectest::ProbeMovie(File());
    EXPECT_EQ(movie.codec, "mjpeg");
    EXPECT_EQ(movie.width, 1024);
    EXPECT_EQ(movie.height, 768);
    EXPECT_EQ(movie.frames, long(r.frames_written));
    EXPECT_TRUE(movie.ffmpeg_clean);
}

TEST_F(RecordingSession, TwoRecordingsInOneSecondShareANameAndTheSecondReplacesTheFirst) {
    std::tm at{};
    // std::tm counts years from 1900 and months from 0, so month 6 is the 07 in the expected name.
    at.tm_year = 2016 - 1900;
    at.tm_mon = 6;
    at.tm_mday = 4;
    at.tm_hour = 9;
    at.tm_min = 5;
    at.tm_sec = 3;
    const std::string first = MakeRecordingFileName(dir_.Path(), at);
    // A trailing slash on the folder must not change the name.
    const std::string second = MakeRecordingFileName(dir_.Path() + "/", at);
    EXPECT_EQ(first, dir_.Path() + "/File_2016-07-04_090503.avi");
    ASSERT_EQ(first, second);
    const RecordingFormat f = RecordingFormatOf(2);
    // Each Recording has its own hand-off, so numbering restarts at 1. With threshold 3, 8
    // pictures give frames 4 to 8 and 4 pictures give frame 4 alone.
    for (const auto& [path, pictures] : {std::pair{first, 8u}, std::pair{second, 4u}}) {
        RecordingSetup setup;
        setup.path = path;
        setup.sensor_size_code = 2;
        Recording recording(setup);
        ASSERT_TRUE(rectest::FeedNumberedPictures(recording.hand_off, recording.progress, f.width,
                                                  f.height, f.skip_threshold, pictures));
        recording.Finish();
    }
    const std::vector<int> greys = rectest::FrameGreys(second);
    ASSERT_EQ(greys.size(), 1u);  // the second's one frame, nothing of the first's five
    EXPECT_NEAR(greys[0], rectest::GreyOf(4), 2);
}

TEST_F(RecordingSession, AFullDiskEndsItWithTheFramesWrittenSoFarReadable) {
    if (!rectest::HaveReaders()) GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    const RecordingFormat f = RecordingFormatOf(2);
    // Declared outside the block so the result outlives the size limit, which is lifted before the
    // file is examined and the external readers run.
    RecordingResult r;
    {
        // Room for a few dozen of these small frames.
        avitest::FileSizeLimit limit(2332 + 100 * 1024);
        if (!limit.Ok()) GTEST_SKIP() << "cannot lower the file size limit here";
        RecordingSetup setup;
        setup.path = File();
        setup.sensor_size_code = 2;
        Recording recording(setup);
        // No camera function or stop ends this one; the producer feeds until the failed write
        // makes the recording withdraw its buffer.
        std::thread producer([&] {
            uint32_t n = 0;
            rectest::WaitFor([&] { return recording.hand_off.buffer.load() != nullptr; });
            while (recording.hand_off.buffer.load() != nullptr) {
                const std::vector<uint8_t> picture =
                    rectest::FlatPicture(f.width, f.height, rectest::GreyOf(++n % 30));
                OfferPicture(recording.hand_off, picture.data(), f.width, f.height);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ASSERT_TRUE(rectest::WaitFor([&] { return recording.hand_off.buffer.load() == nullptr; }));
        producer.join();
        r = recording.Finish();
    }
    EXPECT_EQ(r.end, RecordingEnd::kWriteFailed);
    EXPECT_GT(r.frames_written, 0u);
    EXPECT_EQ(r.frames_handed_over, r.frames_written + 1);  // the failed one counts in the rate
    // Kept and readable, yet not complete: a write failed on the way.
    EXPECT_FALSE(r.file_complete);
    const avitest::AviSummary s = avitest::SummarizeAviFile(File());
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(s.strh_length, r.frames_written);
    const rectest::ProbedMovie movie = rectest::ProbeMovie(File());
    EXPECT_EQ(movie.frames, long(r.frames_written));
    EXPECT_TRUE(movie.ffmpeg_clean);
}

TEST_F(RecordingSession, AFileThatCannotBeCreatedEndsItAtOnceWithNoFile) {
    RecordingSetup setup;
    // The folder "missing" does not exist, so the temporary file beside the final name cannot be
    // created either.
    setup.path = File("missing/movie.avi");
    Recording recording(setup);
    // The run flag may already be down when the thread first runs; a file that cannot be created
    // must still be reported as kNotStarted.
    const RecordingResult r = recording.Finish();
    EXPECT_EQ(r.end, RecordingEnd::kNotStarted);
    EXPECT_EQ(r.frames_handed_over, 0u);
    EXPECT_EQ(avitest::FileSize(File("missing/movie.avi")), -1);
    EXPECT_EQ(recording.hand_off.buffer.load(), nullptr);
}

TEST_F(RecordingSession, WaitingForPicturesSleepsInsteadOfPolling) {
    RecordingSetup setup;
    setup.path = File();
    setup.poll_ms = 20;
    Recording recording(setup);
    // Starts the 300 ms from a recording that is up, not from a thread still being launched.
    ASSERT_TRUE(rectest::WaitFor([&] { return recording.hand_off.buffer.load() != nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const RecordingResult r = recording.Finish();
    // About 15 passes in 300 ms at 20 ms each; a polling loop makes millions. A slow machine
    // makes fewer, never more.
    EXPECT_LT(r.passes, 100u);
    EXPECT_EQ(r.end, RecordingEnd::kStopped);
}

// The producer's side of the protocol: the display thread must never wait for the recording.
TEST(HandOff, OfferCopiesOnlyIntoAFreePublishedBufferOfItsSize) {
    constexpr int32_t kW = 64, kH = 48;
    // Zero-filled, unlike the picture's 0x77, so a stray copy shows in the first byte.
    std::vector<uint8_t> buffer(static_cast<size_t>(HandOffPictureBytes(kW, kH)), 0);
    const std::vector<uint8_t> picture = rectest::FlatPicture(kW, kH, 0x77);
    RecordingHandOff hand_off;
    EXPECT_FALSE(OfferPicture(hand_off, picture.data(), kW, kH));  // nothing published
    PublishHandOffBuffer(hand_off, buffer.data(), kW, kH);
    // The size has to be refused before any byte is read, as the picture holds less than this
    // width calls for.
    EXPECT_FALSE(OfferPicture(hand_off, picture.data(), kW + 2, kH));  // another size
    EXPECT_FALSE(OfferPicture(hand_off, picture.data(), kW, kH - 2));
    TakeHandOffForEncoding(hand_off);
    EXPECT_FALSE(OfferPicture(hand_off, picture.data(), kW, kH));  // the encoder reads: dropped
    // A dropped offer must leave the encoder's mark in place; clearing it would let the next offer
    // overwrite the picture being read.
    EXPECT_EQ(hand_off.busy.load(), kHandOffEncoding);
    EXPECT_EQ(hand_off.counter.load(), 0u);
    EXPECT_EQ(buffer[0], 0);
    ReleaseHandOff(hand_off);
    EXPECT_TRUE(OfferPicture(hand_off, picture.data(), kW, kH));
    EXPECT_EQ(hand_off.counter.load(), 1u);
    EXPECT_EQ(hand_off.busy.load(), kHandOffFree);
    EXPECT_EQ(buffer, picture);
    WithdrawHandOffBuffer(hand_off);
    EXPECT_FALSE(OfferPicture(hand_off, picture.data(), kW, kH));
    // The counter moves with accepted pictures alone, so it still reads 1 after the refused offer.
    EXPECT_EQ(hand_off.counter.load(), 1u);
}

TEST(HandOff, AnOfferWakesTheSleepingRecordingAtOnce) {
    constexpr int32_t kW = 16, kH = 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(HandOffPictureBytes(kW, kH)));
    const std::vector<uint8_t> picture = rectest::FlatPicture(kW, kH, 1);
    RecordingHandOff hand_off;
    PublishHandOffBuffer(hand_off, buffer.data(), kW, kH);
    std::atomic<bool> woke{false};
    std::thread consumer([&] {
        // 0 is the counter of a fresh hand-off, so there is nothing new to return for and the call
        // sleeps.
        WaitForHandOff(hand_off, 0, 60000);  // a minute, unless the offer wakes it
        woke.store(true);
    });
    ASSERT_TRUE(rectest::WaitFor([&] { return hand_off.sleepers.load() == 1; }));
    ASSERT_TRUE(OfferPicture(hand_off, picture.data(), kW, kH));
    // Five seconds is far below the one-minute time-out, so waking within it must come from the
    // offer.
    EXPECT_TRUE(rectest::WaitFor([&] { return woke.load(); }, 5000));
    consumer.join();
}

}  // namespace
