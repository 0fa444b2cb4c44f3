// Why a part file was refused: the class of the system's error, as the processors keep it for the report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "download/cdn_resource_data_processor.h"
#include "download/segment_download_data_processor.h"
#include "download_fakes.h"

namespace downloadtest {
namespace {

TEST(WriteRefusalOf, NamesDeniedAccessSystemLimitsAndAFullDisk) {
  const std::pair<int, WriteRefusal> cases[] = {
      {EACCES, WriteRefusal::kAccessDenied}, {EPERM, WriteRefusal::kAccessDenied}, {EROFS, WriteRefusal::kAccessDenied},
      {EMFILE, WriteRefusal::kSystemLimit},  {ENFILE, WriteRefusal::kSystemLimit}, {ENOMEM, WriteRefusal::kSystemLimit},
      {ENOSPC, WriteRefusal::kNoSpace},      {EDQUOT, WriteRefusal::kNoSpace},     {EBUSY, WriteRefusal::kOther},
      {EFBIG, WriteRefusal::kOther},         {EIO, WriteRefusal::kOther},          {0, WriteRefusal::kOther}};
  for (auto [error, refusal] : cases) EXPECT_EQ(WriteRefusalOf(error), refusal) << "errno " << error;
}

// The soft descriptor limit a few above the lowest free descriptor: the next file opened lands in the
// descriptors the process keeps in reserve, while a few stay free for the runtime (a sanitizer's checks
// open a pipe). Descriptors held first put the lowest free one high enough for a reserve of that size.
// Restored on destruction.
class DescriptorsNearlyGone {
 public:
  DescriptorsNearlyGone() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    for (int i = 0; i < kHeld; ++i) held_.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(probe);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(probe) + kLeftFree;
    lowered_ = probe >= 0 && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorsNearlyGone() {
    setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : held_) close(fd);
  }
  bool lowered() const { return lowered_; }

 private:
  static constexpr int kHeld = 40;
  static constexpr int kLeftFree = 6;  // below a quarter of the lowered limit: all inside the reserve

  rlimit saved_{};
  std::vector<int> held_;
  bool lowered_ = false;
};

// A part file is opened when its first bytes arrive.
TEST(PartFile, AChunkRefusedAtTheDescriptorLimitIsASystemLimitAndPassesOnceDescriptorsAreFree) {
  testsupport::TempDir dir;
  const DownloadTaskInfo task({"http://cdn/pkg"}, u"a.bin", 2, u"res", 0, 10, u"", 10, -1, u"");
  CDNResourceDataProcessor processor(task, Utf8ToUtf16(dir.str() + "/"), false, nullptr);
  int64_t start = 0;
  ASSERT_EQ(processor.DownloadDataStart(10, start), 1);
  {
    DescriptorsNearlyGone limit;
    ASSERT_TRUE(limit.lowered());
    EXPECT_EQ(processor.DownloadData("01234", 5), 0);
  }
  EXPECT_EQ(processor.Refusal(), WriteRefusal::kSystemLimit);
  EXPECT_FALSE(processor.AccessDenied());

  start = 0;
  ASSERT_EQ(processor.DownloadDataStart(10, start), 1);
  EXPECT_EQ(processor.Refusal(), WriteRefusal::kOther);
  EXPECT_EQ(processor.DownloadData("01234", 5), 1);
  processor.CloseFile();
}

// A combined range tells the strongest refusal of its children: a denied access, then a full disk, which no
// retry cures before the user acts, before a system limit.
TEST(SegmentRefusal, ADeniedAccessBeforeAFullDiskBeforeASystemLimitBeforeNone) {
  const DownloadTaskInfo first({"http://cdn/pkg"}, u"a", 2, u"res", 0, 4, u"", 4, -1, u"");
  const DownloadTaskInfo second({"http://cdn/pkg"}, u"b", 2, u"res", 4, 6, u"", 6, -1, u"");
  struct Case {
    WriteRefusal a, b, combined;
  };
  const Case cases[] = {
      {WriteRefusal::kOther, WriteRefusal::kOther, WriteRefusal::kOther},
      {WriteRefusal::kOther, WriteRefusal::kSystemLimit, WriteRefusal::kSystemLimit},
      {WriteRefusal::kSystemLimit, WriteRefusal::kAccessDenied, WriteRefusal::kAccessDenied},
      {WriteRefusal::kAccessDenied, WriteRefusal::kSystemLimit, WriteRefusal::kAccessDenied},
      {WriteRefusal::kNoSpace, WriteRefusal::kSystemLimit, WriteRefusal::kNoSpace},
      {WriteRefusal::kSystemLimit, WriteRefusal::kNoSpace, WriteRefusal::kNoSpace},
      {WriteRefusal::kNoSpace, WriteRefusal::kAccessDenied, WriteRefusal::kAccessDenied}};
  for (const Case& c : cases) {
    MemoryProcessor a(first), b(second);
    a.refusal = c.a;
    b.refusal = c.b;
    SegmentDownloadTaskInfo segment(first);
    segment.tasks.push_back(second);
    segment.length = 10;
    SegmentDownloadDataProcessor combined(segment, {&a, &b});
    EXPECT_EQ(combined.Refusal(), c.combined) << static_cast<int>(c.a) << "," << static_cast<int>(c.b);
  }
}

}  // namespace
}  // namespace downloadtest
