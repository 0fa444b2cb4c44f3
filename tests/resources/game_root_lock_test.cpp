// The game root's lock on real lock files: one holder per folder, and the process can tell which of its own
// holders hold a folder now, never one whose lock is let go or another process's.
#include "resources/game_root_lock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foreign_root_lock.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Holder = GameRootLock::Holder;

constexpr Holder kHolders[] = {Holder::kResourceRun, Holder::kPackageInstall, Holder::kUninstall};

struct Take {
  const char* folder;
  Holder holder;
  bool acquired;
};

struct Row {
  const char* name;
  std::vector<Take> takes;  // in this order
  std::vector<const char*> released;  // folders whose lock is then let go
  bool foreign = false;  // folder "a" is held by another process first
  std::vector<Holder> named;  // held by name at the end
};

const Row kRows[] = {
    {"nothing held", {}, {}, false, {}},
    {"an uninstall", {{"a", Holder::kUninstall, true}}, {}, false, {Holder::kUninstall}},
    {"a package install", {{"a", Holder::kPackageInstall, true}}, {}, false, {Holder::kPackageInstall}},
    {"let go", {{"a", Holder::kUninstall, true}}, {"a"}, false, {}},
    {"a second holder of the folder is refused and not named",
     {{"a", Holder::kResourceRun, true}, {"a", Holder::kUninstall, false}}, {}, false, {Holder::kResourceRun}},
    {"the same folder by another spelling",
     {{"a", Holder::kResourceRun, true}, {"a/../a/", Holder::kPackageInstall, false}}, {}, false,
     {Holder::kResourceRun}},
    {"two folders, one let go",
     {{"a", Holder::kUninstall, true}, {"b", Holder::kPackageInstall, true}}, {"a"}, false,
     {Holder::kPackageInstall}},
    {"another process holds it", {{"a", Holder::kUninstall, false}}, {}, true, {}},
};

TEST(GameRootLock, NamesTheHoldersOfThisProcessWhileTheyHoldAFolder) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    testsupport::IsolatedHome home;
    testsupport::TempDir games;
    auto path = [&](const char* folder) { return Utf8ToUtf16((games.path() / folder).string()); };
    fs::create_directories(games.path() / "a");
    fs::create_directories(games.path() / "b");
    std::unique_ptr<testsupport::ForeignRootLock> foreign;
    if (row.foreign) {
      foreign = std::make_unique<testsupport::ForeignRootLock>(path("a"));
      ASSERT_TRUE(foreign->held());
    }
    std::multimap<std::string, std::unique_ptr<GameRootLock>> held;
    for (const Take& take : row.takes) {
      GameRootLock::Outcome outcome;
      std::unique_ptr<GameRootLock> lock = GameRootLock::TryAcquire(path(take.folder), take.holder, &outcome);
      EXPECT_EQ(lock != nullptr, take.acquired) << take.folder;
      EXPECT_EQ(outcome, take.acquired ? GameRootLock::Outcome::kAcquired : GameRootLock::Outcome::kBusy);
      if (lock) held.emplace(take.folder, std::move(lock));
    }
    for (const char* folder : row.released) held.erase(folder);
    for (Holder holder : kHolders) {
      const bool named = std::find(row.named.begin(), row.named.end(), holder) != row.named.end();
      EXPECT_EQ(GameRootLock::HeldInProcessBy(holder), named) << "holder " << static_cast<int>(holder);
    }
    // Whatever was let go can be taken again.
    for (const char* folder : row.released) {
      GameRootLock::Outcome outcome;
      EXPECT_NE(GameRootLock::TryAcquire(path(folder), Holder::kResourceRun, &outcome), nullptr) << folder;
    }
  }
}

}  // namespace
