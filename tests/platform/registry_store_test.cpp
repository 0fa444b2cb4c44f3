/*
 * Tests RegistryStore, which keeps registry-like keys and typed values (strings and 32-bit
 * numbers) in a JSON file. The tests cover the status codes of lookups, case-insensitive names,
 * replacement and deletion, recovery from a damaged store or from something that is not a file,
 * leaving an unreadable store untouched, and concurrent writers. Separate RegistryStore objects on
 * the same path see each other's writes, and a ".lock" file sits beside the store. Some tests fork
 * children, or drop root to the user "nobody", to see the store as another process or user would.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <json/json.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "test_files.h"

namespace {

using Status = platform::RegistryStore::Status;
// A backslash-separated key path; kSubKey is the child key "0" under kKey.
constexpr char16_t kKey[] = u"Software\\QuorLauncher\\Ostralin";
constexpr char16_t kSubKey[] = u"Software\\QuorLauncher\\Ostralin\\0";

using testsupport::ReadFile;

class RegistryStoreTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::string file_ = (dir_.path() / "cfg" / "registry.json").string();
  // The cfg folder does not exist yet; the first write must create it.
  platform::RegistryStore store_{file_};
};

TEST_F(RegistryStoreTest, TellsMissingKeyFromMissingValueAndTypes) {
  std::u16string text;
  uint32_t number = 0;
  EXPECT_EQ(store_.GetString(kKey, u"GamePath", &text), Status::kKeyMissing);  // no file yet

  ASSERT_EQ(store_.SetString(kSubKey, u"dx", u"d3d11"), Status::kOk);
  // 4000000000 is above INT32_MAX, so this checks that the value is kept as an unsigned 32-bit
  // number.
  ASSERT_EQ(store_.SetDword(kKey, u"count", 4000000000u), Status::kOk);

  EXPECT_EQ(store_.GetString(u"Software\\Other", u"dx", &text), Status::kKeyMissing);
  EXPECT_EQ(store_.GetString(kKey, u"dx", &text), Status::kValueMissing);  // it sits under "0" only
  // A number read as a string, or a string read as a number, is kWrongType: there is no
  // conversion.
  EXPECT_EQ(store_.GetString(kKey, u"count", &text), Status::kWrongType);
  EXPECT_EQ(store_.GetDword(kSubKey, u"dx", &number), Status::kWrongType);

  ASSERT_EQ(store_.GetString(kSubKey, u"dx", &text), Status::kOk);
  EXPECT_EQ(text, u"d3d11");
  ASSERT_EQ(store_.GetDword(kKey, u"count", &number), Status::kOk);
  EXPECT_EQ(number, 4000000000u);

  // Parents exist as keys of their own; names match without regard to case, as in the registry.
  EXPECT_TRUE(store_.KeyExists(u"Software"));
  EXPECT_TRUE(store_.KeyExists(u"software\\quorlauncher"));
  EXPECT_FALSE(store_.KeyExists(u"Software\\Quor"));
  ASSERT_EQ(store_.GetString(u"SOFTWARE\\QuorLauncher\\Ostralin\\0", u"DX", &text), Status::kOk);
  EXPECT_EQ(text, u"d3d11");
}

TEST_F(RegistryStoreTest, ReplacesDeletesAndKeepsUnicodeText) {
  ASSERT_EQ(store_.SetString(kKey, u"GamePath", u"/games/一"), Status::kOk);
  // Value names ignore case, so this replaces GamePath instead of adding a second value.
  ASSERT_EQ(store_.SetString(kKey, u"gamepath", u"/games/二"), Status::kOk);  // same value, other case
  std::u16string text;
  ASSERT_EQ(store_.GetString(kKey, u"GamePath", &text), Status::kOk);
  EXPECT_EQ(text, u"/games/二");

  EXPECT_EQ(store_.DeleteValue(kKey, u"GamePath"), Status::kOk);
  EXPECT_EQ(store_.DeleteValue(kKey, u"GamePath"), Status::kValueMissing);
  EXPECT_EQ(store_.DeleteValue(u"Software\\None", u"GamePath"), Status::kKeyMissing);
  EXPECT_EQ(store_.GetString(kKey, u"GamePath", &text), Status::kValueMissing);
  // Deleting the key's last value leaves the key itself in place.
  EXPECT_TRUE(store_.KeyExists(kKey));

  ASSERT_EQ(store_.CreateKey(u"Software\\NewVQK\\CPelmar"), Status::kOk);
  EXPECT_TRUE(store_.KeyExists(u"Software\\NewVQK\\CPelmar"));
  EXPECT_EQ(store_.GetString(u"Software\\NewVQK\\CPelmar", u"x", &text), Status::kValueMissing);

  Json::Value root;
  std::istringstream in(ReadFile(file_));
  // The file on disk must hold a JSON object at its top level.
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
  EXPECT_TRUE(root.isObject());
}

TEST_F(RegistryStoreTest, DamagedStoreIsKeptAsideAndWritesGoOn) {
  std::filesystem::create_directories(std::filesystem::path(file_).parent_path());
  std::ofstream(file_) << "{ \"Software\": ";
  std::u16string text;
  // A store that does not parse is an I/O error for reads, and no key is reported present in it.
  EXPECT_EQ(store_.GetString(kKey, u"GamePath", &text), Status::kIoError);
  EXPECT_FALSE(store_.KeyExists(u"Software"));

  ASSERT_EQ(store_.SetString(kKey, u"GamePath", u"/g"), Status::kOk);
  // The first write moves the damaged file aside, unchanged, to ".bad" and starts a new store.
  EXPECT_EQ(ReadFile(file_ + ".bad"), "{ \"Software\": ");
  ASSERT_EQ(store_.GetString(kKey, u"GamePath", &text), Status::kOk);
  EXPECT_EQ(text, u"/g");

  // Hand-edited entries of the wrong shape, and nesting deeper than the reader allows.
  std::ofstream(file_) << R"({"K": {"a": {"type": [1], "data": "x"}, "b": {"type": "REG_SZ", "data": 5}}})";
  // A "type" that is not a string makes the entry wrong-typed, while REG_SZ data that is not a
  // string is an I/O error.
  EXPECT_EQ(store_.GetString(u"K", u"a", &text), Status::kWrongType);
  EXPECT_EQ(store_.GetString(u"K", u"b", &text), Status::kIoError);
  // 5000 nested brackets go past the reader's depth limit; this counts as a damaged store, and a
  // write still succeeds.
  std::ofstream(file_) << std::string(5000, '[');
  EXPECT_EQ(store_.GetString(kKey, u"GamePath", &text), Status::kIoError);
  EXPECT_EQ(store_.SetString(kKey, u"GamePath", u"/h"), Status::kOk);
}

TEST_F(RegistryStoreTest, StoreThatCannotBeCreatedReportsIoError) {
  std::ofstream((dir_.path() / "file").string()) << "x";
  // The store's parent is a regular file, so its folder can never be created.
  platform::RegistryStore blocked((dir_.path() / "file" / "registry.json").string());
  EXPECT_EQ(blocked.SetString(kKey, u"GamePath", u"/g"), Status::kIoError);
  // An empty path is an I/O error as well.
  EXPECT_EQ(platform::RegistryStore("").SetDword(kKey, u"x", 1), Status::kIoError);
}

// What a store answers to each kind of call, as one line.
std::string Answers(platform::RegistryStore& store) {
  auto name = [](Status status) {
    switch (status) {
      case Status::kOk: return "ok";
      case Status::kKeyMissing: return "key missing";
      case Status::kValueMissing: return "value missing";
      case Status::kWrongType: return "wrong type";
      case Status::kIoError: return "io error";
    }
    // Any value outside the five enum members shows as "?".
    return "?";
  };
  std::u16string text;
  uint32_t number = 0;
  // The calls run in a fixed order, reads first, so the expected line shows which call gave which
  // answer.
  std::string line = std::string("read ") + name(store.GetString(kKey, u"GamePath", &text));
  line += std::string(", read number ") + name(store.GetDword(kKey, u"count", &number));
  line += std::string(", write ") + name(store.SetString(kKey, u"GamePath", u"/elsewhere"));
  line += std::string(", write number ") + name(store.SetDword(kKey, u"other", 1));
  line += std::string(", new key ") + name(store.CreateKey(u"Software\\New"));
  line += std::string(", delete ") + name(store.DeleteValue(kKey, u"count"));
  return line;
}

// Answers of the store as an unprivileged user, from a child that gives up root first.
std::string AnswersAsNobody(const std::string& file) {
  // Each failure before the child's calls run is returned as a line that cannot match the expected
  // answers, so the test fails and shows the reason.
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string line = "cannot become nobody";
    // Supplementary groups are dropped first and the group is set before the user, because after
    // setuid the process could no longer change them.
    if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0) {
      platform::RegistryStore store(file);
      line = Answers(store);
    }
    const ssize_t written = write(out[1], line.data(), line.size());
    _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string line;
  char buffer[256];
  // Reads until end of file, which comes once the child has exited and its write end is closed.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return line;
}

// A store that exists but cannot be read is no missing store: every call answers an I/O error, and no
// write replaces it with one that holds only the new value.
TEST(RegistryStoreUnreadable, AnswersIoErrorAndIsLeftAsItWas) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    std::function<void(const std::string& file)> make_unreadable;
    bool unprivileged;  // read by a user the file's mode shuts out (root reads any file)
  };
  // One row today; a store that is no file at all is moved aside instead (below).
  const Row rows[] = {
      {"a file of mode 000",
       [](const std::string& file) {
         // Two separate stores write a string and a number before the file is shut to everyone
         // with mode 000.
         platform::RegistryStore(file).SetString(kKey, u"GamePath", u"/games/Ostralin");
         platform::RegistryStore(file).SetDword(kKey, u"count", 7);
         fs::permissions(file, fs::perms::none);
         // The folder and the lock file are the unprivileged user's to write: only the store shuts it out.
         fs::permissions(fs::path(file).parent_path(), fs::perms::all);
         // Others get only search permission on the test folder, enough to reach cfg without
         // listing it.
         fs::permissions(fs::path(file).parent_path().parent_path(), fs::perms::owner_all | fs::perms::others_exec);
         // The lock file already exists here, made by the writes above, and is opened to everyone.
         fs::permissions(file + ".lock", fs::perms::all);
       },
       true},
  };
  const std::string io_errors =
      "read io error, read number io error, write io error, write number io error, new key io error, "
      "delete io error";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "cfg");
    const std::string file = (dir.path() / "cfg" / "registry.json").string();
    row.make_unreadable(file);
    // A link is compared by its target and a file by its content, so a replacement of either kind
    // is noticed.
    const bool link = fs::is_symlink(file);
    const std::string before = link ? fs::read_symlink(file).string() : ReadFile(file);

    if (row.unprivileged) {
      EXPECT_EQ(AnswersAsNobody(file), io_errors);
    } else {
      platform::RegistryStore store(file);
      EXPECT_EQ(Answers(store), io_errors);
    }

    // If the kind of entry changed, the comparisons below would mean nothing, so this row stops
    // here.
    if (fs::is_symlink(file) != link) {
      ADD_FAILURE() << "the store was replaced";
      continue;
    }
    EXPECT_EQ(link ? fs::read_symlink(file).string() : ReadFile(file), before);
    if (!link) {
      // The mode is still 000, and the test process, expected to run as root, still reads both
      // values back intact.
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::none);
      std::u16string text;
      EXPECT_EQ(platform::RegistryStore(file).GetString(kKey, u"GamePath", &text), Status::kOk);
      EXPECT_EQ(text, u"/games/Ostralin");
      uint32_t number = 0;
      EXPECT_EQ(platform::RegistryStore(file).GetDword(kKey, u"count", &number), Status::kOk);
      EXPECT_EQ(number, 7u);
    }
  }
}

// Something that is not a file where the store belongs: read, it answers an I/O error at once (a pipe never
// blocks, a link never leads the read elsewhere); the first write moves it aside as it is and the store is a
// file again.
TEST(RegistryStoreNotAFile, ReadsNeverHangAndTheFirstWriteMovesItAside) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    std::function<void(const std::string& file, const fs::path& outside)> make;
  };
  // The cases are a named pipe (opening it to read would wait for a writer), a folder with content
  // that must survive, a link to a valid store outside cfg, and a link that points to itself.
  const Row rows[] = {
      {"a named pipe", [](const std::string& file, const fs::path&) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
      {"a folder",
       [](const std::string& file, const fs::path&) { testsupport::WriteFile(fs::path(file) / "inside", "kept"); }},
      {"a link to a store elsewhere",
       [](const std::string& file, const fs::path& outside) {
         platform::RegistryStore(outside.string()).SetString(kKey, u"GamePath", u"/somebody/else");
         fs::create_symlink(outside, file);
       }},
      {"a link loop",
       [](const std::string& file, const fs::path&) { fs::create_symlink(fs::path(file).filename(), file); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "cfg");
    const std::string file = (dir.path() / "cfg" / "registry.json").string();
    const fs::path outside = dir.path() / "elsewhere.json";
    row.make(file, outside);
    // The outside store's content before the writes, to show later that nothing went through the
    // link.
    const std::string outsideBefore = fs::exists(outside) ? ReadFile(outside) : std::string();
    // symlink_status describes the entry itself, not what a link leads to.
    const fs::file_type type = fs::symlink_status(file).type();

    // The reads run apart, so that one that blocks fails here instead of hanging the suite.
    std::promise<std::pair<Status, bool>> read;
    std::future<std::pair<Status, bool>> answer = read.get_future();
    // The thread takes file by copy and the promise by reference; the promise outlives it because
    // the test either receives the answer or ends the whole process.
    std::thread([&read, file] {
      std::u16string text;
      platform::RegistryStore store(file);
      const Status status = store.GetString(kKey, u"GamePath", &text);
      read.set_value({status, store.KeyExists(kKey)});
    }).detach();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the store blocked";
      std::_Exit(1);  // the blocked thread cannot be ended
    }
    // What is not a file reads as an I/O error, and the key is not reported present.
    EXPECT_EQ(answer.get(), std::make_pair(Status::kIoError, false));
    EXPECT_EQ(fs::symlink_status(file).type(), type) << "a read changed what is there";

    platform::RegistryStore store(file);
    // The first write renames the entry as it stands to ".bad" (a link stays a link, a folder
    // keeps its content) and then writes a fresh regular file.
    ASSERT_EQ(store.SetString(kKey, u"GamePath", u"/games/Ostralin"), Status::kOk);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::symlink_status(file + ".bad").type(), type) << "moved aside as it was";
    std::u16string text;
    EXPECT_EQ(store.GetString(kKey, u"GamePath", &text), Status::kOk);
    EXPECT_EQ(text, u"/games/Ostralin");
    EXPECT_EQ(fs::exists(outside) ? ReadFile(outside) : std::string(), outsideBefore) << "a link was followed";
    if (type == fs::file_type::directory) {
      EXPECT_EQ(ReadFile(fs::path(file + ".bad") / "inside"), "kept");
    }
  }
}

TEST_F(RegistryStoreTest, ConcurrentWritersFromThreadsAndProcessesLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 15;
  // The names are the prefix, the writer's letter and the round's letter, all distinct, and the
  // value is writer*100+round; for example, thread writer 2 in round 3 writes "tcd" = 203.
  auto write_all = [this](const std::u16string& prefix, int writer) {
    platform::RegistryStore store(file_);
    for (int round = 0; round < kRounds; ++round) {
      std::u16string name = prefix;
      name += static_cast<char16_t>(u'a' + writer);
      name += static_cast<char16_t>(u'a' + round);
      ASSERT_EQ(store.SetDword(kKey, name, static_cast<uint32_t>(writer * 100 + round)), Status::kOk);
    }
  };

  std::vector<pid_t> children;
  // Three forked processes write with prefix "p" while eight threads in this process write with
  // prefix "t", all on the same file at once.
  for (int writer = 0; writer < 3; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      write_all(u"p", writer);
      // The child's assertion results do not reach the parent, so any failure is passed on through
      // the exit code.
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) threads.emplace_back(write_all, u"t", writer);
  for (std::thread& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Every value from every writer must be present; a write based on a stale copy of the file would
  // have dropped some of them.
  for (const auto& [prefix, writers] : {std::pair{u"t", kWriters}, std::pair{u"p", 3}}) {
    for (int writer = 0; writer < writers; ++writer) {
      for (int round = 0; round < kRounds; ++round) {
        std::u16string name = prefix;
        name += static_cast<char16_t>(u'a' + writer);
        name += static_cast<char16_t>(u'a' + round);
        uint32_t value = 0;
        ASSERT_EQ(store_.GetDword(kKey, name, &value), Status::kOk);
        EXPECT_EQ(value, static_cast<uint32_t>(writer * 100 + round));
      }
    }
  }
  // No temporary file is left beside the store.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file_).parent_path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "registry.json" || name == "registry.json.lock") << name;
  }
}

TEST(RegistryStoreCurrentUser, LivesUnderTheConfigFolder) {
  testsupport::IsolatedHome home;
  // The current user's store lies under XDG_CONFIG_HOME, which the test expects IsolatedHome to
  // set.
  EXPECT_EQ(platform::RegistryStore::CurrentUser().file_path(),
            std::string(getenv("XDG_CONFIG_HOME")) + "/quorZivazed/registry.json");
}

}  // namespace
