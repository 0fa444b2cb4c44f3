/*
 * Applies the header's reserve by closing any new descriptor whose number leaves too few free
 * under the soft limit.
 */
#include "core/descriptor_reserve.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr unsigned long kReserve = 64;

}  // namespace

unsigned long ReservedDescriptors(unsigned long limit) { return std::min(kReserve, limit / 4); }

int WithinDescriptorReserve(int fd) {
  if (fd < 0) return fd;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return fd;
  const auto soft = static_cast<unsigned long>(limit.rlim_cur);
  // With a soft limit of 1024 the reserve is 64, so fd 959 passes and fd 960 is closed.
  if (static_cast<unsigned long>(fd) + ReservedDescriptors(soft) < soft) return fd;
  ::close(fd);
  errno = EMFILE;
  return -1;
}
