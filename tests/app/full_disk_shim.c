// Preloaded into a launcher under test: a small file system under one folder. Once the bytes written into
// files below QUOR_FULL_DISK_UNDER pass QUOR_FULL_DISK_BYTES, further writes there fail with ENOSPC, as a full
// disk refuses them; everything else is written as usual. QUOR_FULL_DISK_CALLS names the calls that see the
// full disk: "write" (write(2), as the download's part files are written), "fwrite" (as files are unpacked),
// or both when unset.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef size_t (*FwriteFn)(const void*, size_t, size_t, FILE*);

static atomic_llong g_written;  // bytes written below the folder so far

static int SeesFullDisk(const char* call) {
  const char* calls = getenv("QUOR_FULL_DISK_CALLS");
  return !calls || !*calls || strcmp(calls, call) == 0;
}

static int BelowFolder(int fd) {
  const char* folder = getenv("QUOR_FULL_DISK_UNDER");
  if (!folder || !*folder || fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const size_t length = strlen(folder);
  return strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

// Whether size more bytes into fd fit; counts them when they do.
static int Fits(int fd, size_t size, const char* call) {
  if (size == 0 || !SeesFullDisk(call) || !BelowFolder(fd)) return 1;
  const char* budget = getenv("QUOR_FULL_DISK_BYTES");
  const long long limit = budget ? atoll(budget) : 0;
  const long long before = atomic_fetch_add(&g_written, (long long)size);
  if (before + (long long)size <= limit) return 1;
  atomic_fetch_sub(&g_written, (long long)size);
  return 0;
}

ssize_t write(int fd, const void* data, size_t size) {
  static WriteFn real;
  if (!real) real = (WriteFn)dlsym(RTLD_NEXT, "write");
  if (!Fits(fd, size, "write")) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, size);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  static FwriteFn real;
  if (!real) real = (FwriteFn)dlsym(RTLD_NEXT, "fwrite");
  if (!Fits(fileno(file), size * count, "fwrite")) {
    errno = ENOSPC;
    return 0;
  }
  return real(data, size, count, file);
}
