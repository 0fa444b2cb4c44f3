#include "core/safe_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_set>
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

// Folders below a base folder that were walked and found to hold no link leading out, so that the files
// of one folder are not each walked again from the base. Forgotten at the start of every run, so a link
// put in place between runs is always found; bounded, as a run may touch any number of folders.
class CheckedFolders {
 public:
  static CheckedFolders& Instance() {
    static CheckedFolders* checked = new CheckedFolders();  // reached by worker threads until exit
    return *checked;
  }
  bool Contains(const std::string& base, const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    return folders_.count(Key(base, folder)) != 0;
  }
  void Add(const std::string& base, const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (folders_.size() >= kMaxFolders) folders_.clear();
    folders_.insert(Key(base, folder));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.clear();
  }

 private:
  static constexpr std::size_t kMaxFolders = 1 << 16;
  static std::string Key(const std::string& base, const std::string& folder) { return base + '\0' + folder; }

  std::mutex mutex_;  // guards folders_
  std::unordered_set<std::string> folders_;
};

}  // namespace

std::optional<CString> SafeJoinPath(const CString& base, const CString& relative) {
  return Join(base, relative);
}

std::optional<std::string> SafeJoinPath(const std::string& base, const std::string& relative) {
  return Join(base, relative);
}

bool IsSafeRelativePath(const CString& relative) { return Components(relative).has_value(); }

namespace {

// A path with no empty, "." or ".." component before its end: its lexically normal form is itself (less a
// trailing separator).
bool IsPlainPath(const std::string& path) {
  std::size_t begin = !path.empty() && path[0] == '/' ? 1 : 0;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + begin, end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = end + 1;
  }
  return true;
}

// The answer without a walk when the path's folder was checked in this run and the path itself is no
// link: one lstat. Nothing when the walk must decide.
bool KnownToStayInside(const std::string& folder, const std::string& path) {
  if (!IsPlainPath(folder) || !IsPlainPath(path)) return false;
  const std::string base = WithoutTrailingSeparators(folder);
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') {
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  if (slash <= base.size() || slash + 1 == path.size()) return false;
  if (!CheckedFolders::Instance().Contains(base, path.substr(base.size() + 1, slash - base.size() - 1))) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
}

}  // namespace

std::optional<std::string> LinkLeadingOut(const std::string& folder, const std::string& path) {
  if (folder.empty()) return path;
  if (KnownToStayInside(folder, path)) return std::nullopt;
  const fs::path base(WithoutTrailingSeparators(fs::path(folder).lexically_normal().string()));
  const fs::path relative =
      fs::path(WithoutTrailingSeparators(fs::path(path).lexically_normal().string())).lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return path;
  fs::path walked = base;
  std::optional<std::string> realBase;  // resolved only when a link is met: most trees have none
  std::vector<std::string> clean;       // folders on the way that lead nowhere outside
  const auto count = std::distance(relative.begin(), relative.end());
  std::ptrdiff_t index = 0;
  for (const fs::path& part : relative) {
    ++index;
    if (part == "." || part.empty()) continue;
    walked /= part;
    struct stat st {};
    if (::lstat(walked.c_str(), &st) != 0) break;  // nothing there yet, nor below it
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path target = fs::read_symlink(walked, ec);
      if (ec) return walked.string();
      if (target.is_relative()) target = walked.parent_path() / target;
      if (!realBase) realBase = Resolved(base);
      if (!IsSameOrBelow(Resolved(target), *realBase)) return walked.string();
    }
    if (index < count) clean.push_back(walked.lexically_relative(base).string());
  }
  for (const std::string& folderDone : clean) CheckedFolders::Instance().Add(base.string(), folderDone);
  return std::nullopt;
}

void ForgetCheckedFolders() { CheckedFolders::Instance().Clear(); }

bool StaysInFolder(const CString& folder, const CString& path) {
  const std::optional<std::string> link = LinkLeadingOut(Utf16ToUtf8(folder), Utf16ToUtf8(path));
  if (!link) return true;
  LOG(WARNING) << "link leads out of the game folder: " << *link << " (nothing is written, renamed or deleted through it)";
  return false;
}
