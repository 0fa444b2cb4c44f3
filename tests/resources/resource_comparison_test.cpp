// The manifest comparison and the sizing of the work, called directly on real files in a temp folder: the
// fast tables beside the whole runs of resource_manager_test.cpp.
#include "resources/resource_comparison.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/disk_blocks.h"
#include "resource_test_env.h"
#include "resources/resource_file_helpers.h"
#include "resources/whole_version.h"
#include "temp_dir.h"

namespace {

using restest::Files;
using restest::Md5Hex;
using restest::ReadTree;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// W turns the UTF-8 text of the tables into the CString the resources code takes, and N turns it
// back. With N, expectations stay plain std::string and a failure prints readable names.
CString W(const std::string& text) { return Utf8ToUtf16(text); }
std::string N(const CString& text) { return Utf16ToUtf8(text); }

// Lowers byte by byte. The cast to unsigned char keeps std::tolower defined for bytes above 127.
// It builds lower-case digests for the MD5 cases and checks the part extension without regard to
// case when counting the on-demand naming.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Gives every entry the same "1.0" and 0 for the third and fourth arguments and passes size for
// both of the last two. A case then differs from another only in path, MD5 and size, unless it
// sets other fields afterwards.
ResoureConfigInfo Entry(const std::string& path, const std::string& md5, int64_t size) {
  return ResoureConfigInfo(W(path), W(md5), u"1.0", 0, size, size);
}

// An entry of "diff.json" with its change type.
ResoureConfigInfo DiffEntry(const std::string& path, const std::string& md5, int64_t size,
                            resources::ChangeType changeType) {
  // The diff kind matters: IsDiffTargetInstalled refuses an entry built by Entry alone, even one
  // whose file matches (the "entry of the full manifest" case).
  ResoureConfigInfo entry = Entry(path, md5, size);
  entry.resourceKind = resources::kResourceDiffEntry;
  entry.changeType = changeType;
  return entry;
}

// Keys each entry by its path exactly as written, so "sub\\a" and "sub/a" are two different keys
// here. The backslash cases depend on this.
ResourceConfigMap Map(const std::vector<ResoureConfigInfo>& entries) {
  ResourceConfigMap map;
  for (const ResoureConfigInfo& entry : entries) map.emplace(entry.path, entry);
  return map;
}

// A game folder in a temp folder, holding the given files.
class GameFolder {
 public:
  // Creates the game folder even with no files, so an empty case still has a folder on disk for
  // the code under test to look into.
  explicit GameFolder(const Files& files = {}) {
    fs::create_directories(Path());
    for (const auto& [path, bytes] : files) WriteFile(Path() / path, bytes);
  }
  // Folder appends a trailing "/" to the path text. The code under test joins names onto it
  // directly, as the TakeEmptyItems expectations show (folder text plus "sub/e2"). It is optional
  // because the API takes std::nullopt for "no game folder".
  fs::path Path() const { return dir_.path() / "game"; }
  std::optional<CString> Folder() const { return W(Path().string() + "/"); }
  // Reads the whole folder back so a test can check that a call left the disk exactly as it was.
  Files Tree() const { return ReadTree(Path()); }

