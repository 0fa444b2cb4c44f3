/*
 * Keeps one process-wide table from key to UTF-16 text behind a shared mutex. Loading parses the
 * whole text into a fresh map outside the lock, then swaps it in under an exclusive lock. Readers
 * take a shared lock, so they see either the whole old table or the whole new one.
 */
#include "toolkit/language.h"

#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>

#include "base/text.h"
#include "core/log.h"

namespace toolkit {

namespace {

std::shared_mutex g_mutex;
std::unordered_map<std::string, std::u16string> g_table;

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  // For " ab " the first kept index is 1 and the last is 2, giving length 2 and "ab".
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::unordered_map<std::string, std::u16string> Parse(const std::string& text) {
  std::unordered_map<std::string, std::u16string> table;
  std::istringstream lines(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line);
    // Lines arrive here trimmed, so "  ; note" is skipped as a comment; a line without '=' is
    // skipped below.
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = Trim(line.substr(0, equals));
    // An empty key, as in "=x", is skipped; a repeated key overwrites the earlier value.
    if (!key.empty()) table[key] = Utf8ToUtf16(Trim(line.substr(equals + 1)));
  }
  return table;
}

}  // namespace

bool LanguageTable::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LOG(WARNING) << "Language file cannot be read: " << path;
    Clear();
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  LoadFromText(text.str());
  return true;
}

void LanguageTable::LoadFromText(const std::string& text) {
  auto table = Parse(text);
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  g_table.swap(table);
}

void LanguageTable::Clear() {
  std::unique_lock<std::shared_mutex> lock(g_mutex);
  g_table.clear();
}

std::u16string LanguageTable::GetText(const std::string& key) {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  auto it = g_table.find(key);
  return it == g_table.end() ? std::u16string() : it->second;
}

}  // namespace toolkit
