// The camera settings korvelsrc offers as GObject properties, taken from the settings
// catalogue: a setting of one value is one property under the catalogue's name ("gain"), a
// setting of several is one property per value ("wb-red", "wb-blue", "mirror-horizontal").
#pragma once

#include <glib-object.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera_settings/camera_settings.h"

namespace korvel::gst {

struct CameraProperty {
    const CameraSetting* setting = nullptr;
    std::size_t part = 0;  // which of the setting's values
    std::string name;      // the property's name
};

// The properties, in the order their ids follow (id = first_id + index). Built once.
std::span<const CameraProperty> CameraProperties();

// A GParamSpec for property `index`: an integer in the catalogue's range, readable and
// writable while the element plays.
GParamSpec* MakeCameraPropertySpec(std::size_t index);

// The values the camera holds for the property's setting, through the exports; nullopt when
// the read fails or the camera holds a value outside the catalogue's list.
std::optional<std::vector<std::int32_t>> ReadCameraSetting(const CameraSetting& setting);

}  // namespace korvel::gst