 private:
  testsupport::TempDir dir_;
};

using resources::kActionDelete;
using resources::kActionFetch;
using resources::kActionUpdate;
using resources::kChangeAdded;
using resources::kChangePatched;
using resources::kChangeRemoved;

// (name, action, previous MD5) of a work or removal item.
using Item = std::tuple<std::string, int, std::string>;

// Reduces each result to (name, action, old MD5) in list order, so the tables compare only these
// three fields and also the order of the items.
std::vector<Item> Items(const std::vector<ResourceCompareInfo>& list) {
  std::vector<Item> out;
  for (const ResourceCompareInfo& item : list) out.emplace_back(N(item.name), item.action, N(item.oldMd5));
  return out;
}

struct CompareCase {
  const char* name;
  Files onDisk;
  std::vector<ResoureConfigInfo> local;
  std::vector<ResoureConfigInfo> cdn;
  std::vector<Item> work;
  std::vector<Item> removal;
  // Only the listed keys are checked. The table shows the rule: a file missing or of the wrong
  // size has its local MD5 cleared to "", while a file of the right size keeps its recorded MD5
  // even when the CDN's differs.
  std::map<std::string, std::string> localMd5After;  // MD5 of these local entries after the comparison
};

TEST(CompareManifests, BuildsTheWorkAndRemovalListsFromTheFilesOnDisk) {
  // The true digest of "5678", the bytes of "p" in the diff cases. The comparison hashes the file
  // on disk and must meet this value for "diff target already installed" to need no work.
  const std::string patchedMd5 = Md5Hex("5678");
  // Traced examples: "shorter file" holds 2 bytes against a listed 4, so it is updated with an
  // empty old MD5 and its local MD5 cleared. "same size, other MD5" is updated with old MD5 "AA",
  // and "AA" stays. An MD5 differing only in letter case counts as another MD5. A new key is
  // fetched, a dropped key deleted. Diff entries instead give kActionUpdate, and only an explicit
  // removal deletes.
  const CompareCase cases[] = {
      {"same file", {{"a", "1234"}}, {Entry("a", "AA", 4)}, {Entry("a", "AA", 4)}, {}, {}, {{"a", "AA"}}},
      {"missing file", {}, {Entry("a", "AA", 4)}, {Entry("a", "AA", 4)}, {{"a", kActionUpdate, ""}}, {},
       {{"a", ""}}},
      {"shorter file", {{"a", "12"}}, {Entry("a", "AA", 4)}, {Entry("a", "AA", 4)}, {{"a", kActionUpdate, ""}}, {},
       {{"a", ""}}},
      {"longer file", {{"a", "123456"}}, {Entry("a", "AA", 4)}, {Entry("a", "AA", 4)}, {{"a", kActionUpdate, ""}}, {},
       {{"a", ""}}},
      {"same size, other MD5", {{"a", "1234"}}, {Entry("a", "AA", 4)}, {Entry("a", "BB", 4)},
       {{"a", kActionUpdate, "AA"}}, {}, {{"a", "AA"}}},
      {"MD5 differing in letter case only", {{"a", "1234"}}, {Entry("a", "aa", 4)}, {Entry("a", "AA", 4)},
       {{"a", kActionUpdate, "aa"}}, {}, {}},
      {"new file", {{"b", "1234"}}, {Entry("b", "BB", 4)}, {Entry("a", "AA", 4), Entry("b", "BB", 4)},
       {{"a", kActionFetch, ""}}, {}, {}},
      {"removed file", {{"a", "1234"}, {"b", "1234"}}, {Entry("a", "AA", 4), Entry("b", "BB", 4)},
       {Entry("b", "BB", 4)}, {}, {{"a", kActionDelete, ""}}, {}},
      {"nothing installed: every file fetched, nothing removed", {{"stray", "1234"}}, {},
       {Entry("a", "AA", 4), Entry("b", "BB", 4)}, {{"a", kActionFetch, ""}, {"b", kActionFetch, ""}}, {}, {}},
      // Names that differ in letter case are different files here.
      {"key in another letter case", {{"A.txt", "1234"}}, {Entry("A.txt", "AA", 4)}, {Entry("a.txt", "AA", 4)},
       {{"a.txt", kActionFetch, ""}}, {{"A.txt", kActionDelete, ""}}, {}},
      // "\" and "/" name the same file: the file the CDN still lists must not be removed once it is fetched.
      {"key with backslash against slash", {{"sub/a", "1234"}}, {Entry("sub\\a", "AA", 4)},
       {Entry("sub/a", "AA", 4)}, {{"sub/a", kActionFetch, ""}}, {}, {{"sub\\a", "AA"}}},
      {"key with slash against backslash", {{"sub/a", "1234"}}, {Entry("sub/a", "AA", 4)},
       {Entry("sub\\a", "AA", 4)}, {{"sub\\a", kActionFetch, ""}}, {}, {{"sub/a", "AA"}}},
      // A diff names its removals itself: "old" stays although the diff does not list it.
      {"diff target already installed", {{"p", "5678"}}, {Entry("p", "EE", 4), Entry("old", "DD", 4)},
       {DiffEntry("p", Lower(patchedMd5), 4, kChangePatched)}, {}, {}, {{"p", Lower(patchedMd5)}, {"old", ""}}},
      {"diff target not installed", {{"p", "5679"}}, {Entry("p", "EE", 4)},
       {DiffEntry("p", patchedMd5, 4, kChangePatched)}, {{"p", kActionUpdate, ""}}, {}, {{"p", "EE"}}},
      {"diff target of another size", {{"p", "56789"}}, {Entry("p", "EE", 4)},
       {DiffEntry("p", patchedMd5, 4, kChangePatched)}, {{"p", kActionUpdate, ""}}, {}, {{"p", ""}}},
      {"file added by the diff", {{"p", "1234"}}, {Entry("p", "EE", 4)}, {DiffEntry("q", "FF", 4, kChangeAdded)},
       {{"q", kActionUpdate, ""}}, {}, {}},
      {"file removed by the diff", {{"p", "1234"}}, {Entry("p", "EE", 4)}, {DiffEntry("p", "", 0, kChangeRemoved)},
       {}, {{"p", kActionDelete, ""}}, {{"p", "EE"}}},
  };
  // Each case gets its own fresh temp folder, so files of one case never leak into the next.
  for (const CompareCase& c : cases) {
    GameFolder game(c.onDisk);
    // Not const: CompareManifests writes MD5s back into the local list, and localMd5After checks
    // them below.
    ResourceConfigMap local = Map(c.local);
    const ResourceConfigMap cdn = Map(c.cdn);
    std::vector<ResourceCompareInfo> work, removal;
    // The page counts the entries compared against both lists: it reaches that total, whatever the road.
    const uint64_t entries = local.size() + cdn.size();
    // The counter must end at local plus CDN sizes. For example, "new file" has 1 local and 2 CDN
    // entries, so the count is 3, even though only one file needs work.
    std::atomic<uint64_t> compared{0};
    // The same look tells the installed game's space on disk, as counting it file by file would.
    uint64_t expectedDiskBytes = 0;
    // SlashKey puts the key in slash form before joining, so the "sub\\a" key is measured at sub/a
    // on disk.
    for (const auto& [key, entry] : local) {
      expectedDiskBytes += platform::AllocatedBytes((game.Path() / N(resources::detail::SlashKey(key))).string());
    }
    // A nonzero seed shows that the function sets the total instead of leaving an untouched value
    // that could happen to match.
    uint64_t diskBytes = 12345;
    // kLookOnDisk makes the comparison read sizes and hash files in the folder, instead of
    // trusting the local list as it stands.
    resources::CompareManifests(game.Folder(), local, cdn, work, removal, &compared,
                                resources::LocalFiles::kLookOnDisk, &diskBytes);
    EXPECT_EQ(diskBytes, expectedDiskBytes) << c.name;
    EXPECT_EQ(compared.load(), entries) << c.name;
    EXPECT_EQ(Items(work), c.work) << c.name;
    EXPECT_EQ(Items(removal), c.removal) << c.name;
    // Entries not named in localMd5After are left unchecked, whatever the comparison did to them.
    for (const auto& [path, md5] : c.localMd5After) {
      auto found = local.find(W(path));
      ASSERT_NE(found, local.end()) << c.name << ": " << path;
      EXPECT_EQ(N(found->second.md5), md5) << c.name << ": " << path;
    }
    // Besides the lists, the call must not create, change or remove any file.
    EXPECT_EQ(game.Tree(), c.onDisk) << c.name << ": the comparison only reads";
  }
}

// A run's second comparison (with "diff.json", or with the full manifest again when the diff could not be had)
// takes the files as the first found them: the disk has changed since, and the second sees no change.
TEST(CompareManifests, ASecondComparisonTakesTheFilesAsTheFirstFoundThem) {
  struct Case {
    const char* name;
    Files before;  // the disk at the first comparison
    Files after;   // ... and at the second
    std::vector<ResoureConfigInfo> cdn;
    std::vector<Item> work;  // of the second comparison
  };
  const Case cases[] = {
      {"a file found in place, gone since", {{"a", "1234"}}, {}, {Entry("a", "AA", 4)}, {}},
      {"a file found missing, back since", {}, {{"a", "1234"}}, {Entry("a", "AA", 4)}, {{"a", kActionUpdate, ""}}},
      {"a file found of another size, right since", {{"a", "12"}}, {{"a", "1234"}}, {Entry("a", "AA", 4)},
       {{"a", kActionUpdate, ""}}},
  };
  for (const Case& c : cases) {
    // The first comparison uses the default arguments and records what it finds into local: a file
    // found missing or of the wrong size loses its MD5 there.
    GameFolder game(c.before);
    ResourceConfigMap local = Map({Entry("a", "AA", 4)});
    const ResourceConfigMap cdn = Map(c.cdn);
    std::vector<ResourceCompareInfo> work, removal;
    // The removal list from this call is kept but never checked; only the second call's work list
    // is compared.
    resources::CompareManifests(game.Folder(), local, cdn, work, removal);
    // The disk is rebuilt in the changed state, in a new temp folder. The second call sees other
    // files, and the right result needs none of them.
    fs::remove_all(game.Path());
    GameFolder changed(c.after);
    // Cleared so the expected work holds only the second call's items, not the first's.
    work.clear();
    std::atomic<uint64_t> compared{0};
    // kAsTheyStand goes by the local list left by the first call. "gone since" keeps its MD5 and
    // needs no work, while "back since" and "right since" lost their MD5 and are still updated.
    resources::CompareManifests(changed.Folder(), local, cdn, work, removal, &compared,
                                resources::LocalFiles::kAsTheyStand);
    EXPECT_EQ(Items(work), c.work) << c.name;
    EXPECT_EQ(compared.load(), local.size() + cdn.size()) << c.name << ": the count reaches its total all the same";
  }
}

// The check after a comparison that found nothing to fetch looks only at the files the comparison did not find
// as the CDN's entry wants them.
TEST(FoundByComparison, OnlyAnEntryTheComparisonFoundInPlaceWithTheSameMd5AndSize) {
  struct Case {
    const char* name;
    // Local entries as a comparison leaves them: an empty MD5 stands for a file found missing or
    // of another size.
    std::vector<ResoureConfigInfo> local;  // as the comparison left them
    ResoureConfigInfo cdn;
    bool found;
  };
  // Traced: found is true only when the key is present, the local MD5 is non-empty and equal to
  // the CDN's in the same letter case, and the sizes agree. Two empty MD5s never count as a match.
  const Case cases[] = {
      {"found in place", {Entry("a", "AA", 4)}, Entry("a", "AA", 4), true},
      {"found missing or of another size (its MD5 gone)", {Entry("a", "", 4)}, Entry("a", "AA", 4), false},
      {"not in the installed list", {Entry("b", "AA", 4)}, Entry("a", "AA", 4), false},
      {"another MD5", {Entry("a", "BB", 4)}, Entry("a", "AA", 4), false},
      {"MD5 in another letter case", {Entry("a", "aa", 4)}, Entry("a", "AA", 4), false},
      {"another size in the CDN's entry", {Entry("a", "AA", 4)}, Entry("a", "AA", 5), false},
      {"no MD5 on either side", {Entry("a", "", 4)}, Entry("a", "", 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resources::FoundByComparison(Map(c.local), c.cdn), c.found) << c.name;
  }
}

// One look at a listed file says whether it stands as listed and what it takes on disk, as the installed
// game's size counts it: a link is followed for the first, never for the second.
TEST(LookAtLocalFile, TellsTheFileAsListedAndTheSpaceItTakes) {
  // The 9000-byte file is made so that it takes more blocks than the 4-byte one. That lets each
  // case tell which file a look measured.
  GameFolder game({{"a", "1234"}, {"sub/b", std::string(9000, 'b')}});
  fs::create_symlink(game.Path() / "a", game.Path() / "link-a");
  fs::create_symlink(game.Path() / "sub", game.Path() / "link-sub");
  fs::create_directories(game.Path() / "folder");
  // Both sizes come from the same platform call the code under test uses, so the expectations
  // follow the filesystem's block size instead of fixed numbers.
  const uint64_t aBytes = platform::AllocatedBytes((game.Path() / "a").string());
  const uint64_t bBytes = platform::AllocatedBytes((game.Path() / "sub/b").string());
  // These ASSERTs stop the test on a filesystem that allocates nothing for small files, where the
  // allocated column could not tell the cases apart.
  ASSERT_GT(aBytes, 0u);
  ASSERT_GT(bBytes, aBytes);
  struct Case {
    const char* name;
    ResoureConfigInfo entry;
    bool valid;
    uint64_t allocated;
  };
  // A file of the wrong size still reports its space, while a link is judged by its target's size
  // but reports 0 bytes. A missing file, a folder and a path leaving the game folder are invalid
  // with 0 bytes.
  const Case cases[] = {
      {"a file of the listed size", Entry("a", "AA", 4), true, aBytes},
      {"a file of another size", Entry("a", "AA", 5), false, aBytes},
      {"a larger file in a folder, backslash key", Entry("sub\\b", "BB", 9000), true, bBytes},
      {"no file", Entry("missing", "AA", 4), false, 0},
      {"a link to a file of the listed size", Entry("link-a", "AA", 4), true, 0},
      {"a link to a file of another size", Entry("link-a", "AA", 3), false, 0},
      {"a folder", Entry("folder", "AA", 0), false, 0},
      {"a path out of the game folder", Entry("../a", "AA", 4), false, 0},
  };
  for (const Case& c : cases) {
    const resources::LocalFileLook look = resources::LookAtLocalFile(game.Folder(), c.entry);
    EXPECT_EQ(look.valid, c.valid) << c.name;
    // The single look and the separate validity check must agree for every case, so callers may
    // use either.
    EXPECT_EQ(look.valid, resources::IsLocalFileValid(game.Folder(), c.entry)) << c.name << ": as the check says";
    EXPECT_EQ(look.allocated, c.allocated) << c.name;
  }
  // With no game folder nothing can be valid, whatever the entry says.
  EXPECT_EQ(resources::LookAtLocalFile(std::nullopt, Entry("a", "AA", 4)).valid, false) << "no game folder";
}

// Two lists written as the installed list would give the same lines exactly when their digests agree.
TEST(ListDigest, ChangesWithAnythingALineOfTheListCarries) {
  const ResourceConfigMap base = Map({Entry("a", "AA", 4), Entry("sub/b", "BB", 9)});
  // Differs from base only in version and offset. The digest ignores these, so the "fields no line
  // carries" case must still give the same digest.
  ResoureConfigInfo otherFolder = Entry("a", "AA", 4);
  otherFolder.version = u"2.0";
  otherFolder.offset = 77;
  struct Case {
    const char* name;
    ResourceConfigMap list;
    bool same;
  };
  // Entries with an empty MD5 write no line, so adding one leaves the digest alone, while clearing
  // "a"'s MD5 drops a line and changes it. "aA"+"A" against "a"+"AA" joins to the same text, yet
  // must differ, so the fields are kept apart in the digest.
  const Case cases[] = {
      {"the same entries", Map({Entry("a", "AA", 4), Entry("sub/b", "BB", 9)}), true},
      {"fields no line carries", Map({otherFolder, Entry("sub/b", "BB", 9)}), true},
      {"another MD5", Map({Entry("a", "AB", 4), Entry("sub/b", "BB", 9)}), false},
      {"an MD5 in another letter case", Map({Entry("a", "aa", 4), Entry("sub/b", "BB", 9)}), false},
      {"an MD5 gone: no line", Map({Entry("a", "", 4), Entry("sub/b", "BB", 9)}), false},
      {"an entry more without an MD5: no line", Map({Entry("a", "AA", 4), Entry("c", "", 1), Entry("sub/b", "BB", 9)}),
       true},
      {"another size", Map({Entry("a", "AA", 5), Entry("sub/b", "BB", 9)}), false},
      {"another path", Map({Entry("a", "AA", 4), Entry("sub\\b", "BB", 9)}), false},
      {"an entry more", Map({Entry("a", "AA", 4), Entry("c", "CC", 1), Entry("sub/b", "BB", 9)}), false},
      {"an entry less", Map({Entry("a", "AA", 4)}), false},
      {"fields shifted from path to MD5", Map({Entry("aA", "A", 4), Entry("sub/b", "BB", 9)}), false},
      {"nothing", ResourceConfigMap(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resources::ListDigest(c.list) == resources::ListDigest(base), c.same) << c.name;
  }
}

TEST(CompareManifests, AWorkItemCarriesEveryFieldOfItsEntry) {
  // Every field is set to a distinct value, so a field copied from the wrong source shows up in
  // the tuple compare.
  ResoureConfigInfo entry = DiffEntry("a/b.bin", "AB", 7, kChangePatched);
  entry.offset = 11;
  entry.length = 5;
  entry.diffPatchMd5 = u"PM";
  entry.pkgName = "diff_1.pkg";
  const ResourceCompareInfo item = resources::MakeCompareItem(entry, kActionUpdate, u"OLD");
  // The mapping checked: version becomes package, resourceKind becomes entryKind, pkgName becomes
  // fileName. Action and old MD5 come from the arguments; the rest is copied as named.
  EXPECT_EQ(std::tie(item.name, item.oldMd5, item.md5, item.action, item.package, item.offset, item.length, item.size,
                     item.entryKind, item.diffPatchMd5, item.changeType, item.fileName),
            std::make_tuple(entry.path, CString(u"OLD"), entry.md5, int32_t{kActionUpdate}, entry.version, entry.offset,
                            entry.length, entry.size, entry.resourceKind, entry.diffPatchMd5, entry.changeType,
                            entry.pkgName));
}

TEST(IsDiffTargetInstalled, OnlyARegularFileOfTheEntrysSizeAndMd5) {
  // "dir/inner" is written only so that "dir" exists as a folder for the "a folder" case.
  GameFolder game({{"p", "5678"}, {"dir/inner", "x"}});
  const std::string md5 = Md5Hex("5678");
  // Matches the file in path, MD5 and size, yet is refused for lacking the diff kind.
  ResoureConfigInfo wholeFile = Entry("p", md5, 4);
  struct Case {
    const char* name;
    std::optional<CString> folder;
    ResoureConfigInfo entry;
    bool installed;
  };
  // Traced: an upper- or lower-case digest both match, and an added entry counts like a patched
  // one. A removal entry, size -1, an empty MD5, a missing file or a folder all fail. "../game/p"
  // would reach the same file, yet it is refused for its path alone.
  const Case cases[] = {
      {"matching file", game.Folder(), DiffEntry("p", md5, 4, kChangePatched), true},
      {"MD5 in lower case", game.Folder(), DiffEntry("p", Lower(md5), 4, kChangePatched), true},
      {"file added by the diff", game.Folder(), DiffEntry("p", md5, 4, kChangeAdded), true},
      {"other MD5", game.Folder(), DiffEntry("p", Md5Hex("5679"), 4, kChangePatched), false},
      {"other size", game.Folder(), DiffEntry("p", md5, 5, kChangePatched), false},
      {"unknown size", game.Folder(), DiffEntry("p", md5, -1, kChangePatched), false},
      {"no MD5", game.Folder(), DiffEntry("p", "", 4, kChangePatched), false},
      {"missing file", game.Folder(), DiffEntry("q", md5, 4, kChangePatched), false},
      {"a folder", game.Folder(), DiffEntry("dir", md5, 4, kChangePatched), false},
      {"removal entry", game.Folder(), DiffEntry("p", md5, 4, kChangeRemoved), false},
      {"entry of the full manifest", game.Folder(), wholeFile, false},
      {"refused path", game.Folder(), DiffEntry("../game/p", md5, 4, kChangePatched), false},
      {"no game folder", std::nullopt, DiffEntry("p", md5, 4, kChangePatched), false},
  };
  for (const Case& c : cases) EXPECT_EQ(resources::IsDiffTargetInstalled(c.folder, c.entry), c.installed) << c.name;
}

// ---- sizing ----

ResourceCompareInfo WorkItem(const std::string& name, int64_t length, const std::string& md5 = "M") {
  return resources::MakeCompareItem(Entry(name, md5, length), kActionFetch, CString());
}

std::vector<std::string> Names(const std::vector<ResourceCompareInfo>& list) {
  std::vector<std::string> out;
  for (const ResourceCompareInfo& item : list) out.push_back(N(item.name));
  return out;
}

// TakeEmptyItems returns the byte need of the items it keeps. It moves each zero-length item out
// of the work list, in order, into a path (folder text plus key) and an entry.
TEST(TakeEmptyItems, SumsTheLengthsAndSetsTheEmptyFilesAside) {
  // kMax - 1 + 10 would overflow int64_t, so the "sum saturates" case expects the total clamped at
  // kMax.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    std::vector<ResourceCompareInfo> work;
    int64_t total;
    std::vector<std::string> kept;
    std::vector<std::string> empty;
  };
  // Split item: 3 * 268435456 + 5 = 805306373, plus 10 gives 805306383, written as 3 * 268435456 +
  // 15. The big item stays one entry in the kept list.
  const Case cases[] = {
      {"nothing to do", {}, 0, {}, {}},
      {"lengths summed", {WorkItem("a", 10), WorkItem("b", 5)}, 15, {"a", "b"}, {}},
      // The need counts a split file whole, once.
      {"split item", {WorkItem("big", 3 * 268435456LL + 5), WorkItem("a", 10)}, 3 * 268435456LL + 15, {"big", "a"},
       {}},
      {"empty files leave the list", {WorkItem("e1", 0), WorkItem("a", 10), WorkItem("sub/e2", 0)}, 10, {"a"},
       {"e1", "sub/e2"}},
      {"sum saturates", {WorkItem("a", kMax - 1), WorkItem("b", 10)}, kMax, {"a", "b"}, {}},
  };
  // One folder serves all cases. No file is written; the expected paths are only built from its
  // Folder() text.
  GameFolder game;
  for (const Case& c : cases) {
    // A copy, because the function removes the empty items from the list it is given.
    std::vector<ResourceCompareInfo> work = c.work;
    std::vector<CString> paths;
    std::vector<ResoureConfigInfo> entries;
    EXPECT_EQ(resources::TakeEmptyItems(game.Folder(), work, paths, entries), c.total) << c.name;
    EXPECT_EQ(Names(work), c.kept) << c.name;
    std::vector<std::string> emptyPaths, emptyKeys;
    // The expected path is the folder text with the key appended as is, e.g. ".../game/" +
    // "sub/e2".
    for (const std::string& name : c.empty) emptyPaths.push_back(N(*game.Folder()) + name);
    for (const CString& path : paths) emptyKeys.push_back(N(path));
    EXPECT_EQ(emptyKeys, emptyPaths) << c.name;
    ASSERT_EQ(entries.size(), c.empty.size()) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Recorded with size 0: the empty file matches its entry at the next comparison.
      EXPECT_EQ(std::make_tuple(N(entries[i].path), N(entries[i].md5), entries[i].size),
                std::make_tuple(c.empty[i], std::string("M"), int64_t{0}))
          << c.name;
    }
  }
}

// TakeFinishedItems removes every work item whose key has a cached entry with exactly the same
// MD5. It returns the sum of the removed items' own lengths, not the cached entries' sizes.
TEST(TakeFinishedItems, CountsTheFilesTheCacheVersionEntriesListWithTheSameMd5) {
  struct Case {
    const char* name;
    std::vector<ResoureConfigInfo> cached;
    uint64_t finished;
    std::vector<std::string> kept;
  };
  // Traced: "a" and "c" are finished, giving 10 + 30 = 40, and "b" stays. A cached MD5 of "m"
  // against "M", or a cached key no work item has, finishes nothing.
  const Case cases[] = {
      {"no cache-version entries", {}, 0, {"a", "b", "c"}},
      {"finished files leave the list", {Entry("a", "M", 1), Entry("c", "M", 1)}, 10 + 30, {"b"}},
      {"another MD5 is fetched again", {Entry("a", "OTHER", 10)}, 0, {"a", "b", "c"}},
      {"MD5 in another letter case is fetched again", {Entry("a", "m", 10)}, 0, {"a", "b", "c"}},
      {"entries of files no longer wanted", {Entry("z", "M", 10)}, 0, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    // Rebuilt for every case, since the function removes the finished items from the list.
    std::vector<ResourceCompareInfo> work = {WorkItem("a", 10), WorkItem("b", 20), WorkItem("c", 30)};
    EXPECT_EQ(resources::TakeFinishedItems(Map(c.cached), work), c.finished) << c.name;
    EXPECT_EQ(Names(work), c.kept) << c.name;
  }
}

// RemovalsInTheWay gives one flag per removal, in removal order. A flag is true when some work
// item's path goes on below the removed path as a folder, with "/" and "\\" treated alike.
TEST(RemovalsInTheWay, OnlyARemovedFileWhereAWorkItemNeedsAFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> removal, work;
    std::vector<bool> inTheWay;
  };
  // "data2/a.bin" and "database" only begin with "data", and the name "data" itself needs no
  // folder, so these give false. "sub\\data" against "sub/data/a.bin" gives true.
  const Case cases[] = {
      {"a file where a folder is needed", {"data"}, {"data/a.bin"}, {true}},
      {"deeper below it", {"data"}, {"a.bin", "data/sub/b.bin", "z.bin"}, {true}},
      {"a sibling that only begins alike", {"data"}, {"data2/a.bin", "database"}, {false}},
      {"the same path is no folder", {"data"}, {"data"}, {false}},
      {"separators of either kind", {"sub\\data", "other"}, {"sub/data/a.bin"}, {true, false}},
      {"the work's key with a backslash", {"sub/data"}, {"sub\\data\\a.bin"}, {true}},
      {"several removals, in their order", {"b", "a", "c"}, {"a/x", "c/y"}, {false, true, true}},
      {"nothing to fetch", {"data"}, {}, {false}},
  };
  const auto items = [](const std::vector<std::string>& names) {
    std::vector<ResourceCompareInfo> list;
    for (const std::string& name : names) list.push_back(WorkItem(name, 1));
    return list;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resources::RemovalsInTheWay(items(c.removal), items(c.work)), c.inTheWay) << c.name;
  }
}

