#include "viewer_settings/parameter_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "test_support/scratch_files.h"
#include "viewer_settings/viewer_settings.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The file layout as the viewer has always written it: 21 words, the folder field, BLC mode.
struct Word {
    const char* name;
    std::size_t offset;
    SettingWord ViewerSettings::*setting;
};
constexpr Word kLayout[] = {
    {"priority", 0, &ViewerSettings::priority},
    {"gain index", 4, &ViewerSettings::gain_index},
    {"sharpness", 8, &ViewerSettings::sharpness},
    {"colour density", 12, &ViewerSettings::color_density},
    {"red level", 16, &ViewerSettings::red_level},
    {"blue level", 20, &ViewerSettings::blue_level},
    {"AE target", 24, &ViewerSettings::ae_target},
    {"sensor size code", 28, &ViewerSettings::sensor_size_code},
    {"DVI resolution code", 32, &ViewerSettings::dvi_resolution_code},
    {"still count index", 36, &ViewerSettings::still_count_index},
    {"still interval index", 40, &ViewerSettings::still_interval_index},
    {"shutter speed code", 44, &ViewerSettings::shutter_speed_code},
    {"image quality", 48, &ViewerSettings::image_quality},
    {"auto contrast mode", 52, &ViewerSettings::auto_contrast_mode},
    {"AE mode", 56, &ViewerSettings::ae_mode},
    {"white balance mode", 60, &ViewerSettings::white_balance_mode},
    {"AGC mode", 64, &ViewerSettings::agc_mode},
    {"flickerless mode", 68, &ViewerSettings::flickerless_mode},
    {"reserved word", 72, &ViewerSettings::reserved_word},
    {"mirror mode", 76, &ViewerSettings::mirror_mode},
    {"zoom mode", 80, &ViewerSettings::zoom_mode},
    {"BLC mode", 344, &ViewerSettings::blc_mode},
};
constexpr std::size_t kFolderOffset = 84;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "panel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    fs::path path_;
};

// Changes the working directory for one scope and always puts the old one back.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingDirectory() { fs::current_path(previous_); }

  private:
    fs::path previous_;
};

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::int32_t WordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int32_t>(bytes[offset] | bytes[offset + 1] << 8 |
                                     bytes[offset + 2] << 16 |
                                     std::uint32_t{bytes[offset + 3]} << 24);
}

void PutWord(std::span<std::uint8_t> bytes, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
}

// Gives every stored setting its own value, none of them a default, except the sensor size code.
void FillDistinct(ViewerSettings& settings, std::int32_t base, std::int32_t sensor_size_code) {
    for (const Word& w : kLayout) {
        settings.*w.setting = base + static_cast<std::int32_t>(w.offset);
    }
    settings.sensor_size_code = sensor_size_code;
}

void ExpectSameStoredSettings(const ViewerSettings& actual, const ViewerSettings& expected) {
    for (const Word& w : kLayout) {
        EXPECT_EQ((actual.*w.setting).load(), (expected.*w.setting).load()) << w.name;
    }
    EXPECT_EQ(actual.data_folder.Get(), expected.data_folder.Get());
}

Bytes DefaultImage() {
    Bytes image(kParameterFileSize, 0);
    image[8] = 0x24;   // sharpness 36
    image[12] = 0x1A;  // colour density 26
    image[16] = 0x79;  // red 121
    image[20] = 0x6A;  // blue 106
    image[24] = 0x7F;  // AE target 127
    image[28] = 0x03;  // sensor size code 3
    image[32] = 0x03;  // DVI resolution code 3
    return image;
}

TEST(ParameterFile, FirstRunWritesTheDefaultsIntoTheWorkingDirectory) {
    TempFolder folder;
    WorkingDirectory here(folder.path());
    ViewerSettings settings;
    EXPECT_NE(ReadViewerParameterFile(settings), kParameterFileOk);  // no file yet
    ASSERT_EQ(WriteViewerParameterFile(settings), kParameterFileOk);
    EXPECT_EQ(ReadBytes(folder / "Korvel_Viewer.dat"), DefaultImage());
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"Korvel_Viewer.dat"});
}

