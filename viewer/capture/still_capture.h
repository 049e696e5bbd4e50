// Still and continuous capture: the camera is frozen, takes its still pictures, and each is read
// through the frame stream, converted and saved as a JPEG or TIFF file in the data folder. Runs
// on the user-interface thread, with the display thread stopped.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::halvex {

// Takes one picture (`continuous` false) or the control panel's number of pictures, saves them
// and restarts the live view. A picture that could not be grabbed or saved is reported in the
// live window's caption; no message box interrupts the user. A count or interval the camera
// would refuse (outside 1..10, from a damaged parameter file) takes no picture and says so.
// Its waits dispatch the user-interface thread's events, so the windows stay responsive and a
// stop request gets through; a call while a capture runs returns at once.
void ShootStills(bool continuous);

// Asks a running capture to end after the picture in hand (user-interface thread, from the
// events the capture dispatches). Nothing when none runs.
void RequestStillCaptureStop();

// The camera's range of the still count and the still timer (tenths of a second).
inline constexpr std::int32_t kStillCountMax = 10;
inline constexpr std::int32_t kStillTimerMax = 10;

// Streams until the second complete frame after the start and converts it into `output`
// (width x height x 3 bytes of bottom-up BGR for the current sensor size). 0 when a picture
// was delivered; 1 when no complete frame came within `limitMs` (the camera away or silent).
std::int32_t GrabFrame(std::uint8_t* output, std::uint32_t limitMs);

// How long GrabFrame waits for its two frames: several times the slowest frame of the camera's
// USB 2.0 stream (2048 x 1536 at about six frames a second), and the camera's own re-plug.
inline constexpr std::uint32_t kGrabFrameLimitMs = 5000;

}  // namespace korvel::halvex
