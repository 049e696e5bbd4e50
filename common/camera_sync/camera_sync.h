// Copying every camera setting between the camera and the viewer settings: the All Read and
// All Write sequences, and the control panel's synchronisation at start by the priority
// setting. The viewer calls these on its user-interface thread, which the library calls block;
// the korvel tool's apply command sends the same All Write calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer_settings/viewer_settings.h"

namespace korvel {

// The All Read sequence: fills the camera settings from the camera, one getter at a time. The
// first getter that fails ends it; what was read until then stays in the settings. Returns 0
// or that getter's result. The still count is not part of it.
std::int32_t ReadAllFromCamera(ViewerSettings& settings);

// One call of the All Write sequence, with what it sends as text ("gain 3") for a tool's output
// and for a failure.
struct CameraWrite {
    std::string text;
    std::function<std::int32_t()> send;
};

// The All Write sequence's calls up to the save, in their order, carrying the settings' values as
// they are now. The still count is not part of it.
std::vector<CameraWrite> AllWriteCalls(const ViewerSettings& settings);

// The still count's call (list position + 1), which the "All Write" button sends first.
CameraWrite StillCountCall(const ViewerSettings& settings);

// The All Write sequence: sends the camera settings, then has the camera save them and waits
// (100 ms polls, no upper bound) until it has. The first call that fails ends it and the save is
// not requested. Returns 0 or that call's result. The still count is not part of it.
std::int32_t WriteAllToCamera(const ViewerSettings& settings);

// The "All Read" button and the panel's start with priority "Camera": the camera's still count
// (its list position is the count - 1), then the All Read sequence. Nothing is read when the
// still count cannot be. Returns 0 or the first failing call's result.
std::int32_t ReadStillCountAndAll(ViewerSettings& settings);

// The "All Write" button and the panel's start with priority "PC": the still count (position +
// 1), then the All Write sequence with its save. Nothing else is sent when the still count
// cannot be. Returns 0 or the first failing call's result.
std::int32_t WriteStillCountAndAll(const ViewerSettings& settings);

// Priority values.
inline constexpr std::int32_t kPriorityCamera = 0;
inline constexpr std::int32_t kPriorityPc = 1;

// The control panel's start: with priority "PC" the still count and the All Write sequence go
// to the camera; with "Camera" the camera's still count and the All Read sequence replace the
// settings. A camera that does not answer the still count call is left alone; so is every
// camera while the priority holds neither value (a parameter file may hold anything).
void SyncWithCamera(ViewerSettings& settings);

// What the control panel's start-up synchronisation did, for the user.
struct CameraSyncOutcome {
    bool attempted = false;    // a camera was there and the priority named a direction
    bool cancelled = false;    // stopped between two calls
    bool camera_lost = false;  // the camera went away during it
    // Settings that could not be read (they keep the values they had) or writes that could
    // not be sent, by name ("shutter speed", "gain 3").
    std::vector<std::string> failed;
    bool saved = false;  // priority "PC": the camera stored what it was sent
};

// Tries of each call before the synchronisation counts it as failed: a control transfer that
// failed once usually goes through the next time.
inline constexpr int kCameraSyncTries = 3;

// The start-up synchronisation as the viewer runs it, on a worker thread, on `settings` (a copy
// of the panel's): like SyncWithCamera, but one failed call does not end it. Each call is tried
// up to kCameraSyncTries times; a read that still fails leaves its setting as it was and the
// rest are read; with priority "PC" a still count the camera refuses ends it (nothing else is
// sent), every other write is tried, and the camera is asked to save only when all went through. A
// camera that does not answer the first call (not there) is left alone, silently, as before; one
// that goes away later ends it and is reported. `stop` is asked between calls; when it says true
// the synchronisation ends there.
CameraSyncOutcome SyncWithCameraReporting(ViewerSettings& settings,
                                          const std::function<bool()>& stop);

// Copies the settings that the All Read sequence and the still count fill.
void CopyCameraSettings(const ViewerSettings& from, ViewerSettings& to);

}  // namespace korvel
