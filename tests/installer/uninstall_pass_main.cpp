// A program that runs one uninstall pass of the game root that the settings of its home name, as the
// launcher's uninstall worker does, and ends when the pass has ended. Killed part way, it leaves what a
// launcher ended by the system or the user (not by a quit) leaves.
//
// Usage: uninstall_pass_helper; status 0 when the pass deleted everything, 1 otherwise.
#include <future>

#include "resources/uninstall_game.h"

int main() {
  CUninstallGame uninstaller([](const CString&) { return false; });  // no download runs here
  std::promise<bool> result;
  uninstaller.StartUninstallGame([&result](bool ok) { result.set_value(ok); });
  const bool ok = result.get_future().get();
  uninstaller.stop();
  return ok ? 0 : 1;
}
