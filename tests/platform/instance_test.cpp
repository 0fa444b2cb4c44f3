/*
 * Tests single-instance support. InstanceLock may be held by one process at a time.
 * InstanceListener and SendInstanceMessage form a Unix-socket channel through which a later start
 * hands a number to the running one. Other processes are made with fork and report their results
 * through exit codes, so the lock and the channel are tested as a second process sees them.
 * Received collects the listener's callbacks, which arrive asynchronously, behind a mutex, and
 * lets the test wait for a given count within testsupport::kWaitLimit.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/instance_channel.h"
#include "platform/instance_lock.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using Result = platform::InstanceLock::Result;

// The lock as another process sees it: a child tries to take it and reports the result as its exit code.
Result AcquireInChild(const std::string& path) {
  // The child takes the lock in its own process and exits with the Result value as its status, so
  // every Result value must fit in the 8 bits that WEXITSTATUS returns.
  pid_t child = fork();
  if (child == 0) {
    platform::InstanceLock lock;
    _exit(static_cast<int>(lock.Acquire(path)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<Result>(WEXITSTATUS(status));
}

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstReleases) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "OstralinZivazed").string();
  platform::InstanceLock first;
  ASSERT_EQ(first.Acquire(path), Result::kAcquired);
  // While the parent holds the lock, a second process is refused.
  EXPECT_EQ(AcquireInChild(path), Result::kAlreadyRunning);
  first.Release();
  EXPECT_EQ(AcquireInChild(path), Result::kAcquired);
}

TEST(InstanceLockTest, LockGoesWithAProcessThatDies) {
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "OstralinZivazed").string();
  pid_t child = fork();
  if (child == 0) {
    // The lock is static, so no destructor runs; abort ends the child without releasing it, so the
    // lock must go away with the process itself.
    static platform::InstanceLock lock;
    lock.Acquire(path);
    abort();  // no clean-up runs
  }
  int status = 0;
  waitpid(child, &status, 0);
  platform::InstanceLock again;
  EXPECT_EQ(again.Acquire(path), Result::kAcquired);
}

TEST(InstanceLockTest, UnusableLocationsFailWithTheirError) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.path() / "target");
  std::filesystem::create_symlink(dir.path() / "target" / "file", dir.path() / "link");
  struct Case {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"missing folder", (dir.path() / "no" / "OstralinZivazed").string(), ENOENT},
      {"symbolic link", (dir.path() / "link").string(), ELOOP},
      {"a folder", (dir.path() / "target").string(), EISDIR},
  };
  // Each unusable location gives kFailed, keeps its errno in error() and leaves the lock not held;
  // a symbolic link at the lock path is refused with ELOOP rather than followed.
  for (const Case& c : cases) {
    platform::InstanceLock lock;
    EXPECT_EQ(lock.Acquire(c.path), Result::kFailed) << c.name;
    EXPECT_EQ(lock.error(), c.error) << c.name;
    EXPECT_FALSE(lock.held()) << c.name;
  }
  // The link's target was never created, so Acquire did not create a file through the link.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target" / "file"));
}

TEST(InstanceLockTest, DefaultFolderPrefersTheRuntimeFolder) {
  testsupport::IsolatedHome home;
  // The test expects IsolatedHome to point XDG_RUNTIME_DIR at an existing folder; the folder
  // returned carries a trailing slash.
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::InstanceLock::DefaultFolder("/fallback/"), runtime + "/");
  setenv("XDG_RUNTIME_DIR", (runtime + "/missing").c_str(), 1);
  EXPECT_EQ(platform::InstanceLock::DefaultFolder("/fallback/"), "/fallback/");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::InstanceLock::DefaultFolder("/fallback/"), "/fallback/");
}

class Received {
 public:
  void Add(uint32_t message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  // The messages once count have arrived or the wait limit passed.
  std::vector<uint32_t> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate re-checks the count after every wakeup. On timeout a failure is recorded, but
    // the messages received so far are still returned for comparison.
    if (!changed_.wait_for(lock, testsupport::kWaitLimit, [&] { return messages_.size() >= count; }))
      ADD_FAILURE() << "only " << messages_.size() << " of " << count << " messages arrived";
    return messages_;
  }

 private:
  std::mutex mutex_;  // guards messages_
  std::condition_variable changed_;
  std::vector<uint32_t> messages_;
};

TEST(InstanceChannelTest, MessagesFromOtherProcessesArriveInOrder) {
  testsupport::TempDir dir;
  const std::string socket = platform::InstanceSocketPath((dir.path() / "OstralinZivazed").string());
  // A socket file left by a crashed run is replaced.
  { std::ofstream stale(socket); }
  Received received;
  platform::InstanceListener listener;
  ASSERT_TRUE(listener.Start(socket, [&](uint32_t message) { received.Add(message); }));
  // The socket must give no access at all to other users.
  EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  // Each message comes from its own forked child, which is waited for before the next starts, so
  // 3912 is sent before 7 and the order received can be checked.
  for (uint32_t message : {3912u, 7u}) {
    pid_t child = fork();
    if (child == 0) _exit(platform::SendInstanceMessage(socket, message) ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(received.WaitFor(2), (std::vector<uint32_t>{3912u, 7u}));
  // Stop removes the socket file, after which a send finds no listener and fails.
  listener.Stop();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(platform::SendInstanceMessage(socket, 3912u));
}

TEST(InstanceChannelTest, APeerThatSendsNothingDoesNotBlockTheNext) {
  testsupport::TempDir dir;
  const std::string socket = (dir.path() / "s.sock").string();
  Received received;
  platform::InstanceListener listener;
  ASSERT_TRUE(listener.Start(socket, [&](uint32_t message) { received.Add(message); }));
  // Connects and stays silent while the next start sends its message.
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_TRUE(platform::SendInstanceMessage(socket, 3912u));
  EXPECT_EQ(received.WaitFor(1), (std::vector<uint32_t>{3912u}));
  ::close(silent);
}

TEST(InstanceChannelTest, NoListenerAndOverlongPathsFailCleanly) {
  testsupport::TempDir dir;
  EXPECT_FALSE(platform::SendInstanceMessage((dir.path() / "nobody.sock").string(), 3912u));
  // A 200-character name exceeds sun_path (108 bytes on Linux), so the socket cannot be bound and
  // Start reports ENAMETOOLONG without running.
  const std::string too_long = (dir.path() / std::string(200, 'x')).string();
  platform::InstanceListener listener;
  int error = 0;
  EXPECT_FALSE(listener.Start(too_long, [](uint32_t) {}, &error));
  EXPECT_EQ(error, ENAMETOOLONG);
  EXPECT_FALSE(listener.running());
  EXPECT_FALSE(platform::SendInstanceMessage(too_long, 3912u));
}

}  // namespace
