#include "app/skin_resource.h"

// Defined by skin_blob.S, which includes the archive's bytes.
extern "C" const unsigned char quor_skin_package_begin[];
extern "C" const unsigned char quor_skin_package_end[];

namespace app {

const void* EmbeddedSkinData() { return quor_skin_package_begin; }

size_t EmbeddedSkinSize() { return static_cast<size_t>(quor_skin_package_end - quor_skin_package_begin); }

}  // namespace app
