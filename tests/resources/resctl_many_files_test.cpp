// quor-resctl on a game of thousands of small files, in a process allowed few open files: every run
// must keep the number of files it holds open small, whatever the number of files in the game.
#include <gtest/gtest.h>

#include <string>

#include "resource_test_env.h"

namespace {

using namespace restest;

// Far below the number of files in the game, and below the usual limit of 1024.
constexpr int kDescriptorLimit = 256;
constexpr int kFileCount = 3000;

class ResctlManyFilesTest : public ResctlFixture {
 protected:
  // The run in a process whose soft and hard descriptor limits are kDescriptorLimit.
  int LimitedResctl(const std::string& mode, const std::string& version) {
    std::vector<std::string> args = {"prlimit", "--nofile=" + std::to_string(kDescriptorLimit) + ":" +
                                                    std::to_string(kDescriptorLimit), "--"};
    for (const std::string& arg : Args(mode, version)) args.push_back(arg);
    return Resctl(args);
  }
};

// Small files of 200 to 2048 bytes spread over folders, as a game's data lies.
Files SmallFiles(int count, int seed) {
  Files files;
  for (int i = 0; i < count; ++i) {
    const std::string path = "data" + std::to_string(i % 13) + "/set" + std::to_string(i / 500) + "/f" +
                             std::to_string(i) + ".bin";
    files[path] = Bytes(200 + (i * 7919 + seed) % 1849, seed * 100003 + i);
  }
  return files;
}

TEST_F(ResctlManyFilesTest, EveryRunOfAGameOfThousandsOfFilesWorksWithFewDescriptors) {
  const Files v1 = SmallFiles(kFileCount, 1);
  // Some changed, some added, some removed.
  Files v2 = v1;
  int index = 0;
  for (auto it = v2.begin(); it != v2.end(); ++index) {
    if (index % 60 == 0) {
      it->second = Bytes(it->second.size() + 17, 7000 + index);
    } else if (index % 97 == 0) {
      it = v2.erase(it);
      continue;
    }
    ++it;
  }
  for (int i = 0; i < 50; ++i) v2["added/a" + std::to_string(i) + ".bin"] = Bytes(300 + i, 9000 + i);
  Files v3 = v2;
  index = 0;
  for (auto& [path, bytes] : v3) {
    if (index++ % 60 == 3) bytes = Bytes(bytes.size() + 5, 11000 + index);
  }
  cdn_.Build("1.0.0", v1);
  cdn_.Build("2.0.0", v2, "1.0.0");
  cdn_.Build("3.0.0", v3, "2.0.0");
  Serve();

  ASSERT_EQ(LimitedResctl("install", "1.0.0"), 0) << Err();
  ASSERT_TRUE(SameFiles(ReadTree(Game()), v1)) << "after the install";

  // Damaged files in runs of neighbours, as a bad disk area leaves them: changed bytes, cut short and gone.
  index = 0;
  for (const auto& [path, bytes] : v1) {
    const int kind = index % 3;
    if ((index++ / 100) % 3 != 0) continue;
    if (kind == 0) {
      WriteFile(Game() / path, bytes.substr(0, bytes.size() / 2));
    } else if (kind == 1) {
      std::string flipped = bytes;
      flipped[0] = static_cast<char>(~flipped[0]);
      WriteFile(Game() / path, flipped);
    } else {
      fs::remove(Game() / path);
    }
  }
  ASSERT_EQ(LimitedResctl("repair", "1.0.0"), 0) << Err();
  ASSERT_TRUE(SameFiles(ReadTree(Game()), v1)) << "after the repair";

  ASSERT_EQ(LimitedResctl("update", "2.0.0"), 0) << Err();
  ASSERT_TRUE(SameFiles(ReadTree(Game()), v2)) << "after the update";

  ASSERT_EQ(LimitedResctl("predownload", "3.0.0"), 0) << Err();
  ASSERT_EQ(LimitedResctl("apply-predownload", "3.0.0"), 0) << Err();
  Files installed = ReadTree(Game());
  std::erase_if(installed, [](const auto& f) { return f.first.ends_with(".t"); });
  ASSERT_TRUE(SameFiles(installed, v3)) << "after the package install";

  ASSERT_EQ(LimitedResctl("uninstall", "3.0.0"), 0) << Err();
  EXPECT_TRUE(ReadTree(Root()).empty());
}

}  // namespace
