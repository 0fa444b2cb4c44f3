// Whole-file reads and writes for the core tests.
#pragma once

#include "test_files.h"

namespace coretest {

using testsupport::ReadFile;
using testsupport::WriteFile;

}  // namespace coretest
