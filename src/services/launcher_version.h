// The running launcher's own file version.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace services {

// major, minor, build, revision of the executable; all 0 when unreadable.
std::array<uint32_t, 4> ReadLauncherVersion();
// The same as "major.minor.build.revision" ("0.0.0.0" when unreadable).
std::string LauncherVersionText();

}  // namespace services
