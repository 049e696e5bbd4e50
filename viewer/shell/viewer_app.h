// The viewer's process: start-up, the control panel's run, shut-down.
#pragma once

namespace halvex {

// The whole program: makes the QApplication, starts up, runs the control panel until it closes,
// shuts down. Returns the process's exit code (0).
int RunHalvex(int argc, char** argv);

}  // namespace halvex
