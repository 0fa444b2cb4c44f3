// The updater program beside the launcher's executable: "Updater", and "new_updater", a newer copy that
// an update may leave there. At window start the newer copy takes the old one's place by one rename, so
// there is never a moment without an updater.
#pragma once

#include <string>

namespace mainwnd {

inline constexpr char16_t kUpdaterFileName[] = u"Updater";
inline constexpr char16_t kNewUpdaterFileName[] = u"new_updater";
inline constexpr char16_t kUpdatePackageFileName[] = u"Ostralin.zip";

enum class UpdaterReplacement {
  kReplaced,      // source renamed over target
  kNothingToDo,   // target or source missing, or a folder
  kRenameFailed,  // both present; the rename failed (errno in *error), both stay
};

// Renames source over target when both exist and neither is a folder.
UpdaterReplacement ReplaceUpdater(const std::u16string& target, const std::u16string& source, int* error);

}  // namespace mainwnd
