// package_install_bench [COUNT]
// The install of a pre-downloaded version ("Install update") over COUNT (default 20000) installed files of
// 200-2048 random bytes in 200 folders: each file has its gzip package of the next version beside it, listed
// as a pre-download lists them, with the next version's manifest. The game root is a temporary folder, removed
// afterwards; the allocator is set up as the launcher sets it before the install. Prints the time of each
// phase of the run (preparing, checking, unpacking, removing), then "package install: N s"; exit code 0 only
// when the install succeeded and every file is the next version's.
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/md5.h"
#include "base/text.h"
#include "core/memory_release.h"
#include "resources/game_install.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

// Records when each phase began and the run's result.
class Timer : public GameInstall::IObserver {
 public:
  void InstallComplete(bool success, CString message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    success_ = success;
    message_ = Utf16ToUtf8(message);
    end_ = Clock::now();
    changed_.notify_all();
  }
  void OnInstallProgress(int64_t, int64_t, int64_t, int32_t) override {}
  void OnInstallPhase(int phase, uint64_t, uint64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase != last_) phases_.push_back({phase, Clock::now()});
    last_ = phase;
  }
  bool Wait(std::chrono::minutes limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return done_; });
  }
  void Print(Clock::time_point start) {
    static const char* names[] = {"idle", "checking", "unpacking", "removing", "preparing"};
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < phases_.size(); ++i) {
      const int phase = phases_[i].first;
      if (phase <= 0 || phase > 4) continue;
      const Clock::time_point until = i + 1 < phases_.size() ? phases_[i + 1].second : end_;
      std::cout << names[phase] << ": " << std::chrono::duration<double>(until - phases_[i].second).count() << " s\n";
    }
    std::cout << "result: " << (success_ ? "success" : message_) << "\n";
    std::cout << "package install: " << std::chrono::duration<double>(end_ - start).count() << " s" << std::endl;
  }
  bool succeeded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return success_;
  }

 private:
  std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  std::vector<std::pair<int, Clock::time_point>> phases_;
  int last_ = -1;
  bool done_ = false, success_ = false;
  std::string message_;
  Clock::time_point end_;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (count <= 0) {
    std::cerr << "usage: package_install_bench [COUNT]\n";
    return 2;
  }
  std::string folder = (fs::temp_directory_path() / "quor-package-install-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path root = fs::path(folder) / "Ostralin";
  const fs::path game = root / "game";
  std::mt19937 rng(17);
  std::string list, installed, next;
  std::vector<std::pair<fs::path, std::string>> expected;
  expected.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i % 200) + "\\asset" + std::to_string(i) + ".bin";
    const fs::path file = game / ("f" + std::to_string(i % 200)) / ("asset" + std::to_string(i) + ".bin");
    if (i < 200) fs::create_directories(file.parent_path());
    std::string oldBytes(std::uniform_int_distribution<std::size_t>(200, 2048)(rng), '\0');
    for (char& c : oldBytes) c = static_cast<char>(rng());
    std::string newBytes = oldBytes;
    newBytes[0] = static_cast<char>(newBytes[0] ^ 0x5a);
    const fs::path package = file.string() + ".t";
    gzFile out = gzopen(package.c_str(), "wb");
    const int length = static_cast<int>(newBytes.size());
    if (!WriteText(file, oldBytes) || !out || gzwrite(out, newBytes.data(), static_cast<unsigned>(length)) != length ||
        gzclose(out) != Z_OK) {
      std::cerr << "cannot write " << file << "\n";
      fs::remove_all(folder);
      return 2;
    }
    list += name + ".t=" + name + "=" + std::to_string(fs::file_size(package)) + "\r\n";
    installed += name + "=" + Md5HexDigits(oldBytes.data(), oldBytes.size(), HexCase::kUpper) + "=" + std::to_string(oldBytes.size()) + "\r\n";
    next += name + "=" + Md5HexDigits(newBytes.data(), newBytes.size(), HexCase::kUpper) + "=" + std::to_string(newBytes.size()) + "\r\n";
    expected.emplace_back(file, std::move(newBytes));
  }
  if (!WriteText(root / "prodownloadinfo.txt", list) || !WriteText(root / "preversion.txt", next) ||
      !WriteText(root / "version.txt", installed)) {
    std::cerr << "cannot write the lists\n";
    fs::remove_all(folder);
    return 2;
  }
  ::sync();
  // Set up as the launcher is only now: under the fixed thresholds the fixture's gzip writers map, clear and
  // unmap their buffers for every file, which made the fixture take minutes. No thread has been made yet.
  KeepFreedMemoryReturnable();

  Timer timer;
  int status = 0;
  {
    GameInstall install;
    install.SetObserver(&timer);
    const Clock::time_point start = Clock::now();
    install.StartInstall(Utf8ToUtf16(root.string()));
    if (!timer.Wait(std::chrono::minutes(30))) {
      std::cerr << "the install did not end within 30 minutes\n";
      std::_Exit(1);
    }
    timer.Print(start);
    if (!timer.succeeded()) status = 1;
  }
  int wrong = 0;
  for (const auto& [file, bytes] : expected) {
    std::ifstream in(file, std::ios::binary);
    const std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (have != bytes) ++wrong;
  }
  if (wrong) {
    std::cerr << wrong << " files are not the next version's\n";
    status = 1;
  }
  fs::remove_all(folder);
  return status;
}
