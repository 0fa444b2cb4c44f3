// Comparing folders as the file system sees them: the checks that keep a repair, a pre-download or an
// uninstall out of a folder that a download still writes into, and an uninstall out of the home folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The absolute path with links, "." and ".." resolved as far as it exists, without a trailing separator.
inline std::string NormalizedFolder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) resolved = path.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Whether inner is outer or lies below it; both normalized.
inline bool IsSameOrInside(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  const std::string prefix = outer == "/" ? outer : outer + "/";
  return inner.compare(0, prefix.size(), prefix) == 0;
}
