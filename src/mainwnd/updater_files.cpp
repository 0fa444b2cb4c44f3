/*
 * Puts the new updater in place by renaming it over the old one, but only after checking that both
 * paths exist and neither is a folder.
 */
#include "mainwnd/updater_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/text.h"

namespace mainwnd {

namespace {

bool IsFileNotFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

UpdaterReplacement ReplaceUpdater(const std::u16string& target, const std::u16string& source, int* error) {
  const std::string to = Utf16ToUtf8(target), from = Utf16ToUtf8(source);
  if (!IsFileNotFolder(to) || !IsFileNotFolder(from)) return UpdaterReplacement::kNothingToDo;
  // Rename replaces the target in one step. On failure, errno is copied out right away and both
  // files stay.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    if (error) *error = errno;
    return UpdaterReplacement::kRenameFailed;
  }
  return UpdaterReplacement::kReplaced;
}

}  // namespace mainwnd
