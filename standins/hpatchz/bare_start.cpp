// The process start and the few C library functions that the patch tool and the zstd decoder call, on
// plain system calls, for the statically linked patch tool. An update starts the tool once per changed
// file; the C library's own start (tunables, CPU and cache probing, thread and relocation set-up) touches
// some twenty pages before main, and under a virtual machine's paging each first touch of a page costs
// more than patching a small file.
//
// Memory comes from the kernel in one mapping per allocation of its own size, or from a bump area for
// the small ones; nothing small is reused, as the process lives for one file. Built without the stack
// protector: this file sets up the canary the zstd decoder's code checks.
#include <asm/prctl.h>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long Syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  long result;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return result;
}

int errnoValue = 0;

// A system call's result as the C library gives it: -1 with errno set on a failure.
long Checked(long result) {
  if (result < 0 && result > -4096) {
    errnoValue = static_cast<int>(-result);
    return -1;
  }
  return result;
}

// The thread's control block: %fs points at it, the first word points at itself and the stack
// protector's canary lies at offset 0x28, where the compiler's checks read it.
struct alignas(64) ThreadBlock {
  ThreadBlock* self;
  uintptr_t unused[4];
  uintptr_t canary;
};
ThreadBlock threadBlock;

// Small allocations: a bump area in the zero-filled data segment, touched only as far as it is used.
// The decoder's context (some 160 KiB) fits, so a small patch maps nothing.
constexpr std::size_t kSmallLimit = 512 * 1024;
alignas(64) unsigned char smallArea[1024 * 1024];
std::size_t smallUsed = 0;

// Every allocation starts with its size, so that free knows a mapping's length and realloc the bytes.
struct alignas(16) AllocationHeader {
  std::size_t size;
  bool mapped;
};

}  // namespace

extern "C" {

int* __errno_location() { return &errnoValue; }

// Called by _start with the initial stack: argc, the arguments, the environment, the auxiliary vector.
void BareEnter(long* stack) {
  threadBlock.self = &threadBlock;
  const long argc = stack[0];
  char** environment = reinterpret_cast<char**>(stack + 1 + argc + 1);
  while (*environment != nullptr) ++environment;
  for (auto* aux = reinterpret_cast<unsigned long*>(environment + 1); aux[0] != 0; aux += 2) {
    if (aux[0] == 25 /* AT_RANDOM: 16 random bytes from the kernel */) {
      std::memcpy(&threadBlock.canary, reinterpret_cast<const void*>(aux[1]), sizeof(threadBlock.canary));
    }
  }
  Syscall(SYS_arch_prctl, ARCH_SET_FS, reinterpret_cast<long>(&threadBlock));
}

__asm__(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  xor %ebp, %ebp
  mov %rsp, %rbx
  and $-16, %rsp
  mov %rbx, %rdi
  call BareEnter
  mov (%rbx), %edi
  lea 8(%rbx), %rsi
  call main
  mov %eax, %edi
  mov $231, %eax
  syscall
  hlt
)");

[[noreturn]] void __stack_chk_fail() {
  Syscall(SYS_kill, Syscall(SYS_getpid), 6 /* SIGABRT */);
  Syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

int open(const char* path, int flags, ...) {
  int mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, int);
    va_end(args);
  }
  return static_cast<int>(Checked(Syscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), flags, mode)));
}

ssize_t read(int fd, void* data, size_t count) {
  return Checked(Syscall(SYS_read, fd, reinterpret_cast<long>(data), static_cast<long>(count)));
}

ssize_t write(int fd, const void* data, size_t count) {
  return Checked(Syscall(SYS_write, fd, reinterpret_cast<long>(data), static_cast<long>(count)));
}

off_t lseek(int fd, off_t offset, int whence) { return Checked(Syscall(SYS_lseek, fd, offset, whence)); }

int close(int fd) { return static_cast<int>(Checked(Syscall(SYS_close, fd))); }

int unlink(const char* path) {
  return static_cast<int>(Checked(Syscall(SYS_unlinkat, AT_FDCWD, reinterpret_cast<long>(path), 0)));
}

int fstat(int fd, struct stat* st) {
  return static_cast<int>(Checked(Syscall(SYS_fstat, fd, reinterpret_cast<long>(st))));
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  const long result = Syscall(SYS_mmap, reinterpret_cast<long>(address), static_cast<long>(length), protection,
                              flags, fd, offset);
  return Checked(result) == -1 ? MAP_FAILED : reinterpret_cast<void*>(result);
}

int munmap(void* address, size_t length) {
  return static_cast<int>(Checked(Syscall(SYS_munmap, reinterpret_cast<long>(address), static_cast<long>(length))));
}

int madvise(void* address, size_t length, int advice) {
  return static_cast<int>(
      Checked(Syscall(SYS_madvise, reinterpret_cast<long>(address), static_cast<long>(length), advice)));
}

void* malloc(size_t size) {
  const std::size_t total = (size + sizeof(AllocationHeader) + 15) & ~static_cast<std::size_t>(15);
  if (total < size) return nullptr;
  AllocationHeader* header;
  if (total <= kSmallLimit && smallUsed + total <= sizeof(smallArea)) {
    header = reinterpret_cast<AllocationHeader*>(smallArea + smallUsed);
    smallUsed += total;
    header->mapped = false;
  } else {
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    header = static_cast<AllocationHeader*>(p);
    header->mapped = true;
  }
  header->size = total;
  return header + 1;
}

void free(void* p) {
  if (p == nullptr) return;
  AllocationHeader* header = static_cast<AllocationHeader*>(p) - 1;
  if (header->mapped) munmap(header, header->size);
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  void* p = malloc(count * size);
  // Both sources hand out zero-filled memory: fresh mappings and a bump area that never reuses.
  return p;
}

// Plain byte loops: the compiler would otherwise turn these loops into calls to themselves.
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* to, const void* from, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  while (n-- > 0) *d++ = *s++;
  return to;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memmove(void* to, const void* from, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d < s) {
    while (n-- > 0) *d++ = *s++;
  } else {
    while (n-- > 0) d[n] = s[n];
  }
  return to;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* to, int value, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  while (n-- > 0) *d++ = static_cast<unsigned char>(value);
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; n > 0; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

char* strerror(int error) {
  switch (error) {
    case ENOENT: return const_cast<char*>("No such file or directory");
    case EACCES: return const_cast<char*>("Permission denied");
    case EEXIST: return const_cast<char*>("File exists");
    case EISDIR: return const_cast<char*>("Is a directory");
    case ENOSPC: return const_cast<char*>("No space left on device");
    case ENOMEM: return const_cast<char*>("Cannot allocate memory");
    case EMFILE: return const_cast<char*>("Too many open files");
    case ELOOP: return const_cast<char*>("Too many levels of symbolic links");
    case EROFS: return const_cast<char*>("Read-only file system");
    case EIO: return const_cast<char*>("Input/output error");
    default: return const_cast<char*>("Unknown error");
  }
}

}  // extern "C"
