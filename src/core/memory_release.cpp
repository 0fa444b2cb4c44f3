#include "core/memory_release.h"

#include <malloc.h>

void ReturnFreedMemory() { malloc_trim(0); }
