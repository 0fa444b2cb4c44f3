// Manifest text format, atomic manifest writers and the diff manifest reader.
#include "resources/resource_serializer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ResourceSerializer;

// Reads in binary mode so that \r\n pairs and embedded NUL bytes reach the comparison exactly as
// they sit on disk.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes in binary mode so NULs and \r\n go to disk unchanged. The stream is a temporary, so it is
// flushed and closed at the end of the statement, before the next line reads the file.
void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Turns UTF-8 test text into the library's UTF-16 CString, so that expected values compare
// directly with parsed fields.
CString W(const std::string& text) { return Utf8ToUtf16(text); }
// Passes the path's narrow form through the same UTF-8 conversion that the serializer's file
// functions take.
CString P(const fs::path& path) { return Utf8ToUtf16(path.string()); }

// A refused text only adds a non-fatal failure here. Because a refusal appends nothing, the caller
// then gets an empty list rather than a crash.
std::vector<ResoureConfigInfo> Parse(const std::string& text) {
  std::vector<ResoureConfigInfo> list;
  EXPECT_TRUE(ParseManifestText(W(text), &list));
  return list;
}

// One manifest line and the fields it must yield. Fields a line does not carry are expected as
// empty strings or 0.
struct LineCase {
  const char* line;
  const char* path;
  const char* md5;
  const char* version;
  int64_t offset, length, size;
};

// Field order is path, md5, version, offset, length, size. With three fields, the third is the
// size: "a.pak=ABC=12" gives size 12 and an empty version. With four or more, the third is the
// version. Anything past the sixth field is ignored, and the full signed 64-bit range is accepted.
TEST(ResourceManifestText, EachLineFormGivesItsFields) {
  const LineCase cases[] = {
      {"a.pak=ABC=12", "a.pak", "ABC", "", 0, 0, 12},
      {"a.pak=ABC=1.2.0=100=50=70", "a.pak", "ABC", "1.2.0", 100, 50, 70},
      {"a.pak=ABC=1.2.0=100", "a.pak", "ABC", "1.2.0", 100, 0, 0},
      {"a.pak=ABC=1.2.0=100=50", "a.pak", "ABC", "1.2.0", 100, 50, 0},
      {"a.pak=ABC", "a.pak", "ABC", "", 0, 0, 0},
      {"a.pak==5", "a.pak", "5", "", 0, 0, 0},  // runs of "=" count as one
      {" a.pak = ABC = 12 ", "a.pak", "ABC", "", 0, 0, 12},
      {"a.pak=ABC=v=1=2=3=extra=more", "a.pak", "ABC", "v", 1, 2, 3},
      {"a.pak=ABC=-1", "a.pak", "ABC", "", 0, 0, -1},
      {"a.pak=ABC=+12", "a.pak", "ABC", "", 0, 0, 12},
      {"a.pak=ABC=v=9223372036854775807=0=-9223372036854775808", "a.pak", "ABC", "v", INT64_MAX, 0, INT64_MIN},
      {"dir\\ü.pak=ABC=7", "dir\\ü.pak", "ABC", "", 0, 0, 7},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const auto list = Parse(c.line);
    ASSERT_EQ(list.size(), 1u);
    const ResoureConfigInfo& e = list[0];
    EXPECT_EQ(e.path, W(c.path));
    EXPECT_EQ(e.md5, W(c.md5));
    EXPECT_EQ(e.version, W(c.version));
    EXPECT_EQ(e.offset, c.offset);
    EXPECT_EQ(e.length, c.length);
    EXPECT_EQ(e.size, c.size);
    // Lines from the text format leave the kind and change type at -1. Only the diff reader sets
    // them, as the diff tests show with 3 and 2.
    EXPECT_EQ(e.resourceKind, -1);
    EXPECT_EQ(e.changeType, -1);
    EXPECT_TRUE(e.diffPatchMd5.empty());
    EXPECT_TRUE(e.pkgName.empty());
  }
}