TEST(ParameterFile, ViewerFileFollowsTheWorkingDirectory) {
    TempFolder first, second;
    {
        WorkingDirectory here(first.path());
        ViewerSettings settings;
        settings.sharpness = 50;
        ASSERT_EQ(WriteViewerParameterFile(settings), kParameterFileOk);
    }
    {
        WorkingDirectory here(second.path());
        ViewerSettings settings;
        settings.sharpness = 60;
        ASSERT_EQ(WriteViewerParameterFile(settings), kParameterFileOk);
    }
    for (auto [folder, sharpness] : {std::pair{&first, 50}, std::pair{&second, 60}}) {
        WorkingDirectory here(folder->path());
        ViewerSettings settings;
        ASSERT_EQ(ReadViewerParameterFile(settings), kParameterFileOk);
        EXPECT_EQ(settings.sharpness.load(), sharpness);
    }
}

// At start-up the data folder is emptied before the file is read, so a file too short to hold
// the folder, or no file at all, leaves it empty while the rest keep their values.
TEST(ParameterFile, StartUpReadEmptiesTheDataFolderFirst) {
    for (std::size_t length : {std::size_t{0}, std::size_t{84}, std::size_t{400}}) {
        TempFolder folder;
        WorkingDirectory here(folder.path());
        if (length > 0) {
            ViewerSettings source;
            source.gain_index = 12;
            Bytes image(400, 0);
            std::ranges::copy(EncodeParameterFile(source), image.begin());
            image.resize(length);
            WriteBytes(folder / "Korvel_Viewer.dat", image);
        }
        ViewerSettings settings;
        settings.data_folder.Set("/previous");
        settings.gain_index = 5;
        EXPECT_EQ(ReadViewerParameterFile(settings) == kParameterFileOk, length > 0) << length;
        EXPECT_EQ(settings.data_folder.Get(), "") << length;
        EXPECT_EQ(settings.gain_index.load(), length > 0 ? 12 : 5) << length;
    }
}

TEST(ParameterFile, EveryWordSitsAtItsOffsetLittleEndian) {
    TempFolder folder;
    ViewerSettings source;
    FillDistinct(source, -0x01020300, 2);
    source.shutter_speed_code = 0;  // on no list: passes through
    source.zoom_quality = 3;
    source.data_folder.Set("/m\351dia/shots");
    ASSERT_EQ(WriteParameterFile(folder / "all.dat", source), kParameterFileOk);

    Bytes expected(kParameterFileSize, 0);
    for (const Word& w : kLayout) {
        PutWord(expected, w.offset, (source.*w.setting).load());
    }
    const std::string text = "/m\351dia/shots";
    std::ranges::copy(text, expected.begin() + kFolderOffset);  // then zeros to the field's end
    EXPECT_EQ(ReadBytes(folder / "all.dat"), expected);

    // Read back at start: every stored setting returns and the zoom quality is "High" again.
    ViewerSettings loaded;
    ASSERT_EQ(ReadParameterFile(folder / "all.dat", loaded), kParameterFileOk);
    ExpectSameStoredSettings(loaded, source);
    EXPECT_EQ(loaded.zoom_quality.load(), kZoomQualityHigh);
}

