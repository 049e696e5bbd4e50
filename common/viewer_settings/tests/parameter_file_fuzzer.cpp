// Feeds arbitrary files to ReadParameterFile, through a real file as "Load..." does, and checks
// that whatever a file holds, the settings stay usable by the rest of the viewer.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewer_settings/parameter_file.h"
#include "viewer_settings/viewer_settings.h"

namespace {

// One unlinked temporary file, reached by name through /proc, so that nothing is left behind
// however the fuzzer ends.
int FuzzFileDescriptor() {
    static const int fd = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "parameter-fuzz-XXXXXX").string();
        const int created = ::mkstemp(pattern.data());
        if (created < 0) {
            std::abort();
        }
        ::unlink(pattern.c_str());
        return created;
    }();
    return fd;
}

std::filesystem::path FuzzFile() {
    return "/proc/self/fd/" + std::to_string(FuzzFileDescriptor());
}

void WriteFuzzFile(const std::uint8_t* data, std::size_t size) {
    const int fd = FuzzFileDescriptor();
    if (::ftruncate(fd, 0) != 0 ||
        (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    WriteFuzzFile(data, size);
    ViewerSettings settings;
    settings.data_folder.Set("/previous");
    if (ReadParameterFile(FuzzFile(), settings) != kParameterFileOk) {
        std::abort();
    }
    const std::string folder = settings.data_folder.Get();
    const bool folderHeld = size >= kDataFolderOffset + kDataFolderFieldSize;
    if (!IsValidSensorSizeCode(settings.sensor_size_code.load()) ||
        folder.size() > kDataFolderMaxLength || folder.find('\0') != std::string::npos ||
        (!folderHeld && folder != "/previous") ||
        settings.zoom_quality.load() != kZoomQualityHigh) {
        std::abort();
    }
    // What was read must be written back as the same file, up to the folder's terminator.
    const auto image = EncodeParameterFile(settings);
    for (std::size_t offset = 0; offset + 4 <= std::min(size, kDataFolderOffset); offset += 4) {
        if (offset == 28) {
            continue;  // the sensor size code may have kept its previous value
        }
        for (std::size_t i = offset; i < offset + 4; ++i) {
            if (image[i] != data[i]) {
                std::abort();
            }
        }
    }
    return 0;
}
