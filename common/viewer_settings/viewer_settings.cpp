/*
 * Implements the settings record: construction and reset share one list of defaults, and folder
 * text passes through a lock on its way in and out.
 */
#include "viewer_settings/viewer_settings.h"

#include <algorithm>

namespace korvel {

std::string DataFolder::Get() const {
    std::lock_guard guard(lock_);
    return folder_;
}

bool DataFolder::Set(std::string_view folder) {
    // Without a NUL, find returns the largest size_t, so min falls to the other two limits. The
    // nine bytes "/tmp", NUL, "/etc" give length 4, and the result is false because 4 is not 9.
    const std::size_t length = std::min({folder.find('\0'), folder.size(), kDataFolderMaxLength});
    std::lock_guard guard(lock_);
    folder_.assign(folder.substr(0, length));
    return length == folder.size();
}

ViewerSettings::ViewerSettings() {
    // A setting added to the struct needs its line in ResetViewerSettings, as no other start value
    // is given here.
    ResetViewerSettings(*this);
}

void ResetViewerSettings(ViewerSettings& settings) {
    settings.priority = 0;
    settings.gain_index = 0;
    settings.sharpness = 36;
    settings.color_density = 26;
    settings.red_level = 121;
    settings.blue_level = 106;
    settings.ae_target = 127;
    settings.sensor_size_code = 3;
    settings.dvi_resolution_code = 3;
    settings.still_count_index = 0;
    settings.still_interval_index = 0;
    settings.shutter_speed_code = 0;
    settings.image_quality = 0;
    settings.auto_contrast_mode = 0;
    settings.ae_mode = 0;
    settings.white_balance_mode = 0;
    settings.agc_mode = 0;
    settings.flickerless_mode = 0;
    settings.reserved_word = 0;
    settings.mirror_mode = 0;
    settings.zoom_mode = 0;
    settings.zoom_quality = kZoomQualityHigh;
    settings.blc_mode = 0;
    settings.data_folder.Set({});
}

ViewerSettings& ViewerSettingsRecord() {
    // Built on the first call; the language makes that initialisation happen once even if several
    // threads arrive together.
    static ViewerSettings record;
    return record;
}

}  // namespace korvel
