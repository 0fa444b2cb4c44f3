#include "core/safe_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log.h"

namespace {

template <typename Str>
bool IsSeparator(typename Str::value_type c) {
  return c == '/' || c == '\\';
}

bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The components of a relative path, or nothing when the path is refused.
template <typename Str>
std::optional<std::vector<Str>> Components(const Str& relative) {
  if (relative.empty() || IsSeparator<Str>(relative.front())) return std::nullopt;
  if (relative.find(typename Str::value_type(0)) != Str::npos) return std::nullopt;
  if (relative.size() >= 2 && IsAsciiLetter(static_cast<char32_t>(relative[0])) && relative[1] == ':') {
    return std::nullopt;
  }
  std::vector<Str> parts;
  std::size_t begin = 0;
  while (begin <= relative.size()) {
    std::size_t end = begin;
    while (end < relative.size() && !IsSeparator<Str>(relative[end])) ++end;
    Str part = relative.substr(begin, end - begin);
    if (!part.empty()) {
      if (part.size() <= 2 && part.find_first_not_of(typename Str::value_type('.')) == Str::npos) {
        return std::nullopt;  // "." or ".."
      }
      parts.push_back(std::move(part));
    }
    begin = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

template <typename Str>
std::optional<Str> Join(const Str& base, const Str& relative) {
  auto parts = Components(relative);
  if (!parts || base.empty()) return std::nullopt;
  Str out = base;
  if (!out.empty() && !IsSeparator<Str>(out.back())) out.push_back('/');
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if (i > 0) out.push_back('/');
    out += (*parts)[i];
  }
  return out;
}

namespace fs = std::filesystem;

std::string WithoutTrailingSeparators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Where a path leads with every link resolved, as far as it exists.
std::string Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path.lexically_normal();
  return WithoutTrailingSeparators(resolved.string());
}

bool IsSameOrBelow(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  const std::string prefix = outer == "/" ? outer : outer + "/";
  return inner.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<CString> SafeJoinPath(const CString& base, const CString& relative) {
  return Join(base, relative);
}

std::optional<std::string> SafeJoinPath(const std::string& base, const std::string& relative) {
  return Join(base, relative);
}

bool IsSafeRelativePath(const CString& relative) { return Components(relative).has_value(); }

std::optional<std::string> LinkLeadingOut(const std::string& folder, const std::string& path) {
  if (folder.empty()) return path;
  const fs::path base(WithoutTrailingSeparators(fs::path(folder).lexically_normal().string()));
  const fs::path relative =
      fs::path(WithoutTrailingSeparators(fs::path(path).lexically_normal().string())).lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return path;
  const std::string realBase = Resolved(base);
  fs::path walked = base;
  for (const fs::path& part : relative) {
    if (part == "." || part.empty()) continue;
    walked /= part;
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0) break;  // nothing there yet, nor below it
    if (!S_ISLNK(st.st_mode)) continue;
    std::error_code ec;
    fs::path target = fs::read_symlink(walked, ec);
    if (ec) return walked.string();
    if (target.is_relative()) target = walked.parent_path() / target;
    if (!IsSameOrBelow(Resolved(target), realBase)) return walked.string();
  }
  return std::nullopt;
}

bool StaysInFolder(const CString& folder, const CString& path) {
  const std::optional<std::string> link = LinkLeadingOut(Utf16ToUtf8(folder), Utf16ToUtf8(path));
  if (!link) return true;
  LOG(WARNING) << "link leads out of the game folder: " << *link << " (nothing is written, renamed or deleted through it)";
  return false;
}