TEST(ResourceManifestText, LinesAndTheirEnds) {
  // \n, \r\n and a lone \r each end a line.
  EXPECT_EQ(Parse("a=1=1\nb=2=2\n").size(), 2u);
  EXPECT_EQ(Parse("a=1=1\r\nb=2=2\r\n").size(), 2u);
  EXPECT_EQ(Parse("a=1=1\rb=2=2").size(), 2u);
  EXPECT_TRUE(Parse("").empty());
  EXPECT_TRUE(Parse("\r\n\r\n").empty());
  // Lines of white space carry nothing; the lines after them are read.
  const auto both = Parse("a=1=1\r\n   \r\n\t\r\nb=2=2\r\n");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].path, u"b");
  // The list is appended to, not replaced.
  std::vector<ResoureConfigInfo> list(1);
  ParseManifestText(u"a=1=1", &list);
  EXPECT_EQ(list.size(), 2u);
}

// A damaged text is refused whole, never read as the entries in front of the damage.
TEST(ResourceManifestText, DamagedTextIsRefusedWhole) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Good lines stand before and after the damage, so a parser that kept what it read before
  // stopping would leave more than one entry.
  const std::string good = "a.pak=ABC=1.0=0=10=20\r\n";
  // Explicit lengths (25, 1, 3) keep the embedded NULs, which a const char* constructor would cut
  // off. The last case differs from the file reader below: ParseManifestText refuses a text whose
  // final line stops inside a number.
  const Case cases[] = {
      {"NUL inside a line", good + std::string("b.pak=AB\0C=1.0=10=10=20\r\n", 25) + good},
      {"NUL between lines", good + std::string("\0", 1) + "b.pak=ABC=1.0=10=10=20\r\n"},
      {"NUL at the end", good + std::string("\0\0\0", 3)},
      {"single field", good + "b.pak\r\n" + good},
      {"field of white space", good + "b.pak= =1.0=0=1=1\r\n"},
      {"field of white space after the sixth", good + "b.pak=ABC=1.0=0=1=1=x= =y\r\n"},
      {"size with a unit", "a.pak=ABC=12abc\r\n"},
      {"offset not a number", "a.pak=ABC=1.0=x12=10=20\r\n"},
      {"length not a number", "a.pak=ABC=1.0=0=1 0=20\r\n"},
      {"sign without digits", "a.pak=ABC=-\r\n"},
      {"offset beyond 64 bits", "a.pak=ABC=v=99999999999999999999=0=1\r\n"},
      {"size below 64 bits", "a.pak=ABC=v=0=0=-99999999999999999999\r\n"},
      {"line cut inside a number", good + "b.pak=ABC=1.0=10=1x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The one preexisting entry must still be the only one after a refusal.
    std::vector<ResoureConfigInfo> list(1);
    EXPECT_FALSE(ParseManifestText(Utf8ToUtf16(c.text), &list));
    EXPECT_EQ(list.size(), 1u) << "nothing appended";
  }
}

