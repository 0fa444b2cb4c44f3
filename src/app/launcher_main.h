// The launcher process from start to end: log, engine folder and engine start, single instance, crash
// handler, the main thread's loop and the tear-down after it. Returns the process exit code: 1 when the
// single-instance lock cannot be created, 0 on every other path.
#pragma once

namespace app {

int LauncherMain();

}  // namespace app
