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

// Links below a folder that lead out of it. Every writer, renamer and deleter below the game folder asks
// here before it touches a path, so that a link a user (or anything else) put into the game folder cannot
// turn a write, rename or delete below it into one somewhere else.
//
// The result is the first link on the way from folder to path (the path itself included) that resolves to
// a place outside folder, as a path; nothing when none does. Components that do not exist yet end the walk:
// what a run creates there is created below folder. A path that does not lie below folder at all is
// returned itself. Links that stay inside folder are allowed. folder itself is taken as it resolves.
//
// Folders found free of such links are remembered until ForgetCheckedFolders, so the files of one folder
// cost one look each and not a walk from folder; every run calls it when it starts.
std::optional<std::string> LinkLeadingOut(const std::string& folder, const std::string& path);
void ForgetCheckedFolders();

// LinkLeadingOut for wide paths; when a link leads out it logs "link leads out of the game folder: " with
// the link and gives false.
bool StaysInFolder(const CString& folder, const CString& path);
