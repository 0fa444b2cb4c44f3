#include "resources/package_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "base/md5.h"
#include "core/read_buffer.h"
#include "download/check_file.h"
#include "platform/atomic_file.h"

namespace resources {
namespace {

// The thread's read buffer holds the package's bytes in its first part and the content in the rest.
constexpr std::size_t kInputBytes = 64 * 1024;
static_assert(kInputBytes < kReadBufferBytes);

PackageCheck Damaged(std::string reason) { return {PackageState::kDamaged, std::move(reason)}; }
PackageCheck Unreadable(std::string reason) { return {PackageState::kUnreadable, std::move(reason)}; }
// Read before the reason is made: errno is what refused the write.
PackageCheck NotWritten(const char* what) {
  const int error = errno;
  return {PackageState::kNotWritten, std::string(what) + ": " + std::strerror(error), error};
}
std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Closes now; false (errno set) when the system reports an error, such as a write that failed late.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

// Up to size bytes; fewer only at the end of the file. -1 on a read error.
ssize_t ReadUpTo(int fd, unsigned char* into, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::read(fd, into + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(have);
}

// One inflate state per thread, reset for each package rather than made and freed 100,000 times.
class ThreadInflater {
 public:
  ~ThreadInflater() {
    if (m_ready) inflateEnd(&m_stream);
  }
  // A gzip-only stream at its start; null when zlib could not get its memory.
  z_stream* Fresh() {
    if (!m_ready) {
      m_stream = z_stream{};
      m_ready = inflateInit2(&m_stream, 16 + MAX_WBITS) == Z_OK;
      return m_ready ? &m_stream : nullptr;
    }
    return inflateReset(&m_stream) == Z_OK ? &m_stream : nullptr;
  }

 private:
  z_stream m_stream{};
  bool m_ready = false;
};

}  // namespace

PackageCheck CheckPackage(const CString& path, int64_t size, const CString& md5, const CString& unpackTo) {
  const std::string file = Utf16ToUtf8(path);
  // The list names the package itself, never a link; a FIFO of that name must not hold the run.
  Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return Damaged("missing");
    if (errno == ELOOP) return Damaged("not a regular file");
    return Unreadable(ErrorText("not readable"));
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return Unreadable(ErrorText("not readable"));
  if (!S_ISREG(info.st_mode)) return Damaged("not a regular file");
  if (static_cast<int64_t>(info.st_size) != size)
    return Damaged("size " + std::to_string(info.st_size) + " where the list gives " + std::to_string(size));

  // The thread's buffer, not one per package: made per call it was mapped, zero-filled and unmapped for
  // every one of 100,000 packages (read_buffer.h).
  const std::span<unsigned char> buffer = ThreadReadBuffer();
  unsigned char* const input = buffer.data();
  unsigned char* const output = buffer.data() + kInputBytes;
  const std::size_t outputBytes = buffer.size() - kInputBytes;
  ssize_t n = ReadUpTo(in.get(), input, kInputBytes);
  if (n < 0) return Unreadable(ErrorText("read error"));
  bool atEnd = static_cast<std::size_t>(n) < kInputBytes;
  // zlib's stream reader passes data without a gzip header through unchanged: such a file is no package.
  if (n < 2 || input[0] != 0x1f || input[1] != 0x8b) return Damaged("not a gzip stream");

  const std::string outFile = Utf16ToUtf8(unpackTo);
  Descriptor out(outFile.empty() ? -1 : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!outFile.empty() && !out) return NotWritten("not created");
  // Only what this call created goes.
  auto fail = [&](PackageCheck result) {
    if (out) {
      out.Close();
      ::unlink(outFile.c_str());
    }
    return result;
  };

  thread_local ThreadInflater inflater;
  z_stream* const stream = inflater.Fresh();
  if (!stream) return fail(Unreadable("no memory to unpack"));
  stream->next_in = input;
  stream->avail_in = static_cast<uInt>(n);
  // Reads on, keeping the bytes not yet unpacked at the buffer's start; false on a read error.
  auto refill = [&] {
    const std::size_t kept = stream->avail_in;
    std::memmove(input, stream->next_in, kept);
    n = ReadUpTo(in.get(), input + kept, kInputBytes - kept);
    if (n < 0) return false;
    atEnd = static_cast<std::size_t>(n) < kInputBytes - kept;
    stream->next_in = input;
    stream->avail_in = static_cast<uInt>(kept + static_cast<std::size_t>(n));
    return true;
  };
  MD5Context context;
  while (true) {
    if (stream->avail_in == 0 && !atEnd && !refill()) return fail(Unreadable(ErrorText("read error")));
    stream->next_out = output;
    stream->avail_out = static_cast<uInt>(outputBytes);
    const int result = inflate(stream, Z_NO_FLUSH);
    const std::size_t produced = outputBytes - stream->avail_out;
    if (produced > 0) {
      MD5Update(&context, output, static_cast<std::uint32_t>(produced));
      if (out && !platform::WriteAll(out.get(), output, produced)) return fail(NotWritten("write error"));
    }
    if (result == Z_STREAM_END) {
      // Members one after another are one content, as the stream reader takes them; anything else after a
      // member is ignored, as it ignores it.
      if (stream->avail_in < 2 && !atEnd && !refill()) return fail(Unreadable(ErrorText("read error")));
      if (stream->avail_in >= 2 && stream->next_in[0] == 0x1f && stream->next_in[1] == 0x8b) {
        if (inflateReset(stream) != Z_OK) return fail(Unreadable("no memory to unpack"));
        continue;
      }
      break;
    }
    if (result == Z_OK || (result == Z_BUF_ERROR && stream->avail_in == 0 && !atEnd)) continue;
    if (result == Z_MEM_ERROR) return fail(Unreadable("no memory to unpack"));
    // Z_BUF_ERROR with nothing left to read: the stream ended before its trailer.
    return fail(Damaged(std::string("not a whole gzip stream: ") +
                        (result == Z_BUF_ERROR ? "it ends early" : stream->msg ? stream->msg : "data error")));
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  const std::string content = HexDigits(digest, HexCase::kLower);
  if (!md5.empty() && !EqualsIgnoringAsciiCase(Utf8ToUtf16(content), md5))
    return fail(Damaged("content MD5 " + content + " where the manifest gives " + Utf16ToUtf8(md5)));
  if (out && !out.Close()) {
    PackageCheck check = NotWritten("write error");
    ::unlink(outFile.c_str());
    return check;
  }
  return {};
}

bool HoldsContent(const CString& path, int64_t size, const CString& md5) {
  if (md5.empty()) return false;
  // A link is never the game's file, whatever it points at.
  struct stat info {};
  if (::lstat(Utf16ToUtf8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (size >= 0 && static_cast<int64_t>(info.st_size) != size) return false;
  return EqualsIgnoringAsciiCase(CheckFileTool::GetFileMd5(path), md5);
}

}  // namespace resources