// Values the panel would never produce are not corrected: read and written back unchanged.
TEST(ParameterFile, ReadThenWriteGivesTheSameFile) {
    TempFolder folder;
    Bytes image(kParameterFileSize, 0);
    std::mt19937 random(7);
    for (const Word& w : kLayout) {
        PutWord(image, w.offset, static_cast<std::int32_t>(random()));
    }
    PutWord(image, 28, 0);  // a valid sensor size code; invalid ones are tested below
    PutWord(image, 44, 0);  // shutter speed code on no list
    PutWord(image, 0, 2);   // priority on no list
    const std::string text = "D:\\capture";
    std::ranges::copy(text, image.begin() + kFolderOffset);
    WriteBytes(folder / "in.dat", image);

    ViewerSettings settings;
    ASSERT_EQ(ReadParameterFile(folder / "in.dat", settings), kParameterFileOk);
    ASSERT_EQ(WriteParameterFile(folder / "out.dat", settings), kParameterFileOk);
    EXPECT_EQ(ReadBytes(folder / "out.dat"), image);
}

// Files of every length up to 400 bytes: each field the file holds completely takes its value,
// a field cut off or missing keeps the previous one, and bytes after the 348th are ignored.
TEST(ParameterFile, ShortAndLongFilesTakeOnlyCompleteFields) {
    TempFolder folder;
    ViewerSettings source;
    FillDistinct(source, 1000, 2);
    source.data_folder.Set("/from/file");
    Bytes image(400, 0xEE);  // trailing bytes that must be ignored
    std::ranges::copy(EncodeParameterFile(source), image.begin());

    WriteBytes(folder / "short.dat", image);
    for (std::size_t length = image.size() + 1; length-- > 0;) {
        fs::resize_file(folder / "short.dat", length);
        ViewerSettings settings;
        FillDistinct(settings, 5000, 1);
        settings.data_folder.Set("/previous");
        settings.zoom_quality = 5;
        ASSERT_EQ(ReadParameterFile(folder / "short.dat", settings), kParameterFileOk) << length;
        for (const Word& w : kLayout) {
            if (w.setting == &ViewerSettings::sensor_size_code) {
                continue;  // checked below: its previous value is a valid code
            }
            const bool held = w.offset + 4 <= length;
            const std::int32_t previous = 5000 + static_cast<std::int32_t>(w.offset);
            EXPECT_EQ((settings.*w.setting).load(), held ? (source.*w.setting).load() : previous)
                << w.name << " from " << length << " bytes";
        }
        EXPECT_EQ(settings.sensor_size_code.load(), length >= 32 ? 2 : 1) << length;
        EXPECT_EQ(settings.data_folder.Get(), length >= 344 ? "/from/file" : "/previous") << length;
        EXPECT_EQ(settings.zoom_quality.load(), 5) << length;
    }
}

TEST(ParameterFile, SensorSizeCodeOutsideTheCodesKeepsThePreviousOne) {
    struct Case {
        std::int32_t in_file;
        std::int32_t expected;
    };
    const Case cases[] = {{7, 1}, {-1, 1}, {4, 1}, {INT32_MIN, 1}, {INT32_MAX, 1},
                          {0, 0}, {1, 1},  {2, 2}, {3, 3}};
    for (const Case& c : cases) {
        ViewerSettings source;
        source.gain_index = 40;
        source.sensor_size_code = 3;
        auto image = EncodeParameterFile(source);
        PutWord(image, 28, c.in_file);
        ViewerSettings settings;
        settings.sensor_size_code = 1;
        DecodeParameterFile(image, settings);
        EXPECT_EQ(settings.sensor_size_code.load(), c.expected) << c.in_file;
        EXPECT_EQ(settings.gain_index.load(), 40) << "the other fields are still taken";
    }
}

