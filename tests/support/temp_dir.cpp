/*
 * Makes a uniquely named temporary folder with mkdtemp and removes it on destruction; IsolatedHome
 * points four environment variables into such a folder and restores, or unsets, each one when it
 * ends.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quor-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

static const char* const kVars[4] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};

IsolatedHome::IsolatedHome() {
  const char* subdirs[4] = {"home", "home/.local/share", "home/.config", "run"};
  for (int i = 0; i < 4; ++i) {
    if (const char* v = getenv(kVars[i])) {
      had_[i] = true;
      saved_[i] = v;
    }
    auto p = dir_.path() / subdirs[i];
    std::filesystem::create_directories(p);
    setenv(kVars[i], p.c_str(), 1);
  }
}

IsolatedHome::~IsolatedHome() {
  for (int i = 0; i < 4; ++i) {
    if (had_[i]) setenv(kVars[i], saved_[i].c_str(), 1);
    else unsetenv(kVars[i]);
  }
}

}  // namespace testsupport
