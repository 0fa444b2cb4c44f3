// A game client's file name that no other running test uses. The launcher finds and ends game clients by
// their file name among all of the user's processes, while other tests, and other copies of the suite on the
// same machine, run games of their own: a name that holds this process's id is this test's alone.
#pragma once

#include <unistd.h>

#include <string>

namespace testsupport {

inline std::string OwnClientName(const std::string& stem, const std::string& extension = ".bin") {
  return stem + "-" + std::to_string(getpid()) + extension;
}

}  // namespace testsupport
