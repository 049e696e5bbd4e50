/*
 * Ties each table-driven control of the panel to the setting it edits and builds the texts for the
 * still lists and the gain labels. A combo row carries its items and no sender; a trackbar row
 * carries its range, its value box and a function that passes the setting to the camera. Senders
 * take no position and read the settings, so the new position must be stored through the row's
 * member pointer before the sender is called. The table is constant, so rows handed out stay valid
 * while the program runs.
 */
#include "panel/control_table.h"

#include <cstdio>

#include "korvel_api.h"
#include "panel/panel_ids.h"

namespace korvel::halvex {

namespace {

using S = ViewerSettings;

// Display order is free here, because the panel selects an item by its value: AE mode 0 is found
// at position 2, "OFF".
constexpr ListItem kAeList[] = {{"Full photometric", 1}, {"Center photometric", 2}, {"OFF", 0}};
constexpr ListItem kAgcList[] = {{"ON", 1}, {"OFF", 0}};
constexpr ListItem kWhiteBalanceList[] = {{"Manual", 0}, {"AWB", 1}, {"AWB Full", 2}};
// "50Hz" before "60Hz" although their values are 2 and 1: the camera's codes.
constexpr ListItem kFlickerlessList[] = {{"OFF", 0}, {"50Hz", 2}, {"60Hz", 1}};
// Order matters in this list: for the short-shutter sensor size, FillLists removes
// kShortShutterDropped items from the front.
constexpr ListItem kShutterList[] = {
    {"1/30", 3},    {"1/40", 4},    {"1/50", 5},     {"1/60", 6},    {"1/80", 7},
    {"1/100", 8},   {"1/125", 9},   {"1/160", 10},   {"1/200", 11},  {"1/250", 12},
    {"1/1000", 13}, {"1/2000", 14}, {"1/10000", 15}, {"1/20000", 16}};
constexpr ListItem kBlcList[] = {{"OFF", 0}, {"ON", 1}};
// The values are bit sets: 1 flips horizontally, 2 vertically, and 3 is both.
constexpr ListItem kMirrorList[] = {
    {"Normal", 0}, {"H Flip", 1}, {"V Flip", 2}, {"H Flip & V Flip", 3}};
constexpr ListItem kAutoContrastList[] = {{"OFF", 0}, {"Soft", 1}, {"Medium", 2}, {"Hard", 3}};
// Only two of the four sensor size codes are offered.
constexpr ListItem kSensorSizeList[] = {{"1080p", 3}, {"XGA", 1}};
constexpr ListItem kDviList[] = {{"1080p", 3}, {"1080i", 2}, {"720p", 1}, {"XGA", 0}};
constexpr ListItem kZoomList[] = {{"100%", 0}, {"75%", 1}, {"50%", 2}, {"Show whole image", 3}};
// Interpolation modes: 7 high-quality bicubic, 3 bilinear, 5 nearest neighbour.
constexpr ListItem kZoomQualityList[] = {{"High", 7}, {"Normal", 3}, {"Speed", 5}};
constexpr ListItem kPriorityList[] = {{"Camera", 0}, {"PC", 1}};

std::int32_t SendGain(const S& s) {
    return Korvel_SetGain(s.gain_index.load());
}
std::int32_t SendSharpness(const S& s) {
    return Korvel_SetSharp(s.sharpness.load());
}
std::int32_t SendColorDensity(const S& s) {
    return Korvel_SetColorDensity(s.color_density.load());
}
// Red and blue always travel together.
std::int32_t SendLevels(const S& s) {
    // The red and blue rows share this sender, so moving one trackbar sends the other's stored
    // level again.
    return Korvel_SetWB(s.red_level.load(), s.blue_level.load());
}
std::int32_t SendAeTarget(const S& s) {
    return Korvel_SetAETarget(s.ae_target.load());
}

namespace id = panel_id;

// The sender is null and the value box id 0, so callers must test IsTrackbar before they send. The
// span does not own its items; they need static storage, as the lists above have.
constexpr ControlRow Combo(int control_id, SettingWord S::*setting,
                           std::span<const ListItem> items) {
    return {control_id, 0, setting, 0, 0, items, nullptr};
}
// Both limits are inclusive, and the slider position is stored as the setting without conversion.
constexpr ControlRow Trackbar(int control_id, int boxId, SettingWord S::*setting, std::int32_t min,
                              std::int32_t max, std::int32_t (*send)(const S&)) {
    return {control_id, boxId, setting, min, max, {}, send};
}

// The initialisers must match kControlRowCount: one too many does not compile, one too few leaves
// an empty last row that the panel's loops would still visit.
const std::array<ControlRow, kControlRowCount> kControlTable = {
    Combo(id::kAe, &S::ae_mode, kAeList),
    Combo(id::kAgc, &S::agc_mode, kAgcList),
    Combo(id::kWhiteBalance, &S::white_balance_mode, kWhiteBalanceList),
    Combo(id::kFlickerless, &S::flickerless_mode, kFlickerlessList),
    Combo(id::kShutterSpeed, &S::shutter_speed_code, kShutterList),
    Combo(id::kBlc, &S::blc_mode, kBlcList),
    Combo(id::kMirror, &S::mirror_mode, kMirrorList),
    Combo(id::kAutoContrast, &S::auto_contrast_mode, kAutoContrastList),
    Combo(id::kSensorSize, &S::sensor_size_code, kSensorSizeList),
    Combo(id::kDviResolution, &S::dvi_resolution_code, kDviList),
    Combo(id::kZoom, &S::zoom_mode, kZoomList),
    Combo(id::kZoomQuality, &S::zoom_quality, kZoomQualityList),
    Combo(id::kPriority, &S::priority, kPriorityList),
    Trackbar(id::kGain, id::kGainBox, &S::gain_index, 0, kGainIndexCount - 1, SendGain),
    Trackbar(id::kSharpness, id::kSharpnessBox, &S::sharpness, 0, 63, SendSharpness),
    Trackbar(id::kColorDensity, id::kColorDensityBox, &S::color_density, 1, 127, SendColorDensity),
    Trackbar(id::kRed, id::kRedBox, &S::red_level, 0, 255, SendLevels),
    Trackbar(id::kBlue, id::kBlueBox, &S::blue_level, 0, 255, SendLevels),
    Trackbar(id::kAeTarget, id::kAeTargetBox, &S::ae_target, 0, 255, SendAeTarget),
};

}  // namespace

std::span<const ControlRow> ControlTable() {
    return kControlTable;
}

// Null for a control outside the table, such as the still count list, which the panel fills by
// position.
const ControlRow* FindRowByControl(int control_id) {
    for (const ControlRow& row : kControlTable) {
        if (row.control_id == control_id) return &row;
    }
    return nullptr;
}

// Leads from an edited value box back to its trackbar's row. Without the zero test, id 0 would
// match the first combo row.
const ControlRow* FindRowByValueBox(int value_box_id) {
    if (value_box_id == 0) return nullptr;  // combo rows carry 0: no value box
    for (const ControlRow& row : kControlTable) {
        if (row.value_box_id == value_box_id) return &row;
    }
    return nullptr;
}

// Position i stands for i + 1 pictures, so position 0 reads "1".
std::array<std::string, kStillListLength> StillCountTexts() {
    std::array<std::string, kStillListLength> texts;
    for (int i = 0; i < kStillListLength; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", i + 1);
        texts[i] = text;
    }
    return texts;
}

std::array<std::string, kStillListLength> StillIntervalTexts() {
    std::array<std::string, kStillListLength> texts;
    for (int i = 0; i < kStillListLength; ++i) {
        const int tenths = i + 1;
        char text[16];
        // Integer arithmetic keeps the point in every locale: position 14 is 15 tenths, "1.5 sec".
        std::snprintf(text, sizeof text, "%d.%d sec", tenths / 10, tenths % 10);
        texts[i] = text;
    }
    return texts;
}

// A label's index is the gain trackbar's position. Text typed into the gain box is looked up among
// these labels, so their format also decides what the box accepts.
GainLabels BuildGainLabels() {
    // Up to 18 dB the gain climbs in half decibels, above it in whole ones. The half steps are
    // formatted in the process locale (the user's decimal separator); the whole steps are not.
    constexpr int kLastHalfStep = 36;
    GainLabels labels;
    for (int i = 0; i < kGainIndexCount; ++i) {
        char text[32];  // "18.0db" fits in 8 bytes; room for a multi-byte decimal separator
        if (i <= kLastHalfStep) {
            std::snprintf(text, sizeof text, "%.1fdb", i * 0.5);
        } else {
            // Subtracting 18 joins the two scales: index 36 gives "18.0db" above, and index 37
            // gives "19.0db" here.
            std::snprintf(text, sizeof text, "%d.0db", i - 18);
        }
        labels[i] = text;
    }
    return labels;
}

}  // namespace korvel::halvex
