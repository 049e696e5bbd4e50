#include "viewer_settings/viewer_settings.h"

#include <algorithm>

namespace korvel {

std::string DataFolder::Get() const {
    std::lock_guard guard(lock_);
    return folder_;
}

bool DataFolder::Set(std::string_view folder) {
    const std::size_t length = std::min({folder.find('\0'), folder.size(), kDataFolderMaxLength});
    std::lock_guard guard(lock_);
    folder_.assign(folder.substr(0, length));
    return length == folder.size();
}

ViewerSettings::ViewerSettings() {
    ResetViewerSettings(*this);
}

void ResetViewerSettings(ViewerSettings& settings) {
    settings.priority = 0;
    settings.gainIndex = 0;
    settings.sharpness = 36;
    settings.colorDensity = 26;
    settings.redLevel = 121;
    settings.blueLevel = 106;
    settings.aeTarget = 127;
    settings.sensorSizeCode = 3;
    settings.dviResolutionCode = 3;
    settings.stillCountIndex = 0;
    settings.stillIntervalIndex = 0;
    settings.shutterSpeedCode = 0;
    settings.imageQuality = 0;
    settings.autoContrastMode = 0;
    settings.aeMode = 0;
    settings.whiteBalanceMode = 0;
    settings.agcMode = 0;
    settings.flickerlessMode = 0;
    settings.reservedWord = 0;
    settings.mirrorMode = 0;
    settings.zoomMode = 0;
    settings.zoomQuality = kZoomQualityHigh;
    settings.blcMode = 0;
    settings.dataFolder.Set({});
}

ViewerSettings& ViewerSettingsRecord() {
    static ViewerSettings record;
    return record;
}

}  // namespace korvel
