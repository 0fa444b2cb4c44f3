// package_check_bench [COUNT] [PASSES]
// The check of pre-downloaded packages ("Checking the downloaded update") over COUNT (default 20000) small
// gzip packages of 200-2048 random bytes, as bench/many_files.sh lays out a game's files, written to a
// temporary folder that is removed afterwards. The allocator is set up as the launcher sets it
// (KeepFreedMemoryReturnable), the packages are in the page cache, and each of PASSES (default 3) passes
// checks every package once on one thread, as the package install does.
// Prints one line per pass, then "packages checked per second: N" (the best pass); exit code 0 only when
// every package passed its check.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/md5.h"
#include "base/text.h"
#include "core/memory_release.h"
#include "resources/package_check.h"

namespace {

struct Package {
  CString path;
  int64_t size = 0;
  CString md5;
};

}  // namespace

int main(int argc, char** argv) {
  KeepFreedMemoryReturnable();
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
  if (count <= 0 || passes <= 0) {
    std::cerr << "usage: package_check_bench [COUNT] [PASSES]\n";
    return 2;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "quor-package-check-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 2;
  }

  std::mt19937 rng(11);
  std::vector<Package> packages;
  packages.reserve(static_cast<std::size_t>(count));
  std::vector<unsigned char> content;
  for (int i = 0; i < count; ++i) {
    content.resize(std::uniform_int_distribution<std::size_t>(200, 2048)(rng));
    for (unsigned char& byte : content) byte = static_cast<unsigned char>(rng());
    const std::string path = folder + "/asset" + std::to_string(i) + ".bin.t";
    gzFile out = gzopen(path.c_str(), "wb");
    const int length = static_cast<int>(content.size());
    if (!out || gzwrite(out, content.data(), static_cast<unsigned>(length)) != length || gzclose(out) != Z_OK) {
      std::cerr << "cannot write " << path << "\n";
      std::filesystem::remove_all(folder);
      return 2;
    }
    MD5Context context;
    MD5Update(&context, content.data(), static_cast<std::uint32_t>(content.size()));
    unsigned char digest[16];
    MD5Final(digest, &context);
    packages.push_back({Utf8ToUtf16(path), static_cast<int64_t>(std::filesystem::file_size(path)),
                        Utf8ToUtf16(HexDigits(digest, HexCase::kLower))});
  }

  double best = 0;
  int failed = 0;
  for (int pass = 1; pass <= passes; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (const Package& package : packages) {
      if (resources::CheckPackage(package.path, package.size, package.md5).state != resources::PackageState::kWhole)
        ++failed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = count / seconds;
    best = std::max(best, rate);
    std::cout << "pass " << pass << ": " << count << " packages in " << seconds << " s (" << static_cast<long>(rate)
              << " a second)" << std::endl;
  }
  std::filesystem::remove_all(folder);
  if (failed) {
    std::cerr << failed << " package checks failed\n";
    return 1;
  }
  std::cout << "packages checked per second: " << static_cast<long>(best) << std::endl;
  return 0;
}
