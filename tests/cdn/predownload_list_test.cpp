// The pre-download list file "prodownloadinfo.txt" and the unpacking of one package.
#include "download/zip_file_manager.h"

#include <gtest/gtest.h>

#include "cdn_test_util.h"
#include "temp_dir.h"

namespace {

using namespace cdntest;
using PublicInfo::PreDownloadInfo;

// A UTF-8 copy of one list entry, so whole lists compare with a single EXPECT_EQ and print
// readably when they differ; the defaulted == compares source, target and size.
struct Entry {
  std::string source, target;
  int64_t size;
  bool operator==(const Entry&) const = default;
};

// Converts each entry's UTF-16 source and target to UTF-8 and keeps the size and the list's order,
// so an entry read out of order shows up as a mismatch.
std::vector<Entry> Plain(const std::vector<PreDownloadInfo>& list) {
  std::vector<Entry> out;
  for (const auto& e : list) out.push_back({Utf16ToUtf8(e.source), Utf16ToUtf8(e.target), e.size});
  return out;
}

// Each test gets a fresh temporary folder. Folder() is the wide form handed to ZipFileManager, and
// File() is the same list path, which the tests write or inspect directly.
class PreDownloadListTest : public testing::Test {
 protected:
  CString Folder() const { return W(dir.path()); }
  fs::path File() const { return dir.path() / "prodownloadinfo.txt"; }
  testsupport::TempDir dir;
};

// Saving writes one source=target=size line per entry, ending in CRLF, with negative sizes kept as
// they are.
TEST_F(PreDownloadListTest, WrittenListReadsBackInOrder) {
  ZipFileManager::SavePreDownloadInfo({{u"Paks/a.pak.t", u"Paks/a.pak", 12}, {u"b.t", u"b", -3}}, Folder());
  EXPECT_EQ(ReadFile(File()), "Paks/a.pak.t=Paks/a.pak=12\r\nb.t=b=-3\r\n");

  // Reading does not clear the list: the entries read go after the one already there, and a
  // non-zero return means the read succeeded.
  std::vector<PreDownloadInfo> list = {{u"kept.t", u"kept", 1}};
  EXPECT_NE(ZipFileManager::GetPreDownloadInfo(Folder(), list), 0);
  EXPECT_EQ(Plain(list), (std::vector<Entry>{{"kept.t", "kept", 1}, {"Paks/a.pak.t", "Paks/a.pak", 12}, {"b.t", "b", -3}}));
}

TEST_F(PreDownloadListTest, ALinkInTheListsPlaceIsReplacedNeverWrittenThrough) {
  // A valid list behind the link, so that a read through it would show.
  const fs::path outside = dir.path() / "outside.txt";
  const std::string outsideList = "x.pak.t=x.pak=5\r\n";
  WriteFile(outside, outsideList);
  // The list's own name becomes a symbolic link to a valid list elsewhere. A read that followed it
  // would yield the x.pak entry.
  fs::create_symlink(outside, File());
  std::vector<PreDownloadInfo> list;
  EXPECT_EQ(ZipFileManager::GetPreDownloadInfo(Folder(), list), 0) << "a list is never read through a link";
  EXPECT_TRUE(list.empty());

  // Saving over the link replaces the link itself with a regular file, and the file it pointed at
  // keeps its text.
  ZipFileManager::SavePreDownloadInfo({{u"a.pak.t", u"a.pak", 12}}, Folder());
  EXPECT_EQ(ReadFile(outside), outsideList);
  EXPECT_FALSE(fs::is_symlink(File()));
  EXPECT_EQ(ReadFile(File()), "a.pak.t=a.pak=12\r\n");
}

// An empty list still creates the file, with no bytes. Reading it succeeds and adds nothing,
// unlike the missing file in the next test.
TEST_F(PreDownloadListTest, EmptyListWritesAnEmptyFileThatReadsAsNoEntries) {
  ZipFileManager::SavePreDownloadInfo({}, Folder());
  EXPECT_EQ(ReadFile(File()), "");
  std::vector<PreDownloadInfo> list;
  EXPECT_NE(ZipFileManager::GetPreDownloadInfo(Folder(), list), 0);
  EXPECT_TRUE(list.empty());
}

// With no file at all the read returns 0, and the list passed in keeps its one entry.
TEST_F(PreDownloadListTest, MissingFileIsAnErrorAndLeavesTheListAlone) {
  std::vector<PreDownloadInfo> list = {{u"x.t", u"x", 1}};
  EXPECT_EQ(ZipFileManager::GetPreDownloadInfo(Folder(), list), 0);
  EXPECT_EQ(list.size(), 1u);
}

// One accepted file text and the entries it must yield, in order.
struct ReadCase {
  const char* name;
  std::string text;
  std::vector<Entry> expected;
};

// Lets gtest print only the case name in failure messages, instead of the text and vector bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Reuses the fixture's temporary folder and list path. Each parameter's text is written as the
// list file before the read.
class PreDownloadReadTable : public PreDownloadListTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(PreDownloadReadTable, ReadsWhatTheLinesGive) {
  WriteFile(File(), GetParam().text);
  std::vector<PreDownloadInfo> list;
  EXPECT_NE(ZipFileManager::GetPreDownloadInfo(Folder(), list), 0);
  EXPECT_EQ(Plain(list), GetParam().expected);
}

// Accepted variations: LF-only endings, a UTF-8 byte-order mark before the first line, blank or
// all-space lines, spaces around fields, and fields past the third. Each yields only the first
// three fields.
INSTANTIATE_TEST_SUITE_P(
    Lines, PreDownloadReadTable,
    testing::Values(ReadCase{"Plain", "a.pak.t=a.pak=12\r\n", {{"a.pak.t", "a.pak", 12}}},
                    ReadCase{"LfOnly", "a.t=a=1\nb.t=b=2\n", {{"a.t", "a", 1}, {"b.t", "b", 2}}},
                    ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" "a.t=a=1\r\n", {{"a.t", "a", 1}}},
                    ReadCase{"BlankLinesAreSkipped", "a.t=a=1\r\n   \r\n\r\nb.t=b=2\r\n", {{"a.t", "a", 1}, {"b.t", "b", 2}}},
                    ReadCase{"SpacesAroundFieldsAreDropped", " a.t = a = 7 \r\n", {{"a.t", "a", 7}}},
                    ReadCase{"ExtraFieldsIgnored", "a.t=a=3=junk\r\n", {{"a.t", "a", 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged list is refused whole: read as the entries before the damage, it would install part of a
// version.
struct RefusedCase {
  const char* name;
  std::string text;
};

TEST_F(PreDownloadListTest, ADamagedListIsRefusedWhole) {
  // Each text is damaged on some line. The NUL case passes its full length, 28, so the zero byte
  // and the line after it are written too.
  const RefusedCase cases[] = {
      {"NulInside", std::string("a.t=a=1\r\nb.t=b=2\0\r\nc.t=c=3\r\n", 28)},
      {"MissingTarget", "a.t=a=1\r\nb.t==5\r\n"},
      {"SingleField", "a.t=a=1\r\nb.t\r\n"},
      {"FieldOfWhiteSpace", "a.t=a=1\r\nb.t= =5\r\n"},
      {"SizeWithUnit", "a.t=a=42MB\r\n"},
      {"SizeNotANumber", "a.t=a=1\r\nb.t=b=x\r\n"},
      {"SizeBeyond64Bits", "a.t=a=99999999999999999999\r\n"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(File(), c.text);
    // The list starts with one entry, so a refusal can be seen to leave it exactly as passed, with
    // none of the good lines before the damage appended.
    std::vector<PreDownloadInfo> list = {{u"kept.t", u"kept", 1}};
    EXPECT_EQ(ZipFileManager::GetPreDownloadInfo(Folder(), list), 0);
    EXPECT_EQ(Plain(list), (std::vector<Entry>{{"kept.t", "kept", 1}}));
  }
}

// a.pak.t is a complete gzip stream of 300000 bytes. b.pak.t is the same stream with its last 20
// bytes cut, next to an already installed b.pak.
TEST_F(PreDownloadListTest, UncompressUnpacksAWholePackageOnly) {
  const std::string data = Bytes(300000, 5);
  const std::string gz = Gzip(data);
  WriteFile(dir.path() / "a.pak.t", gz);
  WriteFile(dir.path() / "b.pak.t", gz.substr(0, gz.size() - 20));
  WriteFile(dir.path() / "b.pak", "installed");

  EXPECT_TRUE(ZipFileManager::GetInstance().Uncompress(W(dir.path() / "a.pak"), W(dir.path() / "a.pak.t")));
  EXPECT_EQ(ReadFile(dir.path() / "a.pak"), data);
  // The cut stream fails, and the installed b.pak keeps its bytes, so a failed unpack leaves the
  // target as it was.
  EXPECT_FALSE(ZipFileManager::GetInstance().Uncompress(W(dir.path() / "b.pak"), W(dir.path() / "b.pak.t")));
  EXPECT_EQ(ReadFile(dir.path() / "b.pak"), "installed");
  // A missing source fails without creating the target.
  EXPECT_FALSE(ZipFileManager::GetInstance().Uncompress(W(dir.path() / "c.pak"), W(dir.path() / "c.pak.t")));
  EXPECT_FALSE(fs::exists(dir.path() / "c.pak"));
}

}  // namespace
