// Pictures that cannot be saved: the writer must say so, and leave neither a file under the
// final name (nor change an older file there) nor a temporary file in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "still_image/jpeg_file.h"
#include "still_image/still_result.h"
#include "still_image/tiff_file.h"
#include "still_test_support.h"

using namespace korvel;

namespace {

using stilltest::FileSizeLimit;
using stilltest::ScratchDir;
using stilltest::TestPicture;

// Runs each failure through both writers by way of one table of function pointers, then checks the
// returned code and what the scratch folder holds. The two tests that cap the file size first save
// once without a cap, because the cap is placed relative to the size of that finished file.
// FileSizeLimit lives in an inner block around the save alone, so reading files and listing the
// folder happen after it has gone. The scratch folders are new for each writer, so one writer's
// leftovers cannot hide another's.
struct Writer {
    const char* name;
    int32_t (*save)(const std::string&, const BgrPicture&);
};
// The name serves both as the file name in the scratch folder and as the label in failure
// messages. A writer added here goes through every test below, so it must also refuse a width of
// 65536 as a bad picture.
const Writer kWriters[] = {{"p.jpg", &SaveJpegFile}, {"p.tif", &SaveTiffFile}};

// The full-size file of `pic` from this writer, for placing the disk's end inside it.
int64_t CompleteSize(const Writer& w, const TestPicture& pic) {
    ScratchDir dir;
    // An ASSERT cannot leave a function that returns a value, so failure comes back as -1, which
    // the caller's check for more than 1000 bytes turns into a stop.
    if (!dir.Ok() || w.save(dir.File(w.name), pic.View()) != kStillOk) return -1;
    return static_cast<int64_t>(stilltest::ReadFile(dir.File(w.name)).size());
}

TEST(StillFailures, AFullDiskLeavesNothingAndIsReported) {
    const TestPicture pic = stilltest::MakeNoisePicture(200, 150, 3);
    for (const Writer& w : kWriters) {
        const int64_t size = CompleteSize(w, pic);
        // Above 1000 bytes the four limits are distinct and rising, since half the size is then at
        // least 500. The TIFF has 200 x 150 x 3 = 90000 bytes of pixels, so its half falls well
        // inside them.
        ASSERT_GT(size, 1000) << w.name;
        // Nothing fits; the header fits; the disk ends mid-picture; one byte is missing.
        for (const int64_t limit : {int64_t{0}, int64_t{100}, size / 2, size - 1}) {
            SCOPED_TRACE(std::string(w.name) + " limit " + std::to_string(limit));
            ScratchDir dir;
            ASSERT_TRUE(dir.Ok());
            int32_t result;
            {
                FileSizeLimit full(limit);
                ASSERT_TRUE(full.Ok());
                result = w.save(dir.File(w.name), pic.View());
            }
            EXPECT_EQ(result, kStillFileFailed);
            EXPECT_TRUE(dir.Entries().empty());
        }
    }
}

TEST(StillFailures, AFailedSaveKeepsTheOlderFile) {
    const TestPicture older = stilltest::MakeQuadrantPicture(40, 30);
    const TestPicture pic = stilltest::MakeNoisePicture(200, 150, 5);
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        const std::string path = dir.File(w.name);
        ASSERT_EQ(w.save(path, older.View()), kStillOk);
        const auto before = stilltest::ReadFile(path);
        int32_t result;
        {
            // Ten bytes more than the old file is far too little for the new picture: as TIFF the
            // old one has 40 x 30 x 3 = 3600 bytes of pixels, the new one 90000.
            FileSizeLimit full(static_cast<int64_t>(before.size()) + 10);
            ASSERT_TRUE(full.Ok());
            result = w.save(path, pic.View());
        }
        EXPECT_EQ(result, kStillFileFailed);
        // Comparing the contents, not just the presence, catches a writer that truncates or
        // overwrites the old file in place.
        EXPECT_EQ(stilltest::ReadFile(path), before);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{w.name});
    }
}

TEST(StillFailures, UnwritablePlacesAreReported) {
    const TestPicture pic = stilltest::MakeQuadrantPicture(20, 10);
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
        EXPECT_EQ(w.save(dir.File("missing/") + w.name, pic.View()), kStillFileFailed);
        EXPECT_EQ(w.save("", pic.View()), kStillFileFailed);
        // The name is a folder: the picture is written, then cannot take its place.
        EXPECT_EQ(w.save(dir.File("sub"), pic.View()), kStillFileFailed);
        EXPECT_EQ(w.save(dir.File("sub/"), pic.View()), kStillFileFailed);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sub"});
        std::error_code ec;
        // A path ending in a slash points into the folder, so leftovers are looked for there too.
        // With the error code overload a failed lookup returns false and fails the test instead of
        // throwing.
        EXPECT_TRUE(std::filesystem::is_empty(dir.File("sub"), ec));
    }
}

TEST(StillFailures, AReadOnlyFolderIsReported) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: a read-only folder is writable for root";
    }
    const TestPicture pic = stilltest::MakeQuadrantPicture(20, 10);
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
        EXPECT_EQ(w.save(dir.File(w.name), pic.View()), kStillFileFailed);
        // EXPECT above does not return, so this is reached even when the save gives the wrong
        // result. Deleting anything inside the folder needs the write permission back.
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
        EXPECT_TRUE(dir.Entries().empty());
    }
}

TEST(StillFailures, InvalidPicturesAreRefusedBeforeAnyFile) {
    const TestPicture pic = stilltest::MakeQuadrantPicture(33, 20);  // stride 100
    const std::span<const uint8_t> all(pic.bytes);
    struct Case {
        const char* what;
        BgrPicture picture;
    };
    // The picture has 20 x 100 = 2000 bytes. One byte short leaves 1999; 34 pixels take 102 bytes,
    // padded to 104, so 20 such rows would need 2080.
    const Case cases[] = {
        {"no pixels", {33, 20, {}}},
        {"width 0", {0, 20, all}},
        {"negative height", {33, -1, all}},
        {"one byte short", {33, 20, all.first(all.size() - 1)}},
        {"rows of another width", {34, 20, all}},
        {"wider than a JPEG can be", {65536, 1, all}},
    };
    for (const Writer& w : kWriters) {
        // One folder serves all the cases because none may create a file; the listing after the
        // loop covers them together.
        ScratchDir dir;
        ASSERT_TRUE(dir.Ok());
        for (const Case& c : cases) {
            EXPECT_EQ(w.save(dir.File(w.name), c.picture), kStillBadPicture)
                << w.name << ": " << c.what;
        }
        EXPECT_TRUE(dir.Entries().empty());
    }
}

}  // namespace
