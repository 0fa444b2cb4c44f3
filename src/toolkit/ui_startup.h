// Start-up and shutdown of the toolkit's resources: after UiStartup the language table comes from the skin
// package (resource root / language folder / "gdstrings.ini"); only when no package is open does it come
// from the same path in the skin folder beside the executable.
#pragma once

#include <string>

namespace toolkit {

struct UiResources {
  std::string resource_root;    // "resources_ostralin"
  std::string theme_folder;     // "\themes\default" (kept for layouts; nothing reads it yet)
  std::string language_folder;  // "lang"
  std::string skin_folder;      // the folder that holds resource_root when no package is open (with '/')
};

// The path of the language file below the package or skin folder.
std::string LanguageFilePath(const UiResources& resources);

// Loads the language table; false (table empty, reason logged) when neither place gives the file.
bool UiStartup(const UiResources& resources);
// Closes the skin package and empties the language table.
void UiShutdown();

}  // namespace toolkit
