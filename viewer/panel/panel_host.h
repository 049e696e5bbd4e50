// What the control panel asks of the rest of the viewer. The shell implements it for the real
// program; the panel's tests give it a recording stand-in, so the panel is tested on its own.
// Every call comes from the user-interface thread.
#pragma once

namespace korvel::halvex {

class PanelHost {
  public:
    virtual ~PanelHost() = default;

    // The start and stop routines of the viewer's worker threads. The waits inside them keep
    // the user-interface thread's events flowing, so other commands may run meanwhile.
    virtual void StopDisplayThread() = 0;
    virtual void RestartDisplayThread() = 0;
    virtual void StartRecordingThread() = 0;
    virtual void StopRecordingThread() = 0;
    // 1 while a movie is being recorded (the recording thread's alive flag).
    virtual bool RecordingAlive() const = 0;

    // Asks the live window to close, if it exists; it closes after the current event.
    virtual void PostCloseLiveWindow() = 0;

    // Still capture: one picture, or the panel's number of pictures at its interval, saved in
    // the data folder; live view runs again afterwards.
    virtual void ShootStills(bool continuous) = 0;
    // Asks a running capture (whose waits let this call in) to end after the picture in hand.
    virtual void StopStills() = 0;
};

}  // namespace korvel::halvex
