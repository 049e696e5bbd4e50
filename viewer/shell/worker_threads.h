// The start and stop routines of the viewer's worker threads, and the threads themselves.
// Starting is: set the run flag, start the thread, wait for its alive flag. Stopping is: clear
// the run flag, wait for the alive flag to fall. The user-interface thread keeps dispatching
// its events while it waits, because the workers make blocking calls into its windows.
#pragma once

#include <functional>

namespace halvex {

void StopDisplayThread();
void RestartDisplayThread();
void StartRecordingThread();
void StopRecordingThread();

// Waits until `done` holds: on the user-interface thread dispatching its events between
// tests, on any other thread yielding.
void WaitDispatching(const std::function<bool()>& done);

// Thread bodies.
void LinkThreadMain();
void DisplayThreadMain();
void RecordingThreadMain();

// The link thread, started and stopped by start-up and shut-down.
void StartLinkThread();
void StopLinkThread();

}  // namespace halvex
