// korvelsrc's camera properties, built from the settings catalogue (names, ranges, meanings),
// so that the element, the viewer, korvel and the Python module cannot drift apart.
#include "camera_properties.h"

#include <gst/gst.h>

#include <sstream>
#include <string_view>

namespace korvel::gst {

namespace {

// The settings people change while a picture streams. Still capture, triggering and the DVI
// output are the camera's own modes, not properties of a video source; korvel reaches them.
constexpr std::string_view kStreamingSettings[] = {
    "gain",          "shutter-speed", "ae",     "ae-target",   "wb",           "awb",
    "sharpness",     "color-density", "mirror", "flickerless", "backlighting", "agc",
    "auto-contrast",
};

std::vector<std::string> WordsOf(const char* text) {
    std::vector<std::string> words;
    std::istringstream in(text != nullptr ? text : "");
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::vector<CameraProperty> BuildProperties() {
    std::vector<CameraProperty> properties;
    for (std::string_view name : kStreamingSettings) {
        const CameraSetting* setting = FindCameraSetting(name);
        if (setting == nullptr) continue;
        const std::size_t count = setting->values.size();
        if (count == 1) {
            properties.push_back({setting, 0, setting->name});
            continue;
        }
        // Several values: each takes the word the catalogue gives it ("red blue"), or its number.
        const std::vector<std::string> words = WordsOf(setting->meaning);
        for (std::size_t part = 0; part < count; ++part) {
            const std::string suffix =
                words.size() == count ? words[part] : std::to_string(part + 1);
            properties.push_back({setting, part, std::string(setting->name) + "-" + suffix});
        }
    }
    return properties;
}

}  // namespace

std::span<const CameraProperty> CameraProperties() {
    static const std::vector<CameraProperty> properties = BuildProperties();
    return properties;
}

GParamSpec* MakeCameraPropertySpec(std::size_t index) {
    const CameraProperty& p = CameraProperties()[index];
    const ValueRange range = p.setting->values[p.part];
    std::string blurb = "Camera setting: " + DescribeSetting(*p.setting);
    if (p.setting->values.size() > 1) {
        blurb += " (this property is value " + std::to_string(p.part + 1) + ")";
    }
    blurb += ". Reads the camera while the element runs; set before, it is applied at start";
    return g_param_spec_int(
        p.name.c_str(), p.name.c_str(), blurb.c_str(), range.min, range.max, range.min,
        static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING));
}

std::optional<std::vector<std::int32_t>> ReadCameraSetting(const CameraSetting& setting) {
    const SettingReading reading = setting.read();
    if (reading.result != 0 || reading.groups.empty() ||
        reading.groups.front().size() != setting.values.size()) {
        return std::nullopt;
    }
    return reading.groups.front();
}

}  // namespace korvel::gst
