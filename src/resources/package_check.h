// The check a pre-downloaded package must pass before any of it is installed: the file is there, has the
// size its list gives, and is one whole gzip stream whose content has the MD5 of its manifest entry.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

namespace resources {

enum class PackageState {
  kWhole,       // passes the check
  kDamaged,     // missing, of another size, not a whole gzip stream, or other content: it never installs
  kUnreadable,  // could not be read for a reason that may pass (permissions, an I/O error)
};

struct PackageCheck {
  PackageState state = PackageState::kWhole;
  std::string reason;  // for the log, when not whole
};

// path: the package; size: the bytes its list gives; md5: hexadecimal digest of the unpacked content, any
// letter case (empty: not compared). Reads the whole package; any thread.
PackageCheck CheckPackage(const CString& path, int64_t size, const CString& md5);

}  // namespace resources
