// The launcher executable.
#include <unistd.h>

#include "app/launcher_main.h"
#include "core/log.h"

int main() {
  const int code = app::LauncherMain();
  // WebKit keeps the browser UI thread running until the process ends (it cannot be torn down), so the
  // process ends here without running static destructors under that thread's feet.
  el::Loggers::flushAll();
  _exit(code);
}
