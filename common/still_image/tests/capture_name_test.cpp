// Capture file names and the encoder table: what the viewer's still capture and the recording
// name their files and how they find a writer.
#include "still_image/capture_name.h"

#include <gtest/gtest.h>

#include <string>

#include "still_image/image_encoders.h"

using namespace korvel;

namespace {

// Takes calendar values and applies tm's offsets, so year 2016 and month 7 are stored as 116 and
// 6. The fields left at zero, such as the weekday, play no part in a name.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(CaptureName, BaseNameIsFolderAndTimeStamp) {
    struct Case {
        std::string folder;
        std::tm time;
        std::string expected;
    };
    const std::string longFolder(5000, 'd');  // longer than any fixed buffer would be
    const Case cases[] = {
        {"/tmp/pics", At(2016, 7, 4, 9, 5, 3), "/tmp/pics/File_2016-07-04_090503"},
        {"/tmp/pics/", At(2016, 7, 4, 9, 5, 3), "/tmp/pics/File_2016-07-04_090503"},
        {"", At(2016, 7, 4, 9, 5, 3), "File_2016-07-04_090503"},
        {"/", At(1999, 12, 31, 23, 59, 59), "/File_1999-12-31_235959"},
        {"rel", At(2030, 1, 1, 0, 0, 0), "rel/File_2030-01-01_000000"},
        {longFolder, At(2016, 7, 4, 9, 5, 3), longFolder + "/File_2016-07-04_090503"},
        // A year past four digits widens the field instead of being cut.
        {"p", At(123456, 7, 4, 9, 5, 3), "p/File_123456-07-04_090503"},
    };
    for (const Case& c : cases) {
        // Shows at most 40 characters of the folder, so that the 5000-character case does not
        // flood a failure message.
        SCOPED_TRACE(c.folder.substr(0, 40));
        EXPECT_EQ(MakeCaptureBaseName(c.folder, c.time), c.expected);
    }
}

TEST(CaptureName, BaseNameNowHasTheStemShape) {
    const std::string name = MakeCaptureBaseName("/d");
    // The clock is live, so only the shape can be checked. ASSERT ends the test on a wrong length,
    // before the subscripts below rely on it: the year fills positions 8 to 11, which puts the
    // first dash at 12 and the underscore at 18.
    ASSERT_EQ(name.size(), std::string("/d/File_2016-07-04_090503").size()) << name;
    EXPECT_EQ(name.substr(0, 8), "/d/File_");
    EXPECT_EQ(name[12], '-');
    EXPECT_EQ(name[18], '_');
}

TEST(CaptureName, FileNameAddsSeriesNumberAndExtension) {
    struct Case {
        bool continuous;
        int32_t index;
        int32_t quality;
        const char* expected;
    };
    // A single picture ignores its index, so 7 still gives B.jpg. Qualities 2 and -1 show that any
    // nonzero value selects .tif, and index 123 that two digits are a minimum, not a limit.
    const Case cases[] = {
        {false, 1, 0, "B.jpg"},       {false, 1, 1, "B.tif"},    {false, 7, 0, "B.jpg"},
        {true, 1, 1, "B_C01.tif"},    {true, 2, 1, "B_C02.tif"}, {true, 3, 1, "B_C03.tif"},
        {true, 10, 0, "B_C10.jpg"},   {true, 3, 2, "B_C03.tif"}, {true, 3, -1, "B_C03.tif"},
        {true, 123, 0, "B_C123.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeCaptureFileName("B", c.continuous, c.index, c.quality), c.expected);
    }
    EXPECT_EQ(
        MakeCaptureFileName(MakeCaptureBaseName("/tmp/pics", At(2016, 7, 4, 9, 5, 3)), false, 1, 0),
        "/tmp/pics/File_2016-07-04_090503.jpg");
}

TEST(ImageEncoders, FoundByExactMimeType) {
    struct Case {
        const char* mime;
        int32_t index;
    };
    // Near misses in case, spelling and a trailing space must all fail, as must the empty string.
    const Case cases[] = {
        {"image/jpeg", 0}, {"image/tiff", 1}, {"image/JPEG", -1},  {"Image/tiff", -1},
        {"image/jpg", -1}, {"image/tif", -1}, {"image/jpeg ", -1}, {"image/png", -1},
        {"image/bmp", -1}, {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindImageEncoder(c.mime), c.index) << c.mime;
    }
    // Length 12 takes in the null and the x after the ten characters of image/jpeg; a comparison
    // that stopped at the null would return 0.
    EXPECT_EQ(FindImageEncoder(std::string_view("image/jpeg\0x", 12)), -1);
}

TEST(ImageEncoders, ATableWithoutTiffFindsNoTiffEncoder) {
    const ImageEncoder jpegOnly[] = {BuiltInImageEncoders()[0]};
    EXPECT_EQ(FindImageEncoder(jpegOnly, "image/jpeg"), 0);
    EXPECT_EQ(FindImageEncoder(jpegOnly, "image/tiff"), -1);
    // An empty table skips the search loop and gives -1.
    EXPECT_EQ(FindImageEncoder({}, "image/jpeg"), -1);
}

}  // namespace
