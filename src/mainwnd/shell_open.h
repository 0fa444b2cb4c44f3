// Handing an address or a folder to the desktop (xdg-open, started with an argument vector). Only web
// addresses and existing folders are handed over: the page must not be able to open, and so run, anything
// else through the desktop's file associations.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace mainwnd {

// An http or https address (scheme in any case) with a host part and no control characters or blanks.
bool IsWebAddress(const std::string& url);
// An absolute path naming an existing directory.
bool IsExistingFolder(const std::string& path);

// Starts "xdg-open" with the target as its only argument and does not wait for it; false when it could
// not be started.
bool OpenWithDesktop(const std::string& target);

// Starts "xdg-open" with the folder as its only argument and watches it for up to `verdict`. It opened
// nothing when it could not be started or ended within that time with a non-zero code (no program for
// the folder: "no method available"); one still running then is a file manager at work. Calls done once:
// at once when nothing started, else on a thread of its own.
void OpenFolderWithDesktop(const std::string& folder, std::chrono::milliseconds verdict,
                           const std::function<void(bool opened)>& done);

}  // namespace mainwnd
