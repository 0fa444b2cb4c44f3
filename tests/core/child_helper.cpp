// A small program the process tests start as a real child.
//   sleep                 waits (at most a minute, so a failed test leaves nothing behind)
//   hold <file>           opens the file, then waits like sleep
//   report <out> [args]   writes its working folder and then each argument, one per line, to <out>
//   exe-folders <out>     writes GetExeDirectory() and GetExeFolderPath(), one per line, to <out>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "base/text.h"
#include "core/folders.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "hold" && argc >= 3) {
    if (open(argv[2], O_RDONLY) < 0) return 3;
  }
  if (mode == "sleep" || mode == "hold") {
    sleep(60);
    return 0;
  }
  if (argc < 3) return 2;
  std::ofstream out(argv[2], std::ios::binary);
  if (mode == "report") {
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) return 4;
    out << cwd << "\n";
    for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
    return 0;
  }
  if (mode == "exe-folders") {
    out << Utf16ToUtf8(GetExeDirectory()) << "\n" << Utf16ToUtf8(GetExeFolderPath()) << "\n";
    return 0;
  }
  return 2;
}
