// The installer of pre-downloaded packages, on real files: gzip packages made here, the list and the
// manifests in a temporary game root, the installer's own worker thread.
#include "resources/game_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "installer_test_util.h"
#include "large_allocations.h"
#include "temp_dir.h"

namespace {

using namespace installertest;
using namespace std::chrono_literals;

// The digest an installed list gives a file of the version before: of the list's shape, no content's.
const std::string kOldDigest = "0123456789ABCDEF0123456789ABCDEF";
// One line of the installed list for a file of the version before.
std::string Old(const std::string& key, int size) {
  return key + "=" + kOldDigest + "=" + std::to_string(size) + "\r\n";
}

struct Progress {
  int64_t done, total, speed;
  int32_t remaining;
};

struct Result {
  bool ok;
  std::string message;
  bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os) { *os << "{" << r.ok << ", \"" << r.message << "\"}"; }

class Recorder : public GameInstall::IObserver {
 public:
  void InstallComplete(bool success, CString message) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    results.push_back({success, Utf16ToUtf8(message)});
    threads.push_back(std::this_thread::get_id());
    m_changed.notify_all();
  }
  void OnInstallProgress(int64_t done, int64_t total, int64_t speed, int32_t remaining) override {
    std::function<void(std::size_t)> hook;
    std::size_t count;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      progress.push_back({done, total, speed, remaining});
      count = progress.size();
      hook = onProgress;
    }
    if (hook) hook(count);
    m_changed.notify_all();
  }

  void OnInstallPhase(int phase, uint64_t done, uint64_t total) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    phases.push_back({phase, done, total});
  }

  // Generous limits: they only turn a hang into a failure.
  bool WaitResults(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 60s, [&] { return results.size() >= n; });
  }
  bool WaitProgress(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, 60s, [&] { return progress.size() >= n; });
  }
  std::size_t ProgressCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return progress.size();
  }
  std::size_t ResultCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return results.size();
  }

  // Runs on the worker thread after the n-th progress report was recorded.
  std::function<void(std::size_t n)> onProgress;
  std::vector<Progress> progress;
  std::vector<std::tuple<int, uint64_t, uint64_t>> phases;
  std::vector<Result> results;
  std::vector<std::thread::id> threads;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Text that deflate cannot shrink to a few bytes, so damage in the middle of a package hits real data.
std::string Scrambled(std::size_t size, unsigned seed) {
  std::string text(size, ' ');
  for (char& c : text) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return text;
}

const Result kSuccess{true, "success"};
const Result kUnpackError{false, "zip uncompress error"};
const Result kListError{false, "get pre download info error"};
const Result kPackageDamaged{false, "pre-downloaded package damaged"};

class GameInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    installer->SetObserver(&recorder);
    // The installed version.
    WriteFile(game / "a.pak", "old a");
    WriteFile(game / "sub/b.pak", "old b");
    WriteFile(root / "version.txt", Old("a.pak", 5));
  }

  // A package of the next version for target (relative, "\" or "/"), listed with size: the gzip stream
  // is followed by zero bytes up to that size, which unpacking ignores.
  void AddPackage(const std::string& target, const std::string& content, int64_t size) {
    std::string local = target;
    for (char& c : local) c = c == '\\' ? '/' : c;
    const fs::path package = game / (local + ".t");
    WriteGzip(package, content);
    ASSERT_LE(static_cast<int64_t>(fs::file_size(package)), size) << target;
    fs::resize_file(package, static_cast<uintmax_t>(size));
    list += target + ".t=" + target + "=" + std::to_string(size) + "\r\n";
  }
  // The pre-download's files: the list and the next version's manifest.
  void FinishPreDownload(const std::string& preVersion) {
    WriteFile(root / "prodownloadinfo.txt", list);
    WriteFile(root / "preversion.txt", preVersion);
  }
  // More packages than the installer handles at once in any phase, each over an installed file.
  static constexpr std::size_t kManyPackages = 2 * GameInstall::kFileThreads + 8;
  static std::string ManyName(std::size_t i, const char* suffix) { return "many" + std::to_string(i) + suffix; }
  void PrepareManyPackages() {
    for (std::size_t i = 0; i < kManyPackages; ++i) {
      const std::string name = ManyName(i, ".pak"), content = "new " + std::to_string(i);
      WriteFile(game / name, "old");
      AddPackage(name, content, 100);
      manyVersion += name + "=" + Md5Text(content) + "=" + std::to_string(content.size()) + "\r\n";
    }
    FinishPreDownload(manyVersion);
  }
  std::size_t UnpackedOfMany() {
    std::size_t unpacked = 0;
    for (std::size_t i = 0; i < kManyPackages; ++i) unpacked += ReadFile(game / ManyName(i, ".pak")) != "old";
    return unpacked;
  }
  void PrepareTwoPackages() {
    AddPackage("a.pak", contentA, 100);
    AddPackage("sub\\b.pak", contentB, 300);
    FinishPreDownload(preVersion);
  }

  void ExpectNoTemporaryFiles() {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".unpacking"), std::string::npos) << entry.path();
      EXPECT_EQ(name.find(".writing"), std::string::npos) << entry.path();
    }
  }
  // Nothing of the installed version changed and every pre-downloaded file is still there.
  void ExpectInstalledVersionKept() {
    EXPECT_EQ(ReadFile(game / "sub/b.pak"), "old b");
    EXPECT_EQ(ReadFile(root / "version.txt"), Old("a.pak", 5));
    EXPECT_EQ(ReadFile(root / "preversion.txt"), preVersion);
    EXPECT_TRUE(fs::exists(game / "a.pak.t"));
    ExpectNoTemporaryFiles();
  }

  testsupport::IsolatedHome home;
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "Ostralin";
  const fs::path game = root / "game";
  const std::string contentA = "new a";
  // Long, yet packed into less than its listed 300 bytes.
  const std::string contentB = std::string(19950, 'b') + Scrambled(50, 7);
  const std::string preVersion = "sub\\b.pak=" + Md5Text(contentB) + "=20000\r\na.pak=" + Md5Text(contentA) +
                                 "=5\r\na.pak=DUPLICATE=1\r\n";
  // "version.txt" once preVersion is installed.
  const std::string committed =
      "a.pak=" + Md5Text(contentA) + "=5\r\nsub\\b.pak=" + Md5Text(contentB) + "=20000\r\n";
  std::string list;
  std::string manyVersion;  // "preversion.txt" of PrepareManyPackages
  Recorder recorder;
  std::unique_ptr<GameInstall> installer = std::make_unique<GameInstall>();
};

