// Parameter files: the viewer settings as a fixed 348-byte image, 21 signed 32-bit
// little-endian words, the 260-byte data folder field and the BLC mode, with no header.
// "Korvel_Viewer.dat" in the current working directory is read at start-up and written at
// shut-down; "Load..." and "Save..." use files the user chooses. Call these on the
// user-interface thread only (or while no other viewer thread runs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "viewer_settings/viewer_settings.h"

namespace korvel {

inline constexpr std::size_t kParameterFileSize = 348;
inline constexpr std::size_t kDataFolderOffset = 84;
inline constexpr char kViewerParameterFileName[] = "Korvel_Viewer.dat";

// Results of ReadParameterFile and WriteParameterFile: 0 is success, anything else a failure.
enum ParameterFileResult : std::int32_t {
    kParameterFileOk = 0,
    kParameterFileOpenFailed = 1,   // cannot be opened for reading, or cannot be created
    kParameterFileReadFailed = 2,   // opened, but reading failed; the settings are unchanged
    kParameterFileWriteFailed = 3,  // writing, flushing or replacing failed; any old file is kept
    kParameterFileMissing = 4,      // reading: there is no file of that name (nor its folder)
    kParameterFileNotRegular = 5,   // a folder, pipe or device: never opened, never replaced
};

// What a result means, for a message: "no such file", "not a regular file", or the system's
// text for `error` (the errno of the failing call that ReadParameterFile or WriteParameterFile
// reported).
std::string ParameterFileResultText(std::int32_t result, int error);

// One word of the file and the setting it holds, in file order.
struct ParameterFileWord {
    std::size_t offset;
    SettingWord ViewerSettings::*setting;
};
extern const std::array<ParameterFileWord, 22> kParameterFileWords;

// The file image of the settings. The data folder field is zero-filled after the text.
std::array<std::uint8_t, kParameterFileSize> EncodeParameterFile(const ViewerSettings& settings);

// Takes into the settings every field that the bytes hold completely; fields behind the end
// keep their values and bytes after the 348th are ignored. Values are taken as they stand,
// except a sensor size code outside 0..3, which keeps the previous code. A data folder field
// without a NUL gives its first 259 bytes.
void DecodeParameterFile(std::span<const std::uint8_t> bytes, ViewerSettings& settings);

// Reads a parameter file into the settings; kParameterFileOk when it was opened and read,
// including a file shorter than 348 bytes. Only a regular file is opened, and without waiting
// on it: a pipe or a device of that name gives kParameterFileNotRegular at once. `error`, when
// given, receives the errno of a failed call (0 otherwise).
std::int32_t ReadParameterFile(const std::filesystem::path& path, ViewerSettings& settings,
                               int* error = nullptr);
std::int32_t ReadParameterFile(const std::filesystem::path& path);  // the viewer's record

// Writes the settings as a parameter file. The new image goes to a temporary file in the same
// folder, which replaces the target only once every byte is written and flushed: on any failure
// an existing file is left as it was. kParameterFileOk only when the whole file is in place.
// A symbolic link, dangling or not, is written through: the file it names is created or
// replaced and the link stays. A file without any write permission bit is read-only by its
// owner's choice and is not replaced, whoever runs the program.
std::int32_t WriteParameterFile(const std::filesystem::path& path, const ViewerSettings& settings,
                                int* error = nullptr);
std::int32_t WriteParameterFile(const std::filesystem::path& path);  // the viewer's record

// Start-up: empties the data folder, then reads "Korvel_Viewer.dat" from the current working
// directory; when it is missing, the settings stay as they were.
std::int32_t ReadViewerParameterFile(ViewerSettings& settings, int* error = nullptr);
// Shut-down: writes "Korvel_Viewer.dat" in the current working directory.
std::int32_t WriteViewerParameterFile(const ViewerSettings& settings, int* error = nullptr);

// Whether the viewer may write "Korvel_Viewer.dat" at shut-down after its start-up read gave
// `readResult`: only when it was read or is not there. A file that is there but could not be
// read (no read permission, a disk error, a pipe or a folder) holds what the viewer does not
// know, so it is left alone.
bool ViewerParameterFileWritable(std::int32_t readResult);

// Tests only: while not 0, every read of an opened parameter file fails with this errno, as a
// failing disk or a file its owner may not read (which root, running the tests, cannot be made
// to meet) would make it.
void SetParameterFileReadFaultForTesting(int error);

}  // namespace korvel
