// A fresh folder under the system temporary folder, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR into a TempDir for the test's life, so
// settings, registry store and data folder of one test never meet those of another or of the user.
class IsolatedHome {
 public:
  IsolatedHome();
  ~IsolatedHome();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string saved_[4];
  bool had_[4] = {};
};

}  // namespace testsupport
