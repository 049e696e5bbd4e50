// Names of the files that still capture and movie recording write: the data folder and a
// time stamp to the second, so one capture's pictures share a stem. No length limit.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace korvel {

// data_folder + "/" (unless it already ends with "/") + "File_YYYY-MM-DD_hhmmss" from
// `localTime`. An empty folder gives the bare stem, relative to the current directory.
std::string MakeCaptureBaseName(std::string_view data_folder, const std::tm& localTime);
// The same with the local time now.
std::string MakeCaptureBaseName(std::string_view data_folder);

// The file of picture `index` (1 to 10) of a capture: baseName, then "_C" and the index in at
// least two digits when the capture is continuous, then ".jpg" for image quality 0 ("Normal")
// or ".tif" for any other value.
std::string MakeCaptureFileName(std::string_view baseName, bool continuous, int32_t index,
                                int32_t image_quality);

}  // namespace korvel
