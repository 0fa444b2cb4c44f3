/*
 * Loads the language table from the open skin package, or from disk only when no package is open.
 */
#include "toolkit/ui_startup.h"

#include "core/log.h"
#include "toolkit/language.h"
#include "toolkit/skin_package.h"

namespace toolkit {

std::string LanguageFilePath(const UiResources& resources) {
  // For example, "resources_ostralin" and "lang" give "resources_ostralin/lang/gdstrings.ini".
  return resources.resource_root + "/" + resources.language_folder + "/" + kLanguageFileName;
}

bool UiStartup(const UiResources& resources) {
  const std::string path = LanguageFilePath(resources);
  if (SkinPackage::IsOpen()) {
    std::string text;
    // When the package lacks the file, the table is emptied and the disk is not tried.
    if (!SkinPackage::ReadFile(path, &text)) {
      LOG(WARNING) << "Skin package has no language file " << path;
      LanguageTable::Clear();
      return false;
    }
    LanguageTable::LoadFromText(text);
    return true;
  }
  return LanguageTable::LoadFromFile(resources.skin_folder + path);
}

void UiShutdown() {
  SkinPackage::Close();
  LanguageTable::Clear();
}

}  // namespace toolkit
