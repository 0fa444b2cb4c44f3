// check_bench MANIFEST ROOT
// Checks ROOT/game against MANIFEST (lines "md5  relative/path", as md5sum prints them) with the local
// file check, MD5 kind, the way a repair does: the settings' "game_path" names ROOT, a main thread takes
// the completion. Prints "files=N seconds=S corrupt=C"; exit code 0 only when no file was found corrupt.
// Run it with HOME/XDG_DATA_HOME pointing at a scratch folder: it writes the settings file there.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include "core/cache_file.h"
#include "core/folders.h"
#include "download/check_file.h"
#include "toolkit/framework_thread.h"

namespace {


struct Listener : CheckFileMgr::IObserver {
  void CheckFileProgress(uint64_t, uint64_t, double, double) override {}
  void CulateFileComplete(ResourceConfigMap corrupt) override { done.set_value(corrupt.size()); }
  std::promise<std::size_t> done;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: check_bench MANIFEST ROOT\n";
    return 2;
  }
  ResourceConfigMap files;
  std::ifstream manifest(argv[1]);
  std::string line;
  const std::filesystem::path game = std::filesystem::path(argv[2]) / "game";
  while (std::getline(manifest, line)) {
    const std::size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    const std::string path = line.substr(gap + 2);
    const std::string key = std::filesystem::relative(path, game).string();
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    files[Utf8ToUtf16(key)] = ResoureConfigInfo(Utf8ToUtf16(key), Utf8ToUtf16(line.substr(0, gap)), u"", 0, size, size);
  }
  std::filesystem::create_directories(Utf16ToUtf8(GetAppDataFolder()));
  if (!CacheFile::WriteJsonValue(u"game_path", Utf8ToUtf16(argv[2]))) {
    std::cerr << "cannot write the settings file\n";
    return 2;
  }

  toolkit::MainLoopThread main;
  main.Start();
  main.WaitUntilRegistered();
  CheckFileMgr manager;
  Listener listener;
  manager.SetListener(&listener);
  auto done = listener.done.get_future();

  const auto start = std::chrono::steady_clock::now();
  manager.Start(files, CheckFileMgr::CHECK_MD5);
  const std::size_t corrupt = done.get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "files=" << files.size() << " seconds=" << seconds << " corrupt=" << corrupt << std::endl;
  return corrupt == 0 ? 0 : 1;
}