TEST_F(GameInstallTest, InstallsEveryPackageWithProgressAndCommitsTheNextManifest) {
  PrepareTwoPackages();
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
  // Every phase that can take long on many packages is named and counts what it has done.
  using P = GameInstall::Phase;
  const auto phase = [](P p, uint64_t done, uint64_t total) {
    return std::tuple<int, uint64_t, uint64_t>{static_cast<int>(p), done, total};
  };
  EXPECT_EQ(recorder.phases, (std::vector<std::tuple<int, uint64_t, uint64_t>>{
                                 phase(P::kPreparing, 0, 0), phase(P::kPreparing, 0, 2), phase(P::kPreparing, 1, 2),
                                 phase(P::kPreparing, 2, 2), phase(P::kChecking, 0, 2), phase(P::kChecking, 1, 2),
                                 phase(P::kChecking, 2, 2), phase(P::kUnpacking, 0, 2), phase(P::kUnpacking, 1, 2),
                                 phase(P::kUnpacking, 2, 2), phase(P::kRemoving, 0, 2), phase(P::kRemoving, 1, 2),
                                 phase(P::kRemoving, 2, 2), phase(P::kIdle, 0, 0)}));
  EXPECT_EQ(installer->progress().phase, P::kIdle);
  // Each finished phase leaves its pace, so that the next install can tell its time left before it gets there.
  for (P p : {P::kPreparing, P::kChecking, P::kUnpacking, P::kRemoving})
    EXPECT_GT(installer->FinishedPhasePace(p), 0) << static_cast<int>(p);
  EXPECT_EQ(installer->FinishedPhasePace(P::kIdle), 0);
  ASSERT_EQ(recorder.progress.size(), 2u);
  const Progress first = recorder.progress[0], second = recorder.progress[1];
  // The two packages are unpacked side by side: either may be done first.
  EXPECT_TRUE(first.done == 100 || first.done == 300) << first.done;
  EXPECT_EQ(first.total, 400);
  // Speed is done bytes per whole second elapsed (at least one); the rest follows from it.
  ASSERT_GE(first.speed, 1);
  EXPECT_LE(first.speed, first.done);
  EXPECT_EQ(first.remaining, (400 - first.done) / first.speed);
  EXPECT_EQ(second.done, 400);
  EXPECT_EQ(second.total, 400);
  EXPECT_GE(second.speed, 1);
  EXPECT_EQ(second.remaining, 0);

  EXPECT_EQ(ReadFile(game / "a.pak"), contentA);
  EXPECT_EQ(ReadFile(game / "sub/b.pak"), contentB);
  // One line per path in path order; the first of two lines with the same path wins.
  EXPECT_EQ(ReadFile(root / "version.txt"), committed);
  EXPECT_FALSE(fs::exists(root / "preversion.txt"));
  EXPECT_FALSE(fs::exists(root / "prodownloadinfo.txt"));
  EXPECT_FALSE(fs::exists(game / "a.pak.t"));
  EXPECT_FALSE(fs::exists(game / "sub/b.pak.t"));
  ExpectNoTemporaryFiles();
  EXPECT_FALSE(installer->IsRunning());

  // A later install wakes the same worker and counts progress from 0 for its own packages.
  list.clear();
  AddPackage("c.pak", "new c", 50);
  FinishPreDownload("c.pak=" + Md5Text("new c") + "=5\r\n");
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(2));
  EXPECT_EQ(recorder.results[1], kSuccess);
  ASSERT_EQ(recorder.progress.size(), 3u);
  EXPECT_EQ(recorder.progress[2].done, 50);
  EXPECT_EQ(recorder.progress[2].total, 50);
  EXPECT_EQ(recorder.threads[0], recorder.threads[1]);
  EXPECT_EQ(ReadFile(game / "c.pak"), "new c");
  EXPECT_EQ(ReadFile(root / "version.txt"), "c.pak=" + Md5Text("new c") + "=5\r\n");
}

