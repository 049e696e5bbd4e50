// The start and stop routines of the viewer's worker threads, and the threads themselves.
// Starting is: set the run flag, start the thread, wait for its alive flag. Stopping is: clear
// the run flag, wait for the alive flag to fall, then join the thread. The user-interface thread
// keeps dispatching its events while it waits, because the workers make blocking calls into its
// windows; it sleeps in the dispatch until an event comes, and a worker whose alive flag changes
// posts it one.
#pragma once

#include <functional>

namespace korvel::halvex {

struct WorkerFlags;

void StopDisplayThread();
void RestartDisplayThread();
void StartRecordingThread();
void StopRecordingThread();

// Waits until `done` holds: on the user-interface thread dispatching its events (asleep between
// them), on any other thread asleep. `done` is tested again whenever a worker announces a
// change, and at least every 50 ms besides.
void WaitDispatching(const std::function<bool()>& done);

// A worker sets its alive flag to `alive` and wakes every thread waiting for workers.
void AnnounceAlive(WorkerFlags& flags, int alive);

// Thread bodies.
void LinkThreadMain();
void DisplayThreadMain();
void RecordingThreadMain();

// The link thread, started and stopped by start-up and shut-down.
void StartLinkThread();
void StopLinkThread();
// Shut-down, after StopLinkThread: stops a recording still running and joins every worker
// thread that has ended without being joined. No viewer thread is left afterwards.
void JoinWorkerThreads();

}  // namespace korvel::halvex