// left: what stays once the run that goes on to download has deleted the stale part files; the search itself
// removes nothing.
TEST(ResumablePartBytes, CountsPartFilesWithinTheirPartAndNamesTheOthersStale) {
  // Split files are cut into parts of this many bytes, numbered from 1. big.bin's 250 bytes give
  // parts of 100, 100 and 50.
  constexpr int64_t kSplit = 100;
  // a.bin is one part file; big.bin three (100, 100, 50); sub/c.bin one, in a sub-folder.
  const std::vector<ResourceCompareInfo> work = {WorkItem("a.bin", 50), WorkItem("big.bin", 250),
                                                 WorkItem("sub/c.bin", 30)};
  struct Case {
    const char* name;
    Files parts;
    bool sameVersion;
    std::set<std::string> packages;
    uint64_t bytes;
    Files left;
  };
  // b51 is one byte over a.bin's 50, and b60 ten over big.bin's last share of 50. Both make their
  // part stale and count 0.
  const std::string b40(40, 'x'), b50(50, 'x'), b51(51, 'x'), b60(60, 'x'), b100(100, 'x');
  // Traced: a part within its share counts its bytes and stays. An over-long part, an unnumbered
  // part of a split file, a number past the last, or a part of an installed-only key counts 0 and
  // is named stale. With sameVersion false, every part the engine wrote is stale. A name listed in
  // packages is never stale, and ".cur" parts beside it are counted.
  const Case cases[] = {
      {"whole file part shorter than its file", {{"a.bin.t", b40}}, true, {}, 40, {{"a.bin.t", b40}}},
      {"whole file part complete", {{"a.bin.t", b50}}, true, {}, 50, {{"a.bin.t", b50}}},
      {"whole file part longer than its file", {{"a.bin.t", b51}}, true, {}, 0, {}},
      {"split parts within their share", {{"big.bin_2.t", b100}, {"big.bin_3.t", b50}}, true, {}, 150,
       {{"big.bin_2.t", b100}, {"big.bin_3.t", b50}}},
      {"last split part longer than its share", {{"big.bin_3.t", b60}}, true, {}, 0, {}},
      {"split part beyond the last", {{"big.bin_4.t", b40}}, true, {}, 0, {}},
      {"split file's part without a number", {{"big.bin.t", b40}}, true, {}, 0, {}},
      {"part file of no work item", {{"stale.bin.t", b40}}, true, {}, 0, {}},
      {"in a sub-folder", {{"sub/c.bin.t", "abc"}}, true, {}, 3, {{"sub/c.bin.t", "abc"}}},
      // The engine writes its part names exactly; a name in another letter case is another file.
      {"extension in upper case", {{"a.bin.T", b40}}, false, {}, 0, {{"a.bin.T", b40}}},
      {"key in another letter case", {{"A.BIN.t", b40}}, false, {}, 0, {{"A.BIN.t", b40}}},
      {"other extensions are no part files", {{"a.bin.tmp", b40}, {"a.bin", b40}}, true, {}, 0,
       {{"a.bin.tmp", b40}, {"a.bin", b40}}},
      {"parts of another version", {{"a.bin.t", b40}, {"big.bin_1.t", b40}}, false, {}, 0, {}},
      // A pre-downloaded package bears a part file's name: it is left for its install, in any version,
      // and the current file's parts carry a mark beside it.
      {"package of the next version", {{"a.bin.t", b40}}, false, {"a.bin.t"}, 0, {{"a.bin.t", b40}}},
      {"marked part beside a package", {{"a.bin.t", b40}, {"a.bin.cur.t", b50}}, true, {"a.bin.t"}, 50,
       {{"a.bin.t", b40}, {"a.bin.cur.t", b50}}},
      {"marked parts of another version", {{"a.bin.cur.t", b40}, {"big.bin.cur_2.t", b40}}, false, {}, 0, {}},
      {"marked parts beside a file named like the last part",
       {{"big.bin_3.t", b40}, {"big.bin.cur_2.t", b100}, {"big.bin.cur_3.t", b50}}, true, {"big.bin_3.t"}, 150,
       {{"big.bin.cur_2.t", b100}, {"big.bin.cur_3.t", b50}, {"big.bin_3.t", b40}}},
      // Only names the engine writes its parts under are its own: a game file that ends alike, and what
      // the user keeps in the folder, stay in any version.
      {"a game file ending like a part", {{"data/level.t", b40}}, false, {}, 0, {{"data/level.t", b40}}},
      {"a game file named like the part of another", {{"data/map.t", b40}}, true, {}, 0, {{"data/map.t", b40}}},
      {"the user's own files",
       {{"notes.t", b40}, {"sub/c.t", b40}, {"a.bin_01.t", b40}, {"a.bin.old.t", b40}, {"big.bin_x.t", b40},
        {"big.bin_0.t", b40}},
       false, {}, 0,
       {{"a.bin.old.t", b40}, {"a.bin_01.t", b40}, {"big.bin_0.t", b40}, {"big.bin_x.t", b40}, {"notes.t", b40},
        {"sub/c.t", b40}}},
  };
  // The keys of the local and CDN manifests: stale.bin is only installed, data/map and data/map.t are both
  // game files.
  std::set<CString> keys;
  // "data/map.t" is a game file that reads like a part of "data/map". Having both as keys shows
  // that a manifest key is never taken for a part.
  for (const char* key : {"a.bin", "big.bin", "sub/c.bin", "stale.bin", "data/level.t", "data/map", "data/map.t"}) {
    keys.insert(W(key));
  }
  // The names are given, or made on demand: only once a file with the extension is found, and then once.
  for (const bool onDemand : {false, true}) {
    for (const Case& c : cases) {
      GameFolder game(c.parts);
      resources::PartFileSearch search;
      search.gameFolder = *game.Folder();
      search.folder = *game.Folder();
      search.extension = u".t";
      search.sameVersion = c.sameVersion;
      // Sets the split share to 100 bytes, which the b100 and b50 parts in the table are sized
      // against.
      search.splitPartSize = kSplit;
      std::set<CString> packages;
      for (const std::string& package : c.packages) packages.insert(W(package));
      int made = 0;
      if (onDemand) {
        // Counts its calls and fills the same names the other mode sets directly, so both modes
        // must give identical results.
        search.fillNames = [&](resources::PartFileSearch& named) {
          ++made;
          named.packages = packages;
          named.manifestKeys = keys;
        };
      } else {
        search.packages = packages;
        search.manifestKeys = keys;
      }
      const std::string mode = onDemand ? " (names made on demand)" : "";
      std::vector<CString> stale;
      // Returns the counted bytes and appends each stale path as full text for the caller to
      // delete.
      EXPECT_EQ(resources::ResumablePartBytes(search, work, stale), c.bytes) << c.name << mode;
      EXPECT_EQ(game.Tree(), c.parts) << c.name << mode << ": the search removed a file";
      // Deletes what was named stale, as the run would before downloading, so the remaining tree
      // can be compared to left.
      for (const CString& path : stale) fs::remove(Utf16ToUtf8(path));
      EXPECT_EQ(game.Tree(), c.left) << c.name << mode;
      // Case-insensitive, so "a.bin.T" also triggers naming even though it is then not taken for a
      // part. A name of just ".t" would not count.
      const bool anyWithExtension = std::any_of(c.parts.begin(), c.parts.end(), [](const auto& file) {
        return Lower(file.first).size() > 2 && Lower(file.first).ends_with(".t");
      });
      // Names are made exactly once when a file with the extension exists, and never otherwise or
      // when they were given up front.
      EXPECT_EQ(made, onDemand && anyWithExtension ? 1 : 0) << c.name << mode;
    }
  }
}

