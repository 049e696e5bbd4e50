/*
 * Builds a capture's path in two steps: a stem from the folder and a local time, then the series
 * number and extension added to that stem. It is string work only, so an existing file of the same
 * name goes unnoticed here.
 */
#include "still_image/capture_name.h"

#include <cstdio>

namespace korvel {

namespace {

// Appends printf-style text of any length: the fields of a std::tm are plain ints, so the stem
// has no fixed width to size a buffer for.
template <typename... Args>
void AppendFormatted(std::string& out, const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return;
    const size_t start = out.size();
    // One byte more than the text, because snprintf also writes a terminating null; the last
    // resize cuts it off again.
    out.resize(start + static_cast<size_t>(length) + 1);
    std::snprintf(out.data() + start, static_cast<size_t>(length) + 1, format, args...);
    out.resize(start + static_cast<size_t>(length));
}

}  // namespace

std::string MakeCaptureBaseName(std::string_view data_folder, const std::tm& localTime) {
    std::string name(data_folder);
    if (!name.empty() && name.back() != '/') name += '/';
    // tm counts years from 1900 and months from 0, so 116 and 6 print as 2016-07.
    AppendFormatted(name, "File_%04d-%02d-%02d_%02d%02d%02d", localTime.tm_year + 1900,
                    localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                    localTime.tm_sec);
    return name;
}

std::string MakeCaptureBaseName(std::string_view data_folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return MakeCaptureBaseName(data_folder, local);
}

std::string MakeCaptureFileName(std::string_view baseName, bool continuous, int32_t index,
                                int32_t image_quality) {
    std::string name(baseName);
    if (continuous) AppendFormatted(name, "_C%02d", static_cast<int>(index));
    name += image_quality != 0 ? ".tif" : ".jpg";
    return name;
}

}  // namespace korvel
