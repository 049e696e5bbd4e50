// The viewer's one record of settings: the camera settings the control panel shows and sends,
// and the viewer's own options. The user-interface thread writes it; the display, link, capture
// and recording threads read it while it may change, so every number is its own atomic 32-bit
// word (a reader takes each word as it finds it) and the data folder is only ever copied out
// whole under its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace korvel {

using SettingWord = std::atomic<std::int32_t>;
static_assert(SettingWord::is_always_lock_free, "the settings rely on lock-free 32-bit words");

// The data folder field of a parameter file is 260 bytes with a NUL terminator inside it.
inline constexpr std::size_t kDataFolderFieldSize = 260;
inline constexpr std::size_t kDataFolderMaxLength = kDataFolderFieldSize - 1;

// Zoom quality values are interpolation modes: 7 high-quality bicubic, 3 bilinear, 5 nearest.
inline constexpr std::int32_t kZoomQualityHigh = 7;

// Sensor size codes 0..3 (2048x1536, 1024x768, 640x480, 1920x1080) index frame-size tables
// elsewhere in the viewer, so no other value may ever enter the record from a file.
inline constexpr std::int32_t kSensorSizeCodeCount = 4;
inline constexpr bool IsValidSensorSizeCode(std::int32_t code) {
    return code >= 0 && code < kSensorSizeCodeCount;
}

// Folder of captured files. Written by "Browse..." and "Load..." on the user-interface thread,
// read by still capture and recording at any time: readers always get a complete copy.
class DataFolder {
  public:
    std::string Get() const;
    // Stores the text up to its first NUL byte, cut to kDataFolderMaxLength bytes (the most the
    // parameter file can hold). Returns false when the text had to be cut.
    bool Set(std::string_view folder);

  private:
    mutable std::mutex lock_;
    std::string folder_;
};

struct ViewerSettings {
    ViewerSettings();  // the compiled-in defaults
    ViewerSettings(const ViewerSettings&) = delete;
    ViewerSettings& operator=(const ViewerSettings&) = delete;

    SettingWord priority;              // 0 "Camera", 1 "PC"
    SettingWord gain_index;            // 0..66
    SettingWord sharpness;             // 0..63
    SettingWord color_density;         // 1..127
    SettingWord red_level;             // 0..255
    SettingWord blue_level;            // 0..255
    SettingWord ae_target;             // 0..255
    SettingWord sensor_size_code;      // always 0..3
    SettingWord dvi_resolution_code;   // 0..3
    SettingWord still_count_index;     // list position: shots = index + 1
    SettingWord still_interval_index;  // list position: interval = index + 1 tenths of a second
    SettingWord shutter_speed_code;    // 3..16 from the list; 0 until one is set
    SettingWord image_quality;         // list position: 0 "Normal", 1 "High"
    SettingWord auto_contrast_mode;
    SettingWord ae_mode;
    SettingWord white_balance_mode;
    SettingWord agc_mode;
    SettingWord flickerless_mode;
    SettingWord reserved_word;  // no control uses it; it only passes through parameter files
    SettingWord mirror_mode;    // bit 0 horizontal flip, bit 1 vertical flip
    SettingWord zoom_mode;
    SettingWord zoom_quality;  // never stored in a parameter file
    SettingWord blc_mode;
    DataFolder data_folder;
};

// Puts every setting back to its compiled-in default, the data folder to empty.
void ResetViewerSettings(ViewerSettings& settings);

// The record the viewer uses for its whole run.
ViewerSettings& ViewerSettingsRecord();

}  // namespace korvel