// A link named a.bin.t points outside the game folder at 40 bytes, within a.bin's 50-byte share.
TEST(ResumablePartBytes, ALinkNamedLikeAPartFileIsNeitherCountedNorFollowed) {
  GameFolder game;
  testsupport::TempDir outside;
  WriteFile(outside.path() / "victim", std::string(40, 'v'));
  fs::create_symlink(outside.path() / "victim", game.Path() / "a.bin.t");
  resources::PartFileSearch search;
  search.gameFolder = *game.Folder();
  search.folder = *game.Folder();
  search.extension = u".t";
  search.splitPartSize = 100;
  search.manifestKeys = {u"a.bin"};
  // The same search object is reused, with only sameVersion changing. The link must not be counted
  // or named stale in either mode, so deleting the stale list can never reach the link or its
  // target.
  for (bool sameVersion : {true, false}) {
    search.sameVersion = sameVersion;
    std::vector<CString> stale;
    EXPECT_EQ(resources::ResumablePartBytes(search, {WorkItem("a.bin", 50)}, stale), 0u);
    EXPECT_TRUE(stale.empty());
    EXPECT_TRUE(fs::is_symlink(game.Path() / "a.bin.t"));
    // The target outside keeps its 40 bytes, so neither run wrote through the link.
    EXPECT_EQ(testsupport::ReadFile(outside.path() / "victim"), std::string(40, 'v'));
  }
}

