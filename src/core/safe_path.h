// The one way a relative path that comes from outside the launcher (CDN manifest keys, diff lists,
// pre-download lists, cache-version files, URL folder names) becomes a local path under its base folder.
//
// The relative path may use "\" or "/" between its components. It is refused when it is empty, absolute
// (starts with a separator, which also covers UNC and device prefixes), starts with a drive letter, has a
// "." or ".." component or contains a NUL character; a refused path yields no result, so nothing can be
// created, truncated or deleted outside the base folder through it. Runs of separators count as one.
// The joined path is base, a "/" when base does not already end with a separator, and the components
// joined by "/". The base itself is trusted and kept as given; an empty base
// yields no result, so a folder that was never set cannot turn the path into one relative to the
// working directory.
#pragma once

#include <optional>
#include <string>

#include "base/text.h"

std::optional<CString> SafeJoinPath(const CString& base, const CString& relative);
std::optional<std::string> SafeJoinPath(const std::string& base, const std::string& relative);

// Whether SafeJoinPath would accept the relative path.
bool IsSafeRelativePath(const CString& relative);
