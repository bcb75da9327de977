#pragma once
// The server program's start-up and exit: identity, the command-line hand-over, the single
// instance, resources, translations and style, the updater and telemetry upload, scene detection,
// the main window and the event loop, then an orderly exit. main() only calls it.

#include "shell/FleetrunIdentity.h"

namespace fleetrun {

// Exit code of the event loop that makes the server start itself again.
constexpr int RestartExitCode = 1337;

// Raises the soft limit of open files to the hard limit; a refusal is a warning, not a stop.
void raiseOpenFileLimit();

// Picks Qt's offscreen platform when the process has no display, before any application object.
void chooseHeadlessPlatform();

// Minutes of the periodic update check: "VEYRA_UPDATE_CHECK_TIMEOUT" when it holds a whole number
// from 1 to 35791 (the largest whose milliseconds fit a timer), else 10080.
int updateCheckIntervalMinutes();

int run(int argc, char** argv);

} // namespace fleetrun
