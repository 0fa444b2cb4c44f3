// The check a pre-downloaded package must pass before any of it is installed: the file is there, has the
// size its list gives, and is one whole gzip stream whose content has the MD5 of its manifest entry. The
// same single read can unpack the content into a file of its own, so that a package is read only once.
#pragma once

#include <cstdint>
#include <string>

#include "base/text.h"

namespace resources {

enum class PackageState {
  kWhole,       // passes the check (and its content was written, when asked)
  kDamaged,     // missing, of another size, not a whole gzip stream, or other content: it never installs
  kUnreadable,  // could not be read for a reason that may pass (permissions, an I/O error)
  kNotWritten,  // whole as far as read, but its content could not be written (a full disk, rights)
};

struct PackageCheck {
  PackageState state = PackageState::kWhole;
  std::string reason;  // for the log, when not whole
  int error = 0;       // kNotWritten: the system's error number, which tells a full disk
};

// path: the package; size: the bytes its list gives; md5: hexadecimal digest of the unpacked content, any
// letter case (empty: not compared). Reads the whole package once; any thread.
// unpackTo, when not empty: the content is written there as it is read (created or truncated, never
// through a link of that name); the file stays only when the result is kWhole, otherwise it is removed.
PackageCheck CheckPackage(const CString& path, int64_t size, const CString& md5, const CString& unpackTo = {});

// True when path is a regular file (not through a link of that name) of that size (negative: any) whose
// content has that MD5 (any letter case); false when it differs, is missing or cannot be read, or md5 is
// empty. A package whose target already holds its content need not be unpacked. Any thread.
bool HoldsContent(const CString& path, int64_t size, const CString& md5);

}  // namespace resources
