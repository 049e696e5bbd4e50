#include "viewer_settings/parameter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace korvel {

namespace fs = std::filesystem;

const std::array<ParameterFileWord, 22> kParameterFileWords = {{
    {0, &ViewerSettings::priority},
    {4, &ViewerSettings::gain_index},
    {8, &ViewerSettings::sharpness},
    {12, &ViewerSettings::color_density},
    {16, &ViewerSettings::red_level},
    {20, &ViewerSettings::blue_level},
    {24, &ViewerSettings::ae_target},
    {28, &ViewerSettings::sensor_size_code},
    {32, &ViewerSettings::dvi_resolution_code},
    {36, &ViewerSettings::still_count_index},
    {40, &ViewerSettings::still_interval_index},
    {44, &ViewerSettings::shutter_speed_code},
    {48, &ViewerSettings::image_quality},
    {52, &ViewerSettings::auto_contrast_mode},
    {56, &ViewerSettings::ae_mode},
    // Existing files fix this order: the white balance mode before the AGC mode, and the BLC
    // mode last, behind the data folder.
    {60, &ViewerSettings::white_balance_mode},
    {64, &ViewerSettings::agc_mode},
    {68, &ViewerSettings::flickerless_mode},
    {72, &ViewerSettings::reserved_word},
    {76, &ViewerSettings::mirror_mode},
    {80, &ViewerSettings::zoom_mode},
    {kDataFolderOffset + kDataFolderFieldSize, &ViewerSettings::blc_mode},
}};

namespace {

constexpr std::size_t kWordSize = 4;
static_assert(kDataFolderOffset + kDataFolderFieldSize + kWordSize == kParameterFileSize);

std::int32_t LoadLittleEndian32(const std::uint8_t* bytes) {
    const std::uint32_t word = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return static_cast<std::int32_t>(word);
}

void StoreLittleEndian32(std::uint8_t* bytes, std::int32_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < kWordSize; ++i) {
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // A failed close can be the first report of a failed write-back, so it counts.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Tests only: the errno every read of an opened file fails with, or 0.
std::atomic<int> g_readFault{0};

// Links deeper than this are a loop, as the kernel counts them.
constexpr int kMaxLinkDepth = 40;

// The file that the new image replaces. A symbolic link is followed to the file it names, even
// when that does not exist yet, so that the link stays a link, as it does when a file is
// written in place. Empty when the links cannot be read or loop.
fs::path ReplacedFile(const fs::path& path) {
    fs::path file = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(file, error))) return file;
        const fs::path target = fs::read_symlink(file, error);
        if (error) return {};
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return {};
}

// A fresh, exclusive temporary file next to the target, so that the final rename stays within
// one file system. Created with the usual 0666 less the umask, as the target itself would be.
FileDescriptor CreateTemporaryFile(const fs::path& target, fs::path& temporary) {
    static std::atomic<unsigned> sequence{0};
    // Keep the name within the file system's name length whatever the target's length.
    const std::string stem = target.filename().string().substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target;
        temporary.replace_filename("." + stem + "." + std::to_string(::getpid()) + "." +
                                   std::to_string(sequence++) + ".tmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return FileDescriptor(fd);
        }
    }
    return FileDescriptor(-1);
}

// Makes the rename itself durable; the file is complete either way, so failures are ignored.
void SyncFolderOf(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

// Stores the errno of a failure for the caller, and passes the result on.
std::int32_t Failed(std::int32_t result, int* error, int value) {
    if (error) *error = value;
    return result;
}

}  // namespace

std::string ParameterFileResultText(std::int32_t result, int error) {
    switch (result) {
        case kParameterFileOk:
            return "no error";
        case kParameterFileMissing:
            return "no such file";
        case kParameterFileNotRegular:
            return "not a regular file";
        default:
            break;
    }
    if (error != 0) return std::strerror(error);
    return result == kParameterFileOpenFailed ? "cannot be opened" : "input/output error";
}

void SetParameterFileReadFaultForTesting(int error) {
    g_readFault.store(error);
}

bool ViewerParameterFileWritable(std::int32_t readResult) {
    return readResult == kParameterFileOk || readResult == kParameterFileMissing;
}

std::array<std::uint8_t, kParameterFileSize> EncodeParameterFile(const ViewerSettings& settings) {
    std::array<std::uint8_t, kParameterFileSize> image{};
    for (const ParameterFileWord& word : kParameterFileWords) {
        StoreLittleEndian32(image.data() + word.offset, (settings.*word.setting).load());
    }
    const std::string folder = settings.data_folder.Get();
    std::copy_n(folder.begin(), std::min(folder.size(), kDataFolderMaxLength),
                image.begin() + kDataFolderOffset);
    return image;
}

