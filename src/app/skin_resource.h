// The skin package linked into the executable (a zip archive of resources/skin, built with the launcher).
#pragma once

#include <cstddef>

namespace app {

// The package's bytes; size 0 when the executable carries none.
const void* EmbeddedSkinData();
size_t EmbeddedSkinSize();

}  // namespace app