struct DamageCase {
  const char* name;
  std::function<void(const fs::path& package)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedPackageTest : public GameInstallTest, public testing::WithParamInterface<DamageCase> {};

// The second package fails its own check: nothing of the next version is installed, and the pre-download
// is given up (packages and records gone), since no retry could make it whole; the installed version stays.
TEST_P(DamagedPackageTest, GivesUpThePreDownloadAndInstallsNothing) {
  PrepareTwoPackages();
  WriteFile(root / "predownloadplan.txt", "a.pak=" + kOldDigest + "=1\r\n");
  WriteFile(root / "precacheversion.txt", "a.pak=" + kOldDigest + "=1\r\n");
  GetParam().damage(game / "sub/b.pak.t");
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  EXPECT_EQ(recorder.results, std::vector<Result>{kPackageDamaged});
  EXPECT_TRUE(recorder.progress.empty());
  EXPECT_EQ(ReadFile(game / "a.pak"), "old a");
  EXPECT_EQ(ReadFile(game / "sub/b.pak"), "old b");
  EXPECT_EQ(ReadFile(root / "version.txt"), Old("a.pak", 5));
  for (const char* gone : {"game/a.pak.t", "game/sub/b.pak.t", "prodownloadinfo.txt", "preversion.txt",
                           "predownloadplan.txt", "precacheversion.txt"})
    EXPECT_FALSE(fs::exists(root / gone)) << gone;
  ExpectNoTemporaryFiles();
}

void FlipByteAt(const fs::path& path, std::size_t at) {
  std::string bytes = ReadFile(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
  WriteFile(path, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, DamagedPackageTest,
    testing::Values(
        // Inside the deflate data: the stream's check fails, the size does not change.
        DamageCase{"FlippedByte", [](const fs::path& p) { FlipByteAt(p, 16); }},
        DamageCase{"Truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
        DamageCase{"DamagedHeader", [](const fs::path& p) { FlipByteAt(p, 0); }},
        DamageCase{"Missing", [](const fs::path& p) { fs::remove(p); }},
        // A whole stream of other content, of the listed size.
        DamageCase{"OtherContent",
                   [](const fs::path& p) {
                     WriteGzip(p, std::string(20000, 'c'));
                     fs::resize_file(p, 300);
                   }},
        DamageCase{"LongerThanListed", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 1); }}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

struct ListCase {
  const char* name;
  std::string extraLine;  // appended to the list of two good packages; empty: no list at all
  // Without a list there are no packages to install: the result says so rather than asking for a retry.
  bool noPackages = false;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class UnusableListTest : public GameInstallTest, public testing::WithParamInterface<ListCase> {};

// The list is checked as a whole before the first package is unpacked.
TEST_P(UnusableListTest, ChangesNoFileAndReportsTheListError) {
  PrepareTwoPackages();
  WriteGzip(dir.path() / "outside.t", "outside");
  if (GetParam().extraLine.empty()) {
    fs::remove(root / "prodownloadinfo.txt");
  } else {
    list += GetParam().extraLine;
    WriteFile(root / "prodownloadinfo.txt", list);
  }
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  const Result noPackages{false, Utf16ToUtf8(GameInstall::kNoPackages)};
  EXPECT_EQ(recorder.results, std::vector<Result>{GetParam().noPackages ? noPackages : kListError});
  EXPECT_TRUE(recorder.progress.empty());
  EXPECT_EQ(ReadFile(game / "a.pak"), "old a");
  ExpectInstalledVersionKept();
  EXPECT_FALSE(fs::exists(dir.path() / "outside"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside.t"));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UnusableListTest,
    testing::Values(ListCase{"Missing", "", true},
                    ListCase{"ClimbsOutOfTheGameFolder", "..\\..\\outside.t=..\\..\\outside=5\r\n"},
                    ListCase{"AbsoluteTarget", "c.pak.t=/tmp/c.pak=5\r\n"},
                    ListCase{"PackageIsItsOwnTarget", "a.pak=a.pak=5\r\n"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Every file below root with its content, the folders' too ("<folder>").
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).generic_string();
    tree[path] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
  }
  return tree;
}

// The records of a finished pre-download that cannot install its version whole: a copy stopped part way cut
// one short, or one was emptied, or the list lacks the package of a file the next version changes. Each would
// install part of the version or none under the next version's list; nothing is touched, and everything the
// pre-download left stays for the update that brings the version.
struct NotWholeCase {
  const char* name;
  std::function<void(std::string& list, std::string& next)> spoil;
};

void PrintTo(const NotWholeCase& c, std::ostream* os) { *os << c.name; }

class RecordsNotWholeTest : public GameInstallTest, public testing::WithParamInterface<NotWholeCase> {};

TEST_P(RecordsNotWholeTest, ChangesNothingAndSaysSo) {
  // z.pak, the last file of both versions, is the same in both: the next version's list names it without a
  // package, and the installed list holds it.
  WriteFile(game / "z.pak", "same z");
  const std::string z = "z.pak=" + Md5Text("same z") + "=6\r\n";
  WriteFile(root / "version.txt", Old("a.pak", 5) + Old("sub\\b.pak", 5) + z);
  AddPackage("a.pak", contentA, 100);
  AddPackage("sub\\b.pak", contentB, 300);
  std::string next = "a.pak=" + Md5Text(contentA) + "=5\r\nsub\\b.pak=" + Md5Text(contentB) + "=20000\r\n" + z;
  GetParam().spoil(list, next);
  FinishPreDownload(next);
  const std::map<std::string, std::string> before = TreeOf(root);
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  const Result notWhole{false, Utf16ToUtf8(GameInstall::kRecordsNotWhole)};
  EXPECT_EQ(recorder.results, std::vector<Result>{notWhole});
  EXPECT_TRUE(recorder.progress.empty());
  EXPECT_EQ(TreeOf(root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordsNotWholeTest,
    testing::Values(
        NotWholeCase{"NextVersionCutInItsLastLine",
                     [](std::string&, std::string& next) { next.resize(next.size() - 6); }},
        NotWholeCase{"NextVersionEmptied", [](std::string&, std::string& next) { next.clear(); }},
        NotWholeCase{"ListCutInItsLastLine", [](std::string& list, std::string&) { list.resize(list.size() - 3); }},
        NotWholeCase{"ListEmptied", [](std::string& list, std::string&) { list.clear(); }},
        NotWholeCase{"ListWithoutAChangedFile",
                     [](std::string& list, std::string&) { list.resize(list.find("\r\n") + 2); }}),
    [](const testing::TestParamInfo<NotWholeCase>& info) { return std::string(info.param.name); });

// A file the next version keeps with the installed content, or an empty one (the install check creates it),
// comes with no package: the records are whole without one, and the file is left as it is.
TEST_F(GameInstallTest, FilesTheNextVersionKeepsOrEmptiesNeedNoPackage) {
  WriteFile(game / "z.pak", "same z");
  const std::string unchanged = "z.pak=" + Md5Text("same z") + "=6\r\n";
  WriteFile(root / "version.txt", Old("a.pak", 5) + unchanged);
  AddPackage("a.pak", contentA, 100);
  const std::string next = "a.pak=" + Md5Text(contentA) + "=5\r\nempty.pak=" + Md5Text("") + "=0\r\n" + unchanged;
  FinishPreDownload(next);
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
  EXPECT_EQ(ReadFile(game / "a.pak"), contentA);
  EXPECT_EQ(ReadFile(game / "z.pak"), "same z");
  EXPECT_EQ(ReadFile(root / "version.txt"), next);
}

// The next version dropped some files of the installed one: they go once the new manifest is recorded, as
// an update removes them. Files no manifest lists, and whatever a link leads to outside, stay.
TEST_F(GameInstallTest, DeletesTheFilesTheNextVersionNoLongerHas) {
  WriteFile(game / "gone.pak", "removed by the next version");
  WriteFile(game / "sub/deep/gone.pak", "removed too");
  WriteFile(game / "mine.cfg", "a user's own file");
  WriteFile(dir.path() / "outside.pak", "not the game's");
  fs::create_symlink(dir.path(), game / "away");
  const std::string old = "=0123456789ABCDEF0123456789ABCDEF=";  // the installed version's digest
  WriteFile(root / "version.txt", "a.pak" + old + "5\r\nsub\\b.pak" + old + "5\r\ngone.pak" + old +
                                      "27\r\nsub\\deep\\gone.pak" + old + "11\r\naway\\outside.pak" + old + "14\r\n");
  PrepareTwoPackages();
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
  EXPECT_EQ(ReadFile(game / "a.pak"), contentA);
  EXPECT_EQ(ReadFile(game / "sub/b.pak"), contentB);
  EXPECT_FALSE(fs::exists(game / "gone.pak"));
  EXPECT_FALSE(fs::exists(game / "sub/deep/gone.pak"));
  // The folder the next version no longer has goes with its last file; the one that still holds a file stays.
  EXPECT_FALSE(fs::exists(game / "sub/deep"));
  EXPECT_TRUE(fs::is_directory(game / "sub"));
  EXPECT_EQ(ReadFile(game / "mine.cfg"), "a user's own file");
  EXPECT_EQ(ReadFile(dir.path() / "outside.pak"), "not the game's");
}

// Without the next version's manifest its files would be installed under the old version's list, which the
// next check takes for damage: nothing is installed.
TEST_F(GameInstallTest, NoNextManifestInstallsNothing) {
  WriteFile(root / "version.txt", Old("a.pak", 5) + Old("sub\\b.pak", 5));
  AddPackage("a.pak", contentA, 100);
  WriteFile(root / "prodownloadinfo.txt", list);
  const std::map<std::string, std::string> before = TreeOf(root);
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  const Result notWhole{false, Utf16ToUtf8(GameInstall::kRecordsNotWhole)};
  EXPECT_EQ(recorder.results, std::vector<Result>{notWhole});
  EXPECT_EQ(TreeOf(root), before);
}

// Until the new manifest is recorded, the packages are the only copy of what it describes.
TEST_F(GameInstallTest, ManifestThatCannotBeWrittenKeepsThePackagesForAnotherInstall) {
  PrepareTwoPackages();
  fs::remove(root / "version.txt");
  WriteFile(root / "version.txt" / "blocker", "a folder cannot be replaced by a file");
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));
  EXPECT_FALSE(recorder.results[0].ok);
  EXPECT_EQ(ReadFile(root / "preversion.txt"), preVersion);
  EXPECT_EQ(ReadFile(root / "prodownloadinfo.txt"), list);
  EXPECT_TRUE(fs::exists(game / "a.pak.t"));
  EXPECT_TRUE(fs::exists(game / "sub/b.pak.t"));
  ExpectNoTemporaryFiles();

  fs::remove_all(root / "version.txt");
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(2));
  EXPECT_EQ(recorder.results[1], kSuccess);
  EXPECT_EQ(ReadFile(game / "sub/b.pak"), contentB);
  EXPECT_EQ(ReadFile(root / "version.txt"), committed);
}

// A pause set while the first package is being put in place lets it finish and holds the run before the
// next one; a start meanwhile changes nothing; the resume lets the same run go on.
// More packages than the installer puts in place at once: a pause holds every one not yet begun.
TEST_F(GameInstallTest, PauseHoldsTheRunBeforeTheNextPackagesUntilResumed) {
  PrepareManyPackages();
  testsupport::TempDir other;
  WriteGzip(other.path() / "game/x.pak.t", "x");
  WriteFile(other.path() / "prodownloadinfo.txt", "x.pak.t=x.pak=1\r\n");

  recorder.onProgress = [installer = installer.get()](std::size_t n) {
    if (n == 1) installer->Pause();
  };
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitProgress(1));
  // Those already begun may end, one on each of the installer's threads; nothing more.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(UnpackedOfMany(), GameInstall::kFileThreads);
  EXPECT_LE(recorder.ProgressCount(), GameInstall::kFileThreads);
  EXPECT_EQ(recorder.ResultCount(), 0u);
  EXPECT_TRUE(installer->IsRunning());

  installer->StartInstall(W(other.path()));  // dropped: a run is going on

  installer->Resume();
  ASSERT_TRUE(recorder.WaitResults(1));
  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
  EXPECT_EQ(recorder.progress.size(), kManyPackages);
  EXPECT_EQ(UnpackedOfMany(), kManyPackages);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.ResultCount(), 1u);
  EXPECT_FALSE(fs::exists(other.path() / "game/x.pak"));
}

// A target the list names more than once (each package of it passes its check only with the same content) is
// written by one of its packages: several would write the same file beside it at once.
TEST_F(GameInstallTest, ATargetListedManyTimesIsWrittenByOneOfItsPackages) {
  const std::string content = Scrambled(200000, 3);
  for (std::size_t i = 0; i < kManyPackages; ++i) {
    const std::string source = ManyName(i, ".t");
    WriteGzip(game / source, content);
    list += source + "=same.pak=" + std::to_string(fs::file_size(game / source)) + "\r\n";
  }
  FinishPreDownload("same.pak=" + Md5Text(content) + "=" + std::to_string(content.size()) + "\r\n");
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));
  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
  EXPECT_TRUE(ReadFile(game / "same.pak") == content);
  ExpectNoTemporaryFiles();
}

// The installed manifest gives a.pak the next version's digest. Unless it says otherwise a.pak holds that
// content, and its package is damaged, so a package that was read fails the install.
struct UnchangedCase {
  const char* name;
  std::function<std::string(const std::string& digest)> installedDigest;
  std::optional<std::string> target;  // what a.pak holds; none: missing
  bool packageWhole;
  Result result;
  bool keptInPlace;  // a.pak is the very file it was, never rewritten
  std::string after;  // what a.pak holds after the run
};

void PrintTo(const UnchangedCase& c, std::ostream* os) { *os << c.name; }

class UnchangedTargetTest : public GameInstallTest, public testing::WithParamInterface<UnchangedCase> {};

// Most of a version is the one before it: a file that already holds its content is neither read from its
// package nor written again; one that does not, however the manifest lists it, gets the package's content.
TEST_P(UnchangedTargetTest, IsLeftAsItIsOnlyWhileItHoldsItsContent) {
  const UnchangedCase& c = GetParam();
  WriteFile(root / "version.txt", "a.pak=" + c.installedDigest(Md5Text(contentA)) + "=5\r\n");
  fs::remove(game / "a.pak");
  if (c.target) WriteFile(game / "a.pak", *c.target);
  const auto inode = [&] {
    struct stat info {};
    return ::stat((game / "a.pak").c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  const ino_t before = inode();
  PrepareTwoPackages();
  if (!c.packageWhole) WriteFile(game / "a.pak.t", std::string(100, 'x'));
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  EXPECT_EQ(recorder.results, std::vector<Result>{c.result});
  EXPECT_EQ(ReadFile(game / "a.pak"), c.after);
  EXPECT_EQ(c.keptInPlace, before != 0 && inode() == before);
  if (c.result == kSuccess) {
    EXPECT_EQ(ReadFile(game / "sub/b.pak"), contentB);
    EXPECT_FALSE(fs::exists(game / "a.pak.t"));
    // Only what was unpacked is put in place; the bar still ends full.
    EXPECT_EQ(installer->progress().toPlace, c.keptInPlace ? 1u : 2u);
    ASSERT_FALSE(recorder.progress.empty());
    EXPECT_EQ(recorder.progress.back().done, 400);
  }
  ExpectNoTemporaryFiles();
}

std::string SameDigest(const std::string& digest) { return digest; }
std::string LowerCase(const std::string& digest) {
  std::string lower = digest;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower;
}
std::string OtherDigest(const std::string&) { return kOldDigest; }

INSTANTIATE_TEST_SUITE_P(
    Installer, UnchangedTargetTest,
    testing::Values(
        UnchangedCase{"HoldsItsContent", SameDigest, "new a", false, kSuccess, true, "new a"},
        UnchangedCase{"DigestInOtherLetterCase", LowerCase, "new a", false, kSuccess, true, "new a"},
        // Changed by hand since: the package's content replaces it; a damaged package cannot.
        UnchangedCase{"ChangedSince", SameDigest, "new b", true, kSuccess, false, "new a"},
        UnchangedCase{"ChangedSinceAndPackageDamaged", SameDigest, "new b", false, kPackageDamaged, true, "new b"},
        UnchangedCase{"LongerSince", SameDigest, "new a and more", true, kSuccess, false, "new a"},
        UnchangedCase{"Missing", SameDigest, std::nullopt, true, kSuccess, false, "new a"},
        // Only a file the installed manifest calls unchanged is looked at; the rest are all written.
        UnchangedCase{"ChangedInTheInstalledManifest", OtherDigest, "new a", true, kSuccess, false, "new a"}),
    [](const testing::TestParamInfo<UnchangedCase>& info) { return std::string(info.param.name); });

struct KeptFailureCase {
  const char* name;
  std::function<void(const fs::path& game)> obstruct;  // in the way of the second package, sub\b.pak
  bool gameUntouched;  // the failure comes before any target is replaced
};

void PrintTo(const KeptFailureCase& c, std::ostream* os) { *os << c.name; }

class KeptFailureTest : public GameInstallTest, public testing::WithParamInterface<KeptFailureCase> {};

// A failure that may pass (here a file that cannot be written) keeps the packages for another install and
// leaves nothing beside the targets; once the obstacle is gone, the install succeeds.
TEST_P(KeptFailureTest, KeepsThePackagesAndLeavesNothingBesideTheTargets) {
  PrepareTwoPackages();
  GetParam().obstruct(game);
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));

  EXPECT_EQ(recorder.results, std::vector<Result>{kUnpackError});
  if (GetParam().gameUntouched) {
    EXPECT_TRUE(recorder.progress.empty());
    EXPECT_EQ(ReadFile(game / "a.pak"), "old a");
  }
  // The obstacle is a folder; no file the install wrote is left.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_FALSE(entry.is_regular_file() && entry.path().filename().string().find(".unpacking") != std::string::npos)
        << entry.path();
  EXPECT_EQ(ReadFile(root / "version.txt"), Old("a.pak", 5));
  EXPECT_EQ(ReadFile(root / "preversion.txt"), preVersion);
  EXPECT_EQ(ReadFile(root / "prodownloadinfo.txt"), list);
  EXPECT_TRUE(fs::exists(game / "a.pak.t"));
  EXPECT_TRUE(fs::exists(game / "sub/b.pak.t"));

  fs::remove_all(game / "sub/b.pak.unpacking");
  fs::remove_all(game / "sub/b.pak");
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(2));
  EXPECT_EQ(recorder.results[1], kSuccess);
  EXPECT_EQ(ReadFile(game / "a.pak"), contentA);
  EXPECT_EQ(ReadFile(game / "sub/b.pak"), contentB);
  ExpectNoTemporaryFiles();
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, KeptFailureTest,
    testing::Values(
        // The content cannot be written beside its target (as on a full disk): no target is replaced yet.
        KeptFailureCase{"UnpackNotWritten", [](const fs::path& game) { WriteFile(game / "sub/b.pak.unpacking/x", "x"); },
                        true},
        // Every package passed, but one cannot take its target's place.
        KeptFailureCase{"TargetNotReplaceable",
                        [](const fs::path& game) {
                          fs::remove(game / "sub/b.pak");
                          WriteFile(game / "sub/b.pak/x", "a folder in the target's place");
                        },
                        false}),
    [](const testing::TestParamInfo<KeptFailureCase>& info) { return std::string(info.param.name); });

// Under the allocator's mapping threshold the launcher fixes (128 KiB, core/memory_release.cpp) a buffer that
// large made for every package is mapped, cleared and unmapped 100,000 times in the install of a large game:
// the packages are read through one buffer per thread.
TEST_F(GameInstallTest, MakesNoLargeBufferPerPackage) {
  PrepareManyPackages();
  CountLargeAllocations(128 * 1024);
  installer->StartInstall(W(root));
  const bool ended = recorder.WaitResults(1);
  const std::size_t large = StopCountingLargeAllocations();
  ASSERT_TRUE(ended);
  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
  // One read buffer per checking thread, and the version file's writer once for the run.
  EXPECT_LE(large, GameInstall::kPackageThreads + 1) << "of " << kManyPackages << " packages";
}

// The resume comes before the worker has begun to wait: it must not be lost.
TEST_F(GameInstallTest, ResumeRightAfterPauseIsNotLost) {
  PrepareTwoPackages();
  recorder.onProgress = [installer = installer.get()](std::size_t n) {
    if (n != 1) return;
    installer->Pause();
    installer->Resume();
  };
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitResults(1));
  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
  EXPECT_EQ(recorder.progress.size(), 2u);
}