TEST(ManifestSize, SumsWithoutOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The second case sums 3 + 4 = 7. kMax + 4 would overflow int64_t, so the third expects the sum
  // clamped at kMax.
  const std::pair<const char*, std::pair<std::vector<ResoureConfigInfo>, int64_t>> cases[] = {
      {"empty manifest", {{}, 0}},
      {"sizes summed", {{Entry("a", "A", 3), Entry("b", "B", 4)}, 7}},
      {"sum saturates", {{Entry("a", "A", kMax), Entry("b", "B", 4)}, kMax}},
  };
  for (const auto& [name, c] : cases) EXPECT_EQ(resources::ManifestSize(Map(c.first)), c.second) << name;
}

// What an update's list is judged by once it has run: the files the diff leaves out that the folder does not hold
// as listed are fetched whole, and the list it writes is its version's manifest or the run fails. A digest in
// other letters is the same digest.
TEST(WholeVersion, TheListAndTheFilesTheDiffLeaves) {
  // The version's manifest, with lower-case digests. The cases give the same digests in capitals
  // to show the letter case does not matter here.
  const ResourceConfigMap manifest = Map({Entry("a", "abc1", 3), Entry("b", "def2", 4), Entry("c", "0123", 5)});
  struct Case {
    const char* name;
    std::vector<ResoureConfigInfo> list;
    bool writesManifest;
    std::set<std::string> fetchedWhole;  // with a diff that carries "b" alone
  };
  // Traced: an entry with an empty MD5 writes no line, so "a" cleared makes the list short of "a"
  // and "a" is fetched whole, while a cleared extra "d" changes nothing. Another size for "b"
  // fails the list, but "b" is in the diff and is not fetched whole. An extra "d" with a digest
  // fails the list, and the manifest has no "d" to fetch.
  const Case cases[] = {
      {"the manifest", {Entry("a", "abc1", 3), Entry("b", "def2", 4), Entry("c", "0123", 5)}, true, {}},
      {"the manifest in capitals", {Entry("a", "ABC1", 3), Entry("b", "DEF2", 4), Entry("c", "0123", 5)}, true, {}},
      {"a file missing on disk", {Entry("a", "", 3), Entry("b", "def2", 4), Entry("c", "0123", 5)}, false, {"a"}},
      // Found missing by the comparison, and no file of the version: no line of the list as it is written.
      {"a file the version lacks missing on disk", {Entry("a", "abc1", 3), Entry("b", "def2", 4), Entry("c", "0123", 5),
                                                     Entry("d", "", 1)}, true, {}},
      {"a line missing", {Entry("a", "abc1", 3), Entry("b", "def2", 4)}, false, {"c"}},
      {"another version's digest", {Entry("a", "abc1", 3), Entry("b", "def2", 4), Entry("c", "4567", 5)}, false, {"c"}},
      {"another size", {Entry("a", "abc1", 3), Entry("b", "def2", 9), Entry("c", "0123", 5)}, false, {}},
      {"a file the version lacks", {Entry("a", "abc1", 3), Entry("b", "def2", 4), Entry("c", "0123", 5),
                                    Entry("d", "89ab", 1)}, false, {}},
  };
  for (const Case& c : cases) {
    const ResourceConfigMap list = Map(c.list);
    EXPECT_EQ(resources::ListIsManifest(list, manifest), c.writesManifest) << c.name;
    // Fresh for every case, because AddWholeFilesTheDiffLeaves adds the whole-file entries into
    // this map.
    ResourceConfigMap diff = Map({Entry("b", "def2", 4)});
    resources::AddWholeFilesTheDiffLeaves(list, manifest, diff);
    std::set<std::string> whole;
    // Every key other than "b" was added by the call, so these are the files fetched whole.
    for (const auto& [key, entry] : diff)
      if (key != u"b") whole.insert(N(key));
    EXPECT_EQ(whole, c.fetchedWhole) << c.name;
  }
}

}  // namespace