TEST(ParameterFile, DataFolderFieldNeverRunsPastItsEnd) {
    struct Case {
        const char* name;
        std::string field;  // the start of the 260-byte field; the rest is filled with 'z'
        std::string expected;
    };
    const std::string full(kDataFolderFieldSize, 'a');
    const Case cases[] = {
        {"no NUL anywhere", full, std::string(kDataFolderMaxLength, 'a')},
        {"NUL in the last byte", std::string(259, 'b') + '\0', std::string(259, 'b')},
        {"empty", std::string(1, '\0'), ""},
        {"junk after the NUL", std::string("/pics\0junk", 10), "/pics"},
        {"8-bit text", std::string("C:\\Fotos\xE4\0", 10), "C:\\Fotos\xE4"},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, kParameterFileSize> image{};
        std::fill(image.begin() + kFolderOffset, image.begin() + 344, 'z');
        std::ranges::copy(c.field, image.begin() + kFolderOffset);
        PutWord(image, 28, 3);
        // No zero byte behind the field either, so a scan for the NUL would run off the end.
        PutWord(image, 344, 0x11223344);
        ViewerSettings settings;
        // A heap copy of exactly 348 bytes lets the address sanitizer see any read past it.
        const Bytes exact(image.begin(), image.end());
        DecodeParameterFile(exact, settings);
        EXPECT_EQ(settings.data_folder.Get(), c.expected) << c.name;
        EXPECT_EQ(settings.blc_mode.load(), 0x11223344) << c.name;
    }
}

TEST(ParameterFile, RandomBytesGiveOnlyUsableSettings) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes(random() % 401);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        ViewerSettings settings;
        DecodeParameterFile(bytes, settings);
        ASSERT_TRUE(IsValidSensorSizeCode(settings.sensor_size_code.load()))
            << settings.sensor_size_code.load();
        const std::string folder = settings.data_folder.Get();
        ASSERT_LE(folder.size(), kDataFolderMaxLength);
        ASSERT_EQ(folder.find('\0'), std::string::npos);
        if (bytes.size() >= 84) {
            ASSERT_EQ(settings.zoom_mode.load(), WordAt(bytes, 80));
        }
    }
}

// Every failure says which kind it is: only "no such file" lets the viewer create the file at
// shut-down. A pipe or a device is never opened (a pipe would wait for a writer; /dev/zero would
// read as a file of zeros).
TEST(ParameterFile, ReadFailuresLeaveTheSettingsAlone) {
    TempFolder folder;
    WriteBytes(folder / "plain", Bytes{1, 2, 3});
    fs::create_directory(folder / "dir");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink("nowhere/x.dat", folder / "dangling");
    struct Case {
        fs::path path;
        std::int32_t result;
    };
    const Case cases[] = {
        {folder / "missing.dat", kParameterFileMissing},
        {folder / "missing" / "x.dat", kParameterFileMissing},
        {folder / "dangling", kParameterFileMissing},
        {folder / "plain" / "x.dat", kParameterFileOpenFailed},  // parent is a file
        {folder / "dir", kParameterFileNotRegular},
        {folder / "fifo", kParameterFileNotRegular},
        {"/dev/zero", kParameterFileNotRegular},
        {"", kParameterFileMissing},
    };
    for (const Case& c : cases) {
        ViewerSettings settings;
        settings.data_folder.Set("/kept");
        int error = -1;
        EXPECT_EQ(ReadParameterFile(c.path, settings, &error), c.result) << c.path;
        EXPECT_FALSE(ParameterFileResultText(c.result, error).empty());
        ViewerSettings untouched;
        untouched.data_folder.Set("/kept");
        ExpectSameStoredSettings(settings, untouched);
    }
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
}

// A file that is there but does not read: a failing disk (injected, as root cannot be refused
// by permission bits) or, for an ordinary user, a file without read permission.
TEST(ParameterFile, AFileThatDoesNotReadIsAFailureOtherThanMissing) {
    TempFolder folder;
    ViewerSettings source;
    source.gain_index = 40;
    ASSERT_EQ(WriteParameterFile(folder / "set.dat", source), kParameterFileOk);
    {
        SetParameterFileReadFaultForTesting(EIO);
        ViewerSettings settings;
        int error = 0;
        const std::int32_t result = ReadParameterFile(folder / "set.dat", settings, &error);
        SetParameterFileReadFaultForTesting(0);
        EXPECT_EQ(result, kParameterFileReadFailed);
        EXPECT_EQ(error, EIO);
        EXPECT_EQ(settings.gain_index.load(), 0);
        EXPECT_FALSE(ViewerParameterFileWritable(result));
    }
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root, which reads a file without read permission";
    }
    fs::permissions(folder / "set.dat", fs::perms::owner_write);
    ViewerSettings settings;
    int error = 0;
    const std::int32_t result = ReadParameterFile(folder / "set.dat", settings, &error);
    EXPECT_EQ(result, kParameterFileOpenFailed);
    EXPECT_EQ(error, EACCES);
    EXPECT_FALSE(ViewerParameterFileWritable(result));
}