// The owner may pause while no install runs; the next install then waits before its first package.
TEST_F(GameInstallTest, PauseBeforeTheStartHoldsTheFirstPackage) {
  PrepareTwoPackages();
  installer->Pause();
  installer->StartInstall(W(root));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.ProgressCount(), 0u);
  EXPECT_EQ(ReadFile(game / "a.pak"), "old a");

  installer->Resume();
  ASSERT_TRUE(recorder.WaitResults(1));
  EXPECT_EQ(recorder.results, std::vector<Result>{kSuccess});
}

// Destroying the installer while a run is held ends that run at once with a failure; everything stays in
// place for a later install.
TEST_F(GameInstallTest, DestroyingWhilePausedEndsTheRunAndKeepsThePackages) {
  PrepareManyPackages();
  recorder.onProgress = [installer = installer.get()](std::size_t n) {
    if (n == 1) installer->Pause();
  };
  installer->StartInstall(W(root));
  ASSERT_TRUE(recorder.WaitProgress(1));
  installer.reset();

  ASSERT_EQ(recorder.results.size(), 1u);
  EXPECT_FALSE(recorder.results[0].ok);
  EXPECT_LT(recorder.progress.size(), kManyPackages);
  // The installed version is still the recorded one, and every package is there to install it again.
  EXPECT_EQ(ReadFile(root / "prodownloadinfo.txt"), list);
  EXPECT_EQ(ReadFile(root / "version.txt"), Old("a.pak", 5));
  EXPECT_EQ(ReadFile(root / "preversion.txt"), manyVersion);
  for (std::size_t i = 0; i < kManyPackages; ++i) EXPECT_TRUE(fs::exists(game / ManyName(i, ".pak.t"))) << i;
  ExpectNoTemporaryFiles();
}

}  // namespace
