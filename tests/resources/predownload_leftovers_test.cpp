// Ending a pre-download on real folders: its packages and records go, and nothing else does, whatever its
// records name.
#include "resources/predownload_leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "download/zip_file_manager.h"
#include "resources/resource_serializer.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Lists every entry below root as a slash-separated path relative to it, with real folders ending
// in "/". A link to a folder is listed without the slash, and the iterator does not follow it, so
// nothing outside shows up through "game/away".
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.insert(entry.path().lexically_relative(root).generic_string() +
                 (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
  return paths;
}

// Writes a manifest keyed by the given paths, each with the same digest and version. An ASSERT
// here ends only this helper, not the calling test.
void WriteList(const fs::path& file, const std::vector<std::string>& keys) {
  ResourceConfigMap entries;
  for (const std::string& key : keys)
    entries.emplace(Utf8ToUtf16(key), ResoureConfigInfo(Utf8ToUtf16(key), u"0123456789abcdef0123456789abcdef",
                                                         u"2.0.0", 0, 5, 5));
  ASSERT_TRUE(ResourceSerializer::WriteManifestFile(Utf8ToUtf16(file.string()), entries));
}

// The expected tree in "left" leaves out "game/" and "game/away", which the test adds for every
// case.
struct LeftoverCase {
  const char* name;
  std::vector<std::string> planned;   // keys of "predownloadplan.txt"
  std::vector<std::string> finished;  // keys of "precacheversion.txt"
  std::vector<std::string> files;     // below "game/" before
  std::set<std::string> left;         // the whole root after
};

// Lets gtest print a failing case by its name rather than its raw bytes.
void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }

class UnfinishedPreDownloadTest : public ::testing::TestWithParam<LeftoverCase> {};

// Every case has a plan, so the root always starts with an unfinished pre-download to remove.
TEST_P(UnfinishedPreDownloadTest, RemovesItsPackagesAndRecordsAndNothingElse) {
  const LeftoverCase& c = GetParam();
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "Ostralin";
  fs::create_directories(root / "game");
  for (const std::string& file : c.files) testsupport::WriteFile(root / "game" / file, "bytes");
  testsupport::WriteFile(dir.path() / "outside.t", "the user's");
  if (!c.planned.empty()) WriteList(root / "predownloadplan.txt", c.planned);
  if (!c.finished.empty()) WriteList(root / "precacheversion.txt", c.finished);
  // The link points at the parent of the root, where "outside.t" lies. A key going through "away/"
  // or "../" would therefore reach the user's file.
  fs::create_directory_symlink(dir.path(), root / "game" / "away");

  const CString wide = Utf8ToUtf16(root.string());
  EXPECT_TRUE(resources::HasUnfinishedPreDownload(wide));
  resources::RemoveUnfinishedPreDownload(wide);

  EXPECT_FALSE(resources::HasUnfinishedPreDownload(wide));
  std::set<std::string> expected = c.left;
  // The game folder and the link itself always stay; only what lies below them is judged by the
  // case.
  expected.insert({"game/", "game/away"});
  EXPECT_EQ(Tree(root), expected);
  EXPECT_TRUE(fs::exists(dir.path() / "outside.t")) << "a package named through a link left the game folder";
}

// In the second case, "new/c.bin.t" goes, and "new/" goes with it because it held only packages,
// while "data/a.bin" and its folder stay.
const LeftoverCase kLeftoverCases[] = {
    {"PackagesOfBothRecordsGoTheGameStays", {"data/a.bin", "data/b.bin"}, {"data/a.bin"},
     {"data/a.bin", "data/a.bin.t", "data/b.bin", "data/b.bin.t"}, {"game/data/", "game/data/a.bin", "game/data/b.bin"}},
    {"AFolderOfPackagesAloneGoesWithThem", {"new/c.bin"}, {}, {"new/c.bin.t", "data/a.bin"},
     {"game/data/", "game/data/a.bin"}},
    {"TheUsersFilesStayEvenWithAPackageEnding", {"data/a.bin"}, {}, {"data/a.bin.t", "data/notes.t", "mine/x.t"},
     {"game/data/", "game/data/notes.t", "game/mine/", "game/mine/x.t"}},
    {"AKeyThroughALinkOrUpwardsRemovesNothingOutside", {"away/outside", "../outside", "data/a.bin"}, {},
     {"data/a.bin.t"}, {}},
};

// The case name becomes the test name, so each name must be a plain identifier.
INSTANTIATE_TEST_SUITE_P(Cases, UnfinishedPreDownloadTest, ::testing::ValuesIn(kLeftoverCases),
                         [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

// Only "a.bin.t" and "b.bin.t" are named as packages. "data/a.bin" and "data/mine.t" stay, "new/"
// goes once emptied, and "version.txt" is kept.
TEST(FinishedPreDownload, ItsListedPackagesAndRecordsGo) {
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "Ostralin";
  for (const char* file : {"data/a.bin", "data/a.bin.t", "new/b.bin.t", "data/mine.t"})
    testsupport::WriteFile(root / "game" / file, "bytes");
  testsupport::WriteFile(root / "version.txt", "");
  WriteList(root / "preversion.txt", {"data/a.bin", "new/b.bin"});
  std::vector<PublicInfo::PreDownloadInfo> packages(2);
  packages[0].source = u"data/a.bin.t";
  packages[0].target = u"data/a.bin";
  packages[1].source = u"new/b.bin.t";
  packages[1].target = u"new/b.bin";
  ZipFileManager::SavePreDownloadInfo(packages, Utf8ToUtf16(root.string()));
  // Confirms the package record exists under the name the saver writes, so the removal below has
  // something to remove.
  ASSERT_TRUE(fs::exists(root / "prodownloadinfo.txt"));

  resources::RemoveFinishedPreDownload(Utf8ToUtf16(root.string()));

  EXPECT_EQ(Tree(root), (std::set<std::string>{"game/", "game/data/", "game/data/a.bin", "game/data/mine.t",
                                               "version.txt"}));
}

}  // namespace
