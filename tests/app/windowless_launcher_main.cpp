// The launcher executable with one change: its main window cannot be created once the browser engine has
// started, for the process test of that start.
#include <unistd.h>

#include "app/launcher_main.h"
#include "app/main_thread.h"
#include "core/log.h"

int main() {
  app::MainThread::SetCreateWindowForTest([](MainWnd*) { return false; });
  const int code = app::LauncherMain();
  el::Loggers::flushAll();
  _exit(code);
}
