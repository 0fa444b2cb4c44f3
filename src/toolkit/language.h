// The language-string table of the skin: an INI file of `key=value` lines (UTF-8, optional byte-order
// mark, "[section]" lines and lines starting with ';' or '#' ignored, blanks around key and value trimmed,
// the last of duplicate keys wins). Keys carry the language themselves ("en-us_TRAY_STR_2"), so one file
// serves every language. Any thread may read the table.
#pragma once

#include <string>

namespace toolkit {

// The language file's name inside the skin's language folder.
inline constexpr char kLanguageFileName[] = "gdstrings.ini";

class LanguageTable {
 public:
  // Replaces the table with the file's entries; false (table emptied, reason logged) when it cannot be read.
  static bool LoadFromFile(const std::string& path);
  // Replaces the table with the entries of INI text.
  static void LoadFromText(const std::string& text);
  static void Clear();
  // The text of key; empty when the key is missing (or its line is not valid UTF-8).
  static std::u16string GetText(const std::string& key);
};

}  // namespace toolkit
