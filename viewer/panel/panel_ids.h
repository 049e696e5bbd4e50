// The control panel's (dialog 101) control ids and the notification codes its commands carry.
#pragma once

namespace korvel::halvex::panel_id {

inline constexpr int kDialog = 101;

// Buttons.
inline constexpr int kStill = 1002;
inline constexpr int kContinuousShoot = 1003;
inline constexpr int kMovie = 1004;
inline constexpr int kBrowse = 1031;
inline constexpr int kOnePushAuto = 1034;
inline constexpr int kAllRead = 1036;
inline constexpr int kAllWrite = 1037;
inline constexpr int kLoad = 1040;
inline constexpr int kSave = 1041;
// No control of the layout carries this id: the panel's shortcut and context menu issue it.
inline constexpr int kDeviceControlPanel = 1035;

// Combo boxes of the control table.
inline constexpr int kSensorSize = 1005;
inline constexpr int kDviResolution = 1006;
inline constexpr int kShutterSpeed = 1009;
inline constexpr int kAe = 1011;
inline constexpr int kZoom = 1015;
inline constexpr int kZoomQuality = 1019;
inline constexpr int kAutoContrast = 1021;
inline constexpr int kWhiteBalance = 1022;
inline constexpr int kMirror = 1023;
inline constexpr int kFlickerless = 1024;
inline constexpr int kAgc = 1033;
inline constexpr int kPriority = 1038;
inline constexpr int kBlc = 1039;

// Combo boxes that hold a list position, not an item value.
inline constexpr int kStillCount = 1007;
inline constexpr int kStillInterval = 1008;
inline constexpr int kImageQuality = 1010;

// Trackbars and their value boxes.
inline constexpr int kGain = 1013;
inline constexpr int kSharpness = 1014;
inline constexpr int kColorDensity = 1016;
inline constexpr int kRed = 1017;
inline constexpr int kBlue = 1018;
inline constexpr int kAeTarget = 1020;
inline constexpr int kGainBox = 1025;
inline constexpr int kSharpnessBox = 1026;
inline constexpr int kColorDensityBox = 1027;
inline constexpr int kRedBox = 1028;
inline constexpr int kBlueBox = 1029;
inline constexpr int kAeTargetBox = 1030;
inline constexpr int kFirstValueBox = kGainBox;
inline constexpr int kLastValueBox = kAeTargetBox;
inline constexpr bool IsValueBox(int control_id) {
    return control_id >= kFirstValueBox && control_id <= kLastValueBox;
}

inline constexpr int kDataFolder = 1032;

// Notification codes of a command, as the controls of a Windows dialog send them.
inline constexpr int kNotifyClicked = 0;         // a button
inline constexpr int kNotifySelectionEndOk = 9;  // a combo box's selection was confirmed
inline constexpr int kNotifyKillFocus = 0x200;   // an edit box lost the focus

}  // namespace korvel::halvex::panel_id