TEST(ResourceManifestFile, ADamagedFileIsToldApartFromAMissingOne) {
  testsupport::TempDir dir;
  // The NULs sit in the second line and a whole line follows them. Damage before the last whole
  // line is what makes the file kDamaged rather than a torn tail. The length 26 keeps the NULs.
  WriteBytes(dir.path() / "cut.txt", std::string("a=AA=1\r\nb=BB=\0\0\0\r\nc=CC=3\r\n", 26));
  std::vector<ResoureConfigInfo> list;
  EXPECT_EQ(ReadManifestFile(P(dir.path() / "cut.txt"), &list), ManifestFileState::kDamaged);
  // The boolean reader refuses the same file, and the list stays empty for the next checks.
  EXPECT_FALSE(ReadResourceConfigFile(P(dir.path() / "cut.txt"), &list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(ReadManifestFile(P(dir.path() / "missing.txt"), &list), ManifestFileState::kMissing);
  WriteBytes(dir.path() / "good.txt", "a=AA=1\r\n");
  // The list is still empty after the refusals above, so exactly one entry follows.
  EXPECT_EQ(ReadManifestFile(P(dir.path() / "good.txt"), &list), ManifestFileState::kRead);
  EXPECT_EQ(list.size(), 1u);
}

// The entries read so far are a figure another thread shows while a large list is read: every entry counts,
// the last ones short of a whole step too.
// A record is read up to its last whole line: what a crash or a full disk left of the line being written
// names nothing, however much of it reads like a line.
TEST(ResourceManifestFile, IsReadUpToItsLastWholeLine) {
  testsupport::TempDir dir;
  const std::string first = "a.pak=0123456789ABCDEF0123456789ABCDEF=200000\r\n";
  // Each row pairs a file's bytes with how many whole lines must survive the cut.
  const struct {
    const char* name;
    std::string text;
    std::size_t entries;
  } rows[] = {
      {"cut inside the size of the last line", first + "b.pak=0123456789ABCDEF0123456789ABCDEF=20", 1},
      {"cut inside the name of the last line", first + "b.p", 1},
      {"cut inside the first line", "a.pak=0123456789AB", 0},
      {"torn after the last whole line", first + std::string("b.pak=01\0\0\0", 11), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(dir.path() / "record.txt", row.text);
    std::vector<ResoureConfigInfo> list;
    // ASSERT stops the test at the first bad row instead of indexing into a short list.
    ASSERT_EQ(ReadManifestFile(P(dir.path() / "record.txt"), &list), ManifestFileState::kRead);
    ASSERT_EQ(list.size(), row.entries);
    if (row.entries == 1) {
      // The full size 200000 shows that the first line was read whole, not cut by the torn tail.
      EXPECT_EQ(list[0].size, 200000);
    }
  }
}

// ... and the characters of the text read, the figure a check's bar moves by while it reads a list: all of them
// once the text is read, whole or found damaged.
TEST(ResourceManifestText, CountsTheBytesItReads) {
  std::string large;
  // 2500 lines, so the count must come out right over a long text and not just a few lines.
  for (int i = 0; i < 2500; ++i)
    large += "f" + std::to_string(i) + "=0123456789abcdef0123456789abcdef=" + std::to_string(i) + "\r\n";
  // The second text ends in a line that is refused. The byte count must still reach the whole
  // text's length.
  for (const std::string& text : {large, large + "not a line\r\n"}) {
    // The counter starts at 7 to show the parser adds to it rather than overwriting it.
    std::atomic<uint64_t> bytes{7};
    std::vector<ResoureConfigInfo> list;
    ParseManifestText(W(text), &list, nullptr, &bytes);
    // Every character is ASCII, so the UTF-16 length equals text.size(). Example: 7 plus the
    // text's byte count.
    EXPECT_EQ(bytes.load(), 7 + text.size());
  }
}

TEST(ResourceManifestFile, CountsTheEntriesItReads) {
  testsupport::TempDir dir;
  std::string large;
  for (int i = 0; i < 2500; ++i) large += "f" + std::to_string(i) + "=0123456789abcdef0123456789abcdef=" + std::to_string(i) + "\r\n";
  WriteBytes(dir.path() / "large.txt", large);
  std::atomic<uint64_t> read{7};
  std::vector<ResoureConfigInfo> list;
  EXPECT_EQ(ReadManifestFile(P(dir.path() / "large.txt"), &list, &read), ManifestFileState::kRead);
  EXPECT_EQ(list.size(), 2500u);
  EXPECT_EQ(list[2499].path, u"f2499");
  EXPECT_EQ(list[2499].size, 2499);
  // 7 already held plus 2500 entries read gives 2507.
  EXPECT_EQ(read.load(), 2507u) << "added to what the counter held";
  read = 0;
  // A missing file adds nothing to the counter and leaves the 2500 entries from the earlier read
  // in place.
  EXPECT_EQ(ReadManifestFile(P(dir.path() / "missing.txt"), &list, &read), ManifestFileState::kMissing);
  EXPECT_EQ(read.load(), 0u);
  EXPECT_EQ(list.size(), 2500u);
}

TEST(ResourceManifestFile, ReadsWithOrWithoutByteOrderMarkAndRefusesMissingFiles) {
  testsupport::TempDir dir;
  // EF BB BF is the UTF-8 byte order mark. It must not become part of the first path, which has to
  // read as "a".
  WriteBytes(dir.path() / "bom.txt", "\xEF\xBB\xBF" "a=AA=1\r\n");
  std::vector<ResoureConfigInfo> list;
  ASSERT_TRUE(ReadResourceConfigFile(P(dir.path() / "bom.txt"), &list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, u"a");

  std::vector<ResoureConfigInfo> untouched(1);
  EXPECT_FALSE(ReadResourceConfigFile(P(dir.path() / "missing.txt"), &untouched));
  EXPECT_EQ(untouched.size(), 1u);
  // A null list is refused outright, even for a readable file.
  EXPECT_FALSE(ReadResourceConfigFile(P(dir.path() / "bom.txt"), nullptr));
}

// Keys each entry by its path, the way the writers take their input.
ResourceConfigMap MapOf(std::initializer_list<ResoureConfigInfo> entries) {
  ResourceConfigMap map;
  for (const auto& e : entries) map.emplace(e.path, e);
  return map;
}

TEST(ResourceManifestFile, WritesPathMd5SizeInMapOrderAndReadsBack) {
  testsupport::TempDir dir;
  const fs::path target = dir.path() / "version.txt";
  // A record that never got a size is written out as -1.
  ResoureConfigInfo unsized;  // default record: size -1
  unsized.path = u"z";
  unsized.md5 = u"ZZ";
  const auto map = MapOf({ResoureConfigInfo(u"b\\ü", u"BB", u"1.0", 5, 6, 7), ResoureConfigInfo(u"a", u"AA", u"", 0, 0, 0),
                          unsized});
  ASSERT_TRUE(WriteManifestFile(P(target), map));
  // Only path, md5 and size are written; version, offset and length are dropped. "ü" is written as
  // its UTF-8 bytes C3 BC. The entries come out in key order: a, then b\ü, then z.
  EXPECT_EQ(ReadBytes(target), "a=AA=0\r\nb\\\xC3\xBC=BB=7\r\nz=ZZ=-1\r\n");
  // The writer first fills "<target>.writing" and then renames it over the target, so the
  // temporary name must be gone after success.
  EXPECT_FALSE(fs::exists(dir.path() / "version.txt.writing"));

  std::vector<ResoureConfigInfo> back;
  // The written three-field lines read back with the size in the third field, so 7 survives the
  // round trip.
  ASSERT_TRUE(ReadResourceConfigFile(P(target), &back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].path, u"b\\ü");
  EXPECT_EQ(back[1].size, 7);
}

TEST(ResourceManifestFile, FailedOrEmptyWritesLeaveTheTargetAsItWas) {
  testsupport::TempDir dir;
  const fs::path target = dir.path() / "version.txt";
  WriteBytes(target, "old=OLD=1\r\n");
  // An empty map is refused before anything touches disk, so the old record stays byte for byte.
  EXPECT_FALSE(WriteManifestFile(P(target), {}));
  EXPECT_EQ(ReadBytes(target), "old=OLD=1\r\n");

  // The rename cannot replace a folder: the write fails and cleans up after itself.
  const fs::path folder = dir.path() / "taken";
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(WriteManifestFile(P(folder), MapOf({ResoureConfigInfo(u"a", u"AA", u"", 0, 0, 1)})));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(dir.path() / "taken.writing"));

  // The temporary file cannot be created in a missing folder.
  EXPECT_FALSE(WriteManifestFile(P(dir.path() / "missing" / "version.txt"),
                                 MapOf({ResoureConfigInfo(u"a", u"AA", u"", 0, 0, 1)})));
}

TEST(ResourceManifestFile, LinksPlantedAtTheRecordOrBesideItAreNeverWrittenThrough) {
  testsupport::TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path outside = dir.path() / "outside.txt";
  fs::create_directories(root);
  WriteBytes(outside, "outside");
  const auto map = MapOf({ResoureConfigInfo(u"a", u"AA", u"", 0, 0, 1)});
  struct Case {
    const char* name;
    const char* link;  // planted in the root, leading to the outside file
  };
  for (const Case& c : {Case{"at the temporary name of old", "version.txt.writing"},
                        Case{"at the record itself", "version.txt"}}) {
    SCOPED_TRACE(c.name);
    // Clears the record from the previous round so a link can be planted at its name. On the first
    // round nothing is there to remove.
    fs::remove(root / "version.txt");
    // The link leads out of the root. Writing through it would change outside.txt, which must keep
    // its bytes.
    fs::create_symlink(outside, root / c.link);
    ASSERT_TRUE(WriteManifestFile(P(root / "version.txt"), map));
    EXPECT_EQ(ReadBytes(outside), "outside");
    EXPECT_FALSE(fs::is_symlink(root / "version.txt"));
    EXPECT_EQ(ReadBytes(root / "version.txt"), "a=AA=1\r\n");
    // The record must be a regular file with mode 0644, whatever the link's target had. Masking
    // with perms::all drops the set-id and sticky bits.
    EXPECT_EQ(fs::status(root / "version.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  // No temporary file is left beside the record.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

TEST(ResourceManifestFile, LargeManifestsAreWrittenInSeveralFlushesWithTheSameResult) {
  testsupport::TempDir dir;
  ResourceConfigMap map;
  std::string expected;
  for (int i = 0; i < 40000; ++i) {  // about 2 MiB of lines
    char key[32];
    // Zero-padding to six digits makes key order match i order, which is what lets expected be
    // built in loop order. Each line is about 58 bytes.
    std::snprintf(key, sizeof key, "Paks\\file%06d.pak", i);
    map.emplace(W(key), ResoureConfigInfo(W(key), u"0123456789ABCDEF0123456789ABCDEF", u"", 0, 0, i));
    expected += std::string(key) + "=0123456789ABCDEF0123456789ABCDEF=" + std::to_string(i) + "\r\n";
  }
  // More than twice the buffer size forces at least two full flushes plus a remainder.
  ASSERT_GT(expected.size(), 2 * ManifestFileWriter::kBufferSize);
  ASSERT_TRUE(WriteManifestFile(P(dir.path() / "big.txt"), map));
  EXPECT_EQ(ReadBytes(dir.path() / "big.txt"), expected);
}

TEST(ResourceManifestFile, MergedWriterWritesBothMapsInTurn) {
  testsupport::TempDir dir;
  const fs::path target = dir.path() / "preversion.txt";
  const auto first = MapOf({ResoureConfigInfo(u"b", u"B1", u"", 0, 0, 1)});
  const auto second = MapOf({ResoureConfigInfo(u"a", u"A2", u"", 0, 0, 2), ResoureConfigInfo(u"b", u"B2", u"", 0, 0, 3)});
  ASSERT_TRUE(WriteMergedManifestFile(P(target), first, second));
  // The first map is written whole, then the second, with no merging. The path "b" therefore
  // appears twice, B1 before B2.
  EXPECT_EQ(ReadBytes(target), "b=B1=1\r\na=A2=2\r\nb=B2=3\r\n");
  // An empty first map is allowed as long as the second has entries.
  ASSERT_TRUE(WriteMergedManifestFile(P(target), {}, second));
  EXPECT_EQ(ReadBytes(target), "a=A2=2\r\nb=B2=3\r\n");
  // With both maps empty the write is refused, and the record from the previous write stays as it
  // was.
  EXPECT_FALSE(WriteMergedManifestFile(P(target), {}, {}));
  EXPECT_EQ(ReadBytes(target), "a=A2=2\r\nb=B2=3\r\n");
}

// ---- diff.json ----

const ResourceConfigMap kCdn = MapOf({ResoureConfigInfo(u"a.pak", u"FULLMD5", u"2.0", 10, 20, 300)});

TEST(ResourceDiffManifest, ReadsTheElementOfTheInstalledVersion) {
  // Two elements name oldVer 1.0. The entries come from d.pkg, the one carrying a fileList. The
  // 0.9 element carries an empty fileList.
  const std::string json = R"([
    {"oldVer": "1.0", "newVer": "2.0", "pkgName": "p1.pkg"},
    {"oldVer": "0.9", "newVer": "2.0", "pkgName": "other.pkg", "fileList": []},
    {"oldVer": "1.0", "newVer": "2.0", "pkgName": "d.pkg", "fileList": [
      {"filePath": "a.pak", "changeType": 2, "offsetStart": 7, "length": 8, "fileMd5": "NEWMD5", "diffPatchMD5": "PM"},
      {"filePath": "new.pak", "fileMd5": "N"}
    ]}])";
  std::vector<ResoureConfigInfo> list;
  ASSERT_TRUE(ParseDiffManifestJson("1.0", json, &list, kCdn));
  ASSERT_EQ(list.size(), 2u);
  const ResoureConfigInfo& a = list[0];
  EXPECT_EQ(a.path, u"a.pak");
  EXPECT_EQ(a.md5, u"NEWMD5");
  EXPECT_EQ(a.version, u"2.0");
  EXPECT_EQ(a.offset, 7);
  EXPECT_EQ(a.length, 8);
  // md5, offset and length come from the diff element, while size is looked up in the full
  // manifest: kCdn gives a.pak the size 300.
  EXPECT_EQ(a.size, 300) << "size comes from the full manifest";
  // Diff entries are marked with kind 3. changeType is copied from the element and stays -1 where
  // the element has none.
  EXPECT_EQ(a.resourceKind, 3);
  EXPECT_EQ(a.changeType, 2);
  EXPECT_EQ(a.diffPatchMd5, u"PM");
  EXPECT_EQ(a.pkgName, "d.pkg");
  const ResoureConfigInfo& added = list[1];
  EXPECT_EQ(added.changeType, -1);
  EXPECT_EQ(added.offset, 0);
  EXPECT_EQ(added.length, 0);
  EXPECT_EQ(added.size, -1) << "not in the full manifest";

  std::vector<ResoureConfigInfo> none;
  // An element found for the installed version with an empty fileList is a success that adds
  // nothing. Compare "[]" below, where no element matches and the text is refused.
  EXPECT_TRUE(ParseDiffManifestJson("0.9", json, &none, kCdn));
  EXPECT_TRUE(none.empty());
}

TEST(ResourceDiffManifest, RefusesWhatIsNotAUsableDiff) {
  const std::string whole = R"([{"oldVer": "1.0", "fileList": []}])";
  // The cases cover trailing data after the array, top-level shapes other than an array of
  // elements, no element for version 1.0, and fields of the wrong JSON type, such as a negative
  // offset, a fractional length, or a number given as a string.
  const std::string cases[] = {
      // Damage is not the end of the text.
      whole + std::string("\0", 1),
      std::string(R"([{"oldVer": "1.0", "fileList": [)") + std::string("\0", 1) + R"({"filePath": "a"}]}])",
      whole + "garbage",
      whole + whole,
      "not json",
      R"({"oldVer": "1.0", "fileList": []})",
      "[]",
      R"([{"oldVer": "0.1", "fileList": []}])",
      R"([{"oldVer": "1.0", "fileList": {}}])",
      R"([{"oldVer": "1.0", "fileList": [{"filePath": "a", "offsetStart": -1}]}])",
      R"([{"oldVer": "1.0", "fileList": [{"filePath": "a", "length": 1.5}]}])",
      R"([{"oldVer": "1.0", "fileList": [{"filePath": "a", "length": "12"}]}])",
      R"([{"oldVer": "1.0", "fileList": [{"filePath": 5}]}])",
      R"([{"oldVer": "1.0", "fileList": [{"filePath": "a", "changeType": "2"}]}])",
      R"([{"oldVer": "1.0", "fileList": ["a"]}])",
      R"([{"oldVer": "1.0", "newVer": 2, "fileList": []}])",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    std::vector<ResoureConfigInfo> list;
    EXPECT_FALSE(ParseDiffManifestJson("1.0", json, &list, kCdn));
    EXPECT_TRUE(list.empty());
  }
}

TEST(ResourceDiffManifest, MalformedUtf8TextsBecomeEmpty) {
  std::vector<ResoureConfigInfo> list;
  ASSERT_TRUE(ParseDiffManifestJson(
      "1.0", "[{\"oldVer\": \"1.0\", \"fileList\": [{\"filePath\": \"a\", \"fileMd5\": \"\xC3\"}]}]", &list, kCdn));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].md5.empty());
  // An empty UTF-8 string converts to an empty CString.
  EXPECT_EQ(Utf8ToCString(""), u"");
}

}  // namespace
