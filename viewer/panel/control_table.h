// The control table: which combo box or trackbar shows which viewer setting, with each combo
// box's item list and each trackbar's range and camera call. One table drives filling, showing
// and applying, so a row is the whole description of its control.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "viewer_settings/viewer_settings.h"
#include "zq880_protocol.h"

namespace korvel::halvex {

// One item of a combo box: its text and the value the setting takes when it is chosen.
struct ListItem {
    const char* text;
    std::int32_t value;
};

struct ControlRow {
    int control_id;
    int value_box_id;  // 0: a combo box, which has none
    SettingWord ViewerSettings::*setting;
    std::int32_t minimum;  // trackbar range; 0 and 0 for a combo box
    std::int32_t maximum;
    std::span<const ListItem> items;  // combo boxes only, in display order
    // Trackbars only: hands the row's setting (and for the levels, both levels) to the camera.
    // The result is not examined by the panel.
    std::int32_t (*sendToCamera)(const ViewerSettings& settings);

    bool IsTrackbar() const { return value_box_id != 0; }
};

inline constexpr std::size_t kControlRowCount = 19;
std::span<const ControlRow> ControlTable();

// The first row for a control id or a value box id; nullptr when there is none.
const ControlRow* FindRowByControl(int control_id);
const ControlRow* FindRowByValueBox(int value_box_id);

// The shutter list loses its first three items ("1/30", "1/40", "1/50") at this sensor size
// code (1024 x 768).
inline constexpr std::int32_t kShortShutterSensorSize = 1;
inline constexpr int kShortShutterDropped = 3;

// The three list-position combo boxes: 1007 "Number of shoot", 1008 "Shooting Interval",
// 1010 "Image Quality".
inline constexpr int kStillListLength = 10;
std::array<std::string, kStillListLength> StillCountTexts();     // "1" .. "10"
std::array<std::string, kStillListLength> StillIntervalTexts();  // "0.1 sec" .. "1.0 sec"
inline constexpr std::array<const char*, 2> kImageQualityTexts = {"Normal", "High"};

// Gain labels: one text per gain index, "0.0db" .. "18.0db" in half steps (decimal separator
// of the process locale), then "19.0db" .. "48.0db" in whole steps (always a full stop).
inline constexpr int kGainIndexCount = korvel::protocol::kGainSteps;
using GainLabels = std::array<std::string, kGainIndexCount>;
GainLabels BuildGainLabels();

}  // namespace korvel::halvex
