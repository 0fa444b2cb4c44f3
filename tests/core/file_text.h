// Whole-file reads and writes for the core tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace coretest {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace coretest
