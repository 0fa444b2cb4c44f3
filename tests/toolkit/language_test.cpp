/*
 * Loads a crafted language file into LanguageTable and checks each key's UTF-16 text, then that a
 * failed load drops the table.
 */
#include "toolkit/language.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace {

using toolkit::LanguageTable;

TEST(LanguageTableTest, ReadsKeysFromTheSkinsIniFile) {
  testsupport::TempDir dir;
  const std::string path = dir.str() + "/" + toolkit::kLanguageFileName;
  // The file mixes a byte order mark, CRLF and LF endings, a comment, a repeated key, a line
  // without '=' and invalid UTF-8.
  std::ofstream(path, std::ios::binary)
      << "\xEF\xBB\xBF; tray menu\r\n"
         "[strings]\r\n"
         "en-us_TRAY_STR_2 = Exit\r\n"
         "zh-cn_TRAY_STR_2=\xE9\x80\x80\xE5\x87\xBA\r\n"
         "# comment=not a key\n"
         "formula = a=b\n"
         "dup=first\n"
         "dup=second\n"
         "no equals sign\n"
         "bad_utf8=\xC3\n"
         "empty=\n";
  ASSERT_TRUE(LanguageTable::LoadFromFile(path));
  // Spaces around '=' are trimmed, the value starts after the first '=', the last duplicate wins,
  // and skipped or broken lines read empty.
  struct Case {
    const char* key;
    std::u16string text;
  } cases[] = {
      {"en-us_TRAY_STR_2", u"Exit"}, {"zh-cn_TRAY_STR_2", u"\u9000\u51FA"}, {"formula", u"a=b"},
      {"dup", u"second"},            {"# comment", u""},                    {"no equals sign", u""},
      {"bad_utf8", u""},             {"empty", u""},                        {"missing", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageTable::GetText(c.key), c.text) << c.key;

  // A missing file leaves no stale table behind.
  EXPECT_FALSE(LanguageTable::LoadFromFile(dir.str() + "/none.ini"));
  EXPECT_EQ(LanguageTable::GetText("en-us_TRAY_STR_2"), u"");
}

}  // namespace
