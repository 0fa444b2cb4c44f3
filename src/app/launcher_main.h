// The launcher process from start to end: log, engine folder and engine start, single instance, crash
// handler, the main thread's loop and the tear-down after it. Returns the process exit code.
#pragma once

namespace app {

enum ExitCode : int {
  kExitNormal = 0,  // the user quit, or another instance runs and was asked to show itself
  kExitInstanceLockFailed = 1,
  // No window could be shown (no usable display, the browser engine did not start, the window could not
  // be created); the reason goes to standard error and the log.
  kExitNoWindow = 2,
};

int LauncherMain();

}  // namespace app