TEST(ParameterFile, OnlyAReadOrMissingFileMayBeWrittenAtShutDown) {
    const std::pair<std::int32_t, bool> cases[] = {
        {kParameterFileOk, true},          {kParameterFileMissing, true},
        {kParameterFileOpenFailed, false}, {kParameterFileReadFailed, false},
        {kParameterFileNotRegular, false},
    };
    for (auto [result, writable] : cases) {
        EXPECT_EQ(ViewerParameterFileWritable(result), writable) << result;
    }
}

TEST(ParameterFile, WriteFailuresReportAndLeaveNothingBehind) {
    TempFolder folder;
    WriteBytes(folder / "plain", Bytes{1, 2, 3});
    fs::create_directory(folder / "dir");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const auto before = folder.Entries();
    const fs::path cases[] = {
        folder / "missing" / "x.dat",  // a folder that does not exist
        folder / "plain" / "x.dat",    // parent is a file
        folder / "dir",                // a folder is never replaced
        folder / "fifo",               // nor a device or a pipe
        folder.path() / "",            // no file name
    };
    for (const fs::path& path : cases) {
        ViewerSettings settings;
        EXPECT_NE(WriteParameterFile(path, settings), kParameterFileOk) << path;
    }
    EXPECT_EQ(folder.Entries(), before);
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    EXPECT_EQ(ReadBytes(folder / "plain"), (Bytes{1, 2, 3}));
}

using korvel::test_support::FileSizeLimit;

TEST(ParameterFile, WriteStoppedPartWayFailsAndKeepsTheOldFile) {
    TempFolder folder;
    ViewerSettings old;
    old.gain_index = 33;
    ASSERT_EQ(WriteParameterFile(folder / "keep.dat", old), kParameterFileOk);
    const Bytes oldBytes = ReadBytes(folder / "keep.dat");

    ViewerSettings changed;
    changed.gain_index = 44;
    std::int32_t replaced, created;
    {
        FileSizeLimit limit(100);
        if (!limit.Ok()) {
            GTEST_SKIP() << "cannot lower the file size limit here";
        }
        replaced = WriteParameterFile(folder / "keep.dat", changed);
        created = WriteParameterFile(folder / "new.dat", changed);
    }
    EXPECT_EQ(replaced, kParameterFileWriteFailed);
    EXPECT_EQ(created, kParameterFileWriteFailed);
    EXPECT_EQ(ReadBytes(folder / "keep.dat"), oldBytes);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"keep.dat"});
}

TEST(ParameterFile, ReadOnlyPlacesFailAndKeepTheOldFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root, which writes into read-only folders; the file size "
                        "limit test covers a failing save";
    }
    TempFolder folder;
    ViewerSettings old;
    ASSERT_EQ(WriteParameterFile(folder / "keep.dat", old), kParameterFileOk);
    ASSERT_EQ(WriteParameterFile(folder / "locked.dat", old), kParameterFileOk);
    const Bytes oldBytes = ReadBytes(folder / "keep.dat");
    ViewerSettings changed;
    changed.gain_index = 44;

    // A read-only file in a writable folder is not replaced behind its owner's back.
    fs::permissions(folder / "locked.dat", fs::perms::owner_read);
    EXPECT_EQ(WriteParameterFile(folder / "locked.dat", changed), kParameterFileOpenFailed);
    EXPECT_EQ(ReadBytes(folder / "locked.dat"), oldBytes);

    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(WriteParameterFile(folder / "keep.dat", changed), kParameterFileOpenFailed);
    EXPECT_EQ(WriteParameterFile(folder / "new.dat", changed), kParameterFileOpenFailed);
    EXPECT_EQ(ReadBytes(folder / "keep.dat"), oldBytes);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"keep.dat", "locked.dat"}));
}