void DecodeParameterFile(std::span<const std::uint8_t> bytes, ViewerSettings& settings) {
    for (const ParameterFileWord& word : kParameterFileWords) {
        if (word.offset + kWordSize > bytes.size()) {
            continue;  // a field cut off by the end of the file keeps its value
        }
        const std::int32_t value = LoadLittleEndian32(bytes.data() + word.offset);
        if (word.setting == &ViewerSettings::sensor_size_code && !IsValidSensorSizeCode(value)) {
            continue;
        }
        (settings.*word.setting).store(value);
    }
    if (bytes.size() >= kDataFolderOffset + kDataFolderFieldSize) {
        const auto field = bytes.subspan(kDataFolderOffset, kDataFolderFieldSize);
        // Set stops at the first NUL and never takes more than 259 bytes of the field.
        settings.data_folder.Set(
            std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
    }
}

std::int32_t ReadParameterFile(const fs::path& path, ViewerSettings& settings, int* error) {
    if (error) *error = 0;
    // Only a regular file is opened: opening a pipe would wait for a writer, and opening a
    // device can act on it (a tape rewinds). The name is checked first and the opened file
    // again, without waiting, in case the name changed in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int cause = errno;
        return Failed(cause == ENOENT ? kParameterFileMissing : kParameterFileOpenFailed, error,
                      cause);
    }
    if (!S_ISREG(info.st_mode)) return Failed(kParameterFileNotRegular, error, 0);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        const int cause = errno;
        return Failed(cause == ENOENT ? kParameterFileMissing : kParameterFileOpenFailed, error,
                      cause);
    }
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Failed(kParameterFileNotRegular, error, 0);
    }
    std::array<std::uint8_t, kParameterFileSize> image{};
    std::size_t length = 0;
    while (length < image.size()) {
        if (const int fault = g_readFault.load(); fault != 0) {
            return Failed(kParameterFileReadFailed, error, fault);
        }
        const ssize_t got = ::read(fd.get(), image.data() + length, image.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Failed(kParameterFileReadFailed, error, errno);  // change nothing
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    DecodeParameterFile(std::span(image).first(length), settings);
    return kParameterFileOk;
}

std::int32_t ReadParameterFile(const fs::path& path) {
    return ReadParameterFile(path, ViewerSettingsRecord());
}

std::int32_t WriteParameterFile(const fs::path& path, const ViewerSettings& settings, int* error) {
    if (error) *error = 0;
    const fs::path target = ReplacedFile(path);
    if (target.empty()) return Failed(kParameterFileOpenFailed, error, ELOOP);
    if (!target.has_filename()) return Failed(kParameterFileOpenFailed, error, EISDIR);
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // A device or a folder is never replaced by a regular file, and a file that may not be
    // written is not replaced behind its owner's back: neither one that the caller may not
    // write nor one without any write bit, which root could write but its owner made read-only.
    if (replacing && !S_ISREG(old.st_mode)) return Failed(kParameterFileNotRegular, error, 0);
    if (replacing && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
        return Failed(kParameterFileOpenFailed, error, EACCES);
    }

    fs::path temporary;
    FileDescriptor fd = CreateTemporaryFile(target, temporary);
    if (!fd.valid()) {
        return Failed(kParameterFileOpenFailed, error, errno);
    }
    if (replacing) {
        ::fchmod(fd.get(), old.st_mode & 07777);  // best effort: keep the old file's mode
    }
    const auto image = EncodeParameterFile(settings);
    bool complete = WriteAll(fd.get(), image) && ::fsync(fd.get()) == 0;
    int cause = complete ? 0 : errno;
    if (!fd.Close() && complete) {
        complete = false;
        cause = errno;
    }
    if (complete && ::rename(temporary.c_str(), target.c_str()) != 0) {
        complete = false;
        cause = errno;
    }
    if (!complete) {
        ::unlink(temporary.c_str());
        return Failed(kParameterFileWriteFailed, error, cause);
    }
    SyncFolderOf(target);
    return kParameterFileOk;
}

std::int32_t WriteParameterFile(const fs::path& path) {
    return WriteParameterFile(path, ViewerSettingsRecord());
}

std::int32_t ReadViewerParameterFile(ViewerSettings& settings, int* error) {
    settings.data_folder.Set({});
    return ReadParameterFile(kViewerParameterFileName, settings, error);
}

std::int32_t WriteViewerParameterFile(const ViewerSettings& settings, int* error) {
    return WriteParameterFile(kViewerParameterFileName, settings, error);
}

}  // namespace korvel
