// The combined-range processor: routing one body to the children whose ranges hold its bytes, and
// resuming after exactly the bytes the children hold.
#include <gtest/gtest.h>

#include "download/segment_download_data_processor.h"
#include "download_fakes.h"

namespace downloadtest {
namespace {

DownloadTaskInfo Task(const char16_t* key, int64_t start, int64_t length) {
  return DownloadTaskInfo({"http://cdn/pkg"}, key, 2, u"res", start, length, u"", length, -1, u"");
}

// Children "a" (bytes 100-103) and "b" (bytes 104-109) of one range starting at 100.
class SegmentTest : public ::testing::Test {
 protected:
  SegmentTest() : a(Task(u"a", 100, 4)), b(Task(u"b", 104, 6)) {
    segment = SegmentDownloadTaskInfo(a.TaskInfo());
    segment.tasks.push_back(b.TaskInfo());
    segment.length = 10;
  }
  SegmentDownloadDataProcessor Make() { return SegmentDownloadDataProcessor(segment, {&a, &b}); }

  MemoryProcessor a, b;
  SegmentDownloadTaskInfo segment;
  const std::string body = "0123456789";
};

TEST_F(SegmentTest, ChunkAcrossBoundarySplitsAndCompletesEachChildAtItsLastByte) {
  auto s = Make();
  int64_t start = 0;
  ASSERT_EQ(s.DownloadDataStart(10, start), 1);
  EXPECT_EQ(start, 0);
  ASSERT_EQ(s.DownloadData(body.data(), 3), 1);
  EXPECT_EQ(a.completes, 0);
  ASSERT_EQ(s.DownloadData(body.data() + 3, 7), 1);
  EXPECT_EQ(a.Held(), "0123");
  EXPECT_EQ(b.Held(), "456789");
  EXPECT_EQ(a.completes, 1);  // before the transfer's end
  EXPECT_EQ(b.completes, 1);
  EXPECT_EQ(s.DownloadDataComplete(), 1);
  EXPECT_EQ(a.completes, 1);  // each child completes once
  EXPECT_EQ(b.completes, 1);
}

TEST_F(SegmentTest, BytesBeyondTheRangeAreRefusedAndEmptyChunksAccepted) {
  auto s = Make();
  int64_t start = 0;
  s.DownloadDataStart(10, start);
  EXPECT_EQ(s.DownloadData(body.data(), 0), 1);
  EXPECT_EQ(a.Held(), "");
  std::string more = body + "X";
  EXPECT_EQ(s.DownloadData(more.data(), 11), 0);
  EXPECT_EQ(b.Held(), "456789");  // what was routed before the stray byte stays
}

TEST_F(SegmentTest, ResumeAfterWholeFirstChildCompletesItWithoutBytes) {
  a.disk = "0123";
  b.disk = "45";
  auto s = Make();
  int64_t start = 0;
  ASSERT_EQ(s.DownloadDataStart(10, start), 1);
  EXPECT_EQ(start, 6);
  ASSERT_EQ(s.DownloadData(body.data() + 6, 4), 1);
  EXPECT_EQ(s.DownloadDataComplete(), 1);
  EXPECT_EQ(a.Held(), "0123");
  EXPECT_EQ(b.Held(), "456789");
  EXPECT_EQ(a.completes, 1);
}

struct HeldCase {
  const char* name;
  std::string a_held, b_held;
  int64_t expected_start;
  std::string b_after;  // what b holds after the start, before the stream reaches it
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class SegmentResume : public SegmentTest, public ::testing::WithParamInterface<HeldCase> {};

// Only bytes held from the range's first byte on, without a gap, count; anything else would be routed
// to the wrong child.
TEST_P(SegmentResume, StartsAfterTheUnbrokenRunOfHeldBytes) {
  const HeldCase& c = GetParam();
  a.disk = c.a_held;
  b.disk = c.b_held;
  auto s = Make();
  int64_t start = 0;
  ASSERT_EQ(s.DownloadDataStart(10, start), 1);
  EXPECT_EQ(start, c.expected_start);
  EXPECT_EQ(b.Held(), c.b_after);
  ASSERT_EQ(s.DownloadData(body.data() + start, static_cast<int>(10 - start)), 1);
  EXPECT_EQ(a.Held(), "0123");
  EXPECT_EQ(b.Held(), "456789");
}

INSTANTIATE_TEST_SUITE_P(Cases, SegmentResume,
                         ::testing::Values(HeldCase{"Nothing", "", "", 0, ""},
                                           HeldCase{"PartOfFirst", "01", "", 2, ""},
                                           HeldCase{"BytesAfterAGapAreDroppedWhenReached", "01", "456", 2, "456"},
                                           HeldCase{"FirstLongerThanItsRangeStartsOver", "0123xy", "", 0, ""},
                                           HeldCase{"WholeFirstAndPartOfSecond", "0123", "456", 7, "456"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A range may hold tens of thousands of files: a child after the one the stream resumes in is started when
// its first byte arrives, not before the transfer; an empty one, which no byte reaches, before it completes.
TEST_F(SegmentTest, AChildStartsWhenTheStreamReachesIt) {
  MemoryProcessor empty(Task(u"e", 110, 0));
  segment.tasks.push_back(empty.TaskInfo());
  SegmentDownloadDataProcessor s(segment, {&a, &b, &empty});
  int64_t start = 0;
  ASSERT_EQ(s.DownloadDataStart(10, start), 1);
  EXPECT_EQ(a.starts, 1);
  EXPECT_EQ(b.starts, 0);
  ASSERT_EQ(s.DownloadData(body.data(), 4), 1);
  EXPECT_EQ(b.starts, 0);  // a's last byte reaches no further
  ASSERT_EQ(s.DownloadData(body.data() + 4, 6), 1);
  EXPECT_EQ(b.starts, 1);
  EXPECT_EQ(b.Held(), "456789");
  EXPECT_EQ(empty.starts, 0);
  ASSERT_EQ(s.DownloadDataComplete(), 1);
  EXPECT_EQ(empty.starts, 1);
  EXPECT_EQ(empty.completes, 1);
  EXPECT_EQ(b.starts, 1);  // started once an attempt
}

// A child that cannot be started when the stream reaches it refuses the chunk, as a refused write does;
// the next attempt resumes in it and starts it again.
TEST_F(SegmentTest, AChildThatCannotStartWhenReachedRefusesTheChunk) {
  auto s = Make();
  int64_t start = 0;
  ASSERT_EQ(s.DownloadDataStart(10, start), 1);
  b.failStarts = 1;
  EXPECT_EQ(s.DownloadData(body.data(), 10), 0);
  EXPECT_EQ(a.Held(), "0123");
  EXPECT_EQ(a.completes, 1);
  start = 0;
  ASSERT_EQ(s.DownloadDataStart(10, start), 1);
  EXPECT_EQ(start, 4);
  ASSERT_EQ(s.DownloadData(body.data() + 4, 6), 1);
  EXPECT_EQ(b.Held(), "456789");
}

TEST_F(SegmentTest, StartingAgainKeepsChildrenCompletedEarlier) {
  // After a refused chunk the request starts the processor again; a child whose file was already handed
  // on must neither be started (it would discard its file) nor receive bytes again.
  auto s = Make();
  int64_t start = 0;
  s.DownloadDataStart(10, start);
  b.refuseAtSize = 1;
  EXPECT_EQ(s.DownloadData(body.data(), 6), 0);
  ASSERT_EQ(a.completes, 1);
  a.disk.clear();  // consumed downstream

  start = 0;
  ASSERT_EQ(s.DownloadDataStart(10, start), 1);
  EXPECT_EQ(a.starts, 1);
  EXPECT_EQ(start, 4);
  ASSERT_EQ(s.DownloadData(body.data() + 4, 6), 1);
  EXPECT_EQ(b.Held(), "456789");
  EXPECT_EQ(a.completes, 1);
}

TEST_F(SegmentTest, CompletingAChildTwiceCompletesItOnce) {
  auto s = Make();
  int64_t start = 0;
  s.DownloadDataStart(10, start);
  EXPECT_EQ(s.CompleteProcessor(&a), 1);
  EXPECT_EQ(s.CompleteProcessor(&a), 1);
  EXPECT_EQ(a.completes, 1);
  EXPECT_EQ(s.CompleteProcessor(nullptr), 0);
}

TEST(SegmentWithoutRange, EveryChildWithUrlsGetsTheWholeBody) {
  DownloadTaskInfo with_urls({"http://cdn/m"}, u"m", 1, u"", -1, 0, u"", 0, -1, u"");
  DownloadTaskInfo without_urls = with_urls;
  without_urls.urls.clear();
  MemoryProcessor first(with_urls), second(with_urls), skipped(without_urls);
  SegmentDownloadDataProcessor s(SegmentDownloadTaskInfo(with_urls), {&first, &second, &skipped});
  int64_t start = 0;
  ASSERT_EQ(s.DownloadDataStart(0, start), 1);
  ASSERT_EQ(s.DownloadData("abc", 3), 1);
  EXPECT_EQ(first.Held(), "abc");
  EXPECT_EQ(second.Held(), "abc");
  EXPECT_EQ(skipped.Held(), "");
}

TEST(DownloadTextProcessor, ByteOrderMarkRemovedOnlyAtTheStartAndBodyRestartsWithEachStart) {
  struct Case {
    std::string body, text;
  };
  for (const Case& c : {Case{"\xEF\xBB\xBF", ""}, Case{"\xEF\xBB", "\xEF\xBB"}, Case{"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
                        Case{"\xEF\xBB\xBFjson", "json"}}) {
    DownloadTextProcessor p;
    int64_t start = 0;
    p.DownloadDataStart(0, start);
    p.DownloadData("stale", 5);
    p.DownloadDataStart(0, start);
    p.DownloadData(c.body.data(), static_cast<int>(c.body.size()));
    std::string out = "x";
    p.GetDownloadData(out);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace downloadtest
