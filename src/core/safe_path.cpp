#include "core/safe_path.h"

#include <vector>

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

}  // namespace

std::optional<CString> SafeJoinPath(const CString& base, const CString& relative) {
  return Join(base, relative);
}

std::optional<std::string> SafeJoinPath(const std::string& base, const std::string& relative) {
  return Join(base, relative);
}

bool IsSafeRelativePath(const CString& relative) { return Components(relative).has_value(); }