// Saving over a file keeps what a write in place would keep: its mode, and a link stays a link.
TEST(ParameterFile, ReplacingKeepsTheModeAndSymbolicLinks) {
    TempFolder folder;
    fs::create_directory(folder / "real");
    WriteBytes(folder / "real" / "settings.dat", Bytes(10, 1));
    fs::permissions(folder / "real" / "settings.dat",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real/settings.dat", folder / "link.dat");

    ViewerSettings settings;
    settings.ae_mode = 2;
    ASSERT_EQ(WriteParameterFile(folder / "link.dat", settings), kParameterFileOk);
    EXPECT_TRUE(fs::is_symlink(folder / "link.dat"));
    const auto written = ReadBytes(folder / "real" / "settings.dat");
    ASSERT_EQ(written.size(), kParameterFileSize);
    EXPECT_EQ(WordAt(written, 56), 2);
    EXPECT_EQ(fs::status(folder / "real" / "settings.dat").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"link.dat", "real"}));
}

// A link is written through even when it dangles: the file it names is created and the link
// stays. A link into a folder that does not exist, or a loop, fails and changes nothing.
TEST(ParameterFile, DanglingLinksAreWrittenThroughOrFail) {
    TempFolder folder;
    fs::create_directory(folder / "real");
    fs::create_symlink("real/new.dat", folder / "dangling.dat");
    fs::create_symlink("nowhere/new.dat", folder / "nowhere.dat");
    fs::create_symlink("loop-b.dat", folder / "loop-a.dat");
    fs::create_symlink("loop-a.dat", folder / "loop-b.dat");
    ViewerSettings settings;
    settings.gain_index = 21;
    ASSERT_EQ(WriteParameterFile(folder / "dangling.dat", settings), kParameterFileOk);
    EXPECT_TRUE(fs::is_symlink(folder / "dangling.dat"));
    EXPECT_EQ(WordAt(ReadBytes(folder / "real" / "new.dat"), 4), 21);

    int error = 0;
    EXPECT_NE(WriteParameterFile(folder / "nowhere.dat", settings, &error), kParameterFileOk);
    EXPECT_EQ(error, ENOENT);
    EXPECT_NE(WriteParameterFile(folder / "loop-a.dat", settings), kParameterFileOk);
    for (const char* link : {"nowhere.dat", "loop-a.dat", "loop-b.dat"}) {
        EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
    }
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"dangling.dat", "loop-a.dat",
                                                          "loop-b.dat", "nowhere.dat", "real"}));
}

// A file whose owner took every write bit away is not replaced, even by root.
TEST(ParameterFile, AFileWithoutWriteBitsIsNotReplaced) {
    TempFolder folder;
    ViewerSettings old;
    ASSERT_EQ(WriteParameterFile(folder / "locked.dat", old), kParameterFileOk);
    const Bytes oldBytes = ReadBytes(folder / "locked.dat");
    fs::permissions(folder / "locked.dat", fs::perms::owner_read | fs::perms::group_read);
    ViewerSettings changed;
    changed.gain_index = 44;
    int error = 0;
    EXPECT_EQ(WriteParameterFile(folder / "locked.dat", changed, &error), kParameterFileOpenFailed);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(ReadBytes(folder / "locked.dat"), oldBytes);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"locked.dat"});
}

}  // namespace
}  // namespace korvel
