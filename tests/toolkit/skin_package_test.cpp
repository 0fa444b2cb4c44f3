// The skin package from memory: the archive the build zips from resources/skin, a damaged copy of it, and
// the skin-folder fallback when no package is open.
#include "toolkit/skin_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"
#include "toolkit/language.h"
#include "toolkit/ui_startup.h"

namespace {

using toolkit::LanguageTable;
using toolkit::SkinPackage;

const toolkit::UiResources kResources{"resources_ostralin", "\\themes\\default", "lang", ""};

std::string BuiltPackage() {
  std::ifstream in(QUOR_BINARY_DIR "/skin/skin.zip", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SkinPackageTest : public ::testing::Test {
 protected:
  void TearDown() override { toolkit::UiShutdown(); }
};

TEST_F(SkinPackageTest, LanguageTextsComeFromThePackageInMemory) {
  const std::string package = BuiltPackage();
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(SkinPackage::OpenFromMemory(package.data(), package.size(), ""));
  std::string picture;
  EXPECT_TRUE(SkinPackage::ReadFile("resources_ostralin/icons/tray.png", &picture));
  EXPECT_EQ(picture.substr(1, 3), "PNG");
  EXPECT_FALSE(SkinPackage::ReadFile("resources_ostralin/missing.txt", &picture));

  // A skin folder with other texts exists too: the open package wins.
  testsupport::TempDir folder;
  std::filesystem::create_directories(folder.path() / "resources_ostralin/lang");
  std::ofstream(folder.path() / "resources_ostralin/lang/gdstrings.ini") << "en-us_TRAY_STR_2=From folder\n";
  toolkit::UiResources resources = kResources;
  resources.skin_folder = folder.str() + "/";
  ASSERT_TRUE(toolkit::UiStartup(resources));
  EXPECT_EQ(LanguageTable::GetText("en-us_TRAY_STR_2"), u"Exit");
  EXPECT_EQ(LanguageTable::GetText("zh-cn_TRAY_STR_2"), u"退出");

  // Without a package the folder gives the texts.
  toolkit::UiShutdown();
  EXPECT_EQ(LanguageTable::GetText("en-us_TRAY_STR_2"), u"");
  ASSERT_TRUE(toolkit::UiStartup(resources));
  EXPECT_EQ(LanguageTable::GetText("en-us_TRAY_STR_2"), u"From folder");
}

TEST_F(SkinPackageTest, DamagedOrMissingPackagesLeaveNoPackageOpen) {
  const std::string package = BuiltPackage();
  ASSERT_GT(package.size(), 64u);
  std::string truncated = package.substr(0, package.size() / 2);
  std::string zeroed = package;
  std::fill(zeroed.end() - 22, zeroed.end(), '\0');  // the end-of-directory record
  struct Case {
    const char* name;
    const void* bytes;
    size_t size;
  } cases[] = {
      {"no bytes", nullptr, 0},
      {"empty", package.data(), 0},
      {"text", "not a zip archive", 17},
      {"cut in half", truncated.data(), truncated.size()},
      {"directory record zeroed", zeroed.data(), zeroed.size()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SkinPackage::OpenFromMemory(package.data(), package.size(), "")) << c.name;
    EXPECT_FALSE(SkinPackage::OpenFromMemory(c.bytes, c.size, "")) << c.name;
    EXPECT_FALSE(SkinPackage::IsOpen()) << c.name;
    std::string text;
    EXPECT_FALSE(SkinPackage::ReadFile("resources_ostralin/lang/gdstrings.ini", &text)) << c.name;
  }
  // No package and no skin folder: an empty table, every text empty.
  toolkit::UiResources resources = kResources;
  resources.skin_folder = "/nonexistent/";
  EXPECT_FALSE(toolkit::UiStartup(resources));
  EXPECT_EQ(LanguageTable::GetText("en-us_TRAY_STR_2"), u"");
}

}  // namespace
