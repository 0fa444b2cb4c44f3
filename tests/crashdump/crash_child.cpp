// Installs the crash handler, then crashes as argv[1] says: segv, abort, fpe, bus, ill, overflow, thread.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/crash_dump.h"

namespace {

// Not null itself (the undefined-behaviour checker would stop the program first), but in the unmapped
// first page all the same.
volatile int* volatile g_bad_address = reinterpret_cast<int*>(16);

void WriteThroughNull() { *g_bad_address = 1; }

// Deep enough to run out of stack; the volatile array keeps the frames from being merged.
int Recurse(int depth) {
  if (depth == INT_MAX) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !InstallCrashHandler()) return 2;
  const char* how = argv[1];
  if (!strcmp(how, "segv")) WriteThroughNull();
  if (!strcmp(how, "abort")) abort();
  if (!strcmp(how, "fpe")) raise(SIGFPE);
  if (!strcmp(how, "bus")) raise(SIGBUS);
  if (!strcmp(how, "ill")) __builtin_trap();
  if (!strcmp(how, "overflow")) return Recurse(0);
  if (!strcmp(how, "thread")) std::thread(WriteThroughNull).join();
  return 3;
}
