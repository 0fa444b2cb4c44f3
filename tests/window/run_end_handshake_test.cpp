// How a run's end reaches the page's polls of an idle run: each poll shows its last figures once more as
// running, and no end is handed over twice.
#include <gtest/gtest.h>

#include <vector>

#include "mainwnd/run_end_handshake.h"

namespace {

using mainwnd::RunEndHandshake;

enum class Step {
  kForget,
  kDownloadRunEnded,
  kPackageInstallEnded,
  kDownloadPoll,  // the step's `running` is what the poll shows
  kUnpackPoll,
  kPackagePoll,
};

struct Move {
  Step step;
  bool running = false;
};

struct HandshakeCase {
  const char* name;
  std::vector<Move> moves;
};

TEST(RunEndHandshakeTest, EachPollSeesAnEndOnce) {
  using S = Step;
  const HandshakeCase cases[] = {
      {"a download's end: each poll once, then idle",
       {{S::kDownloadRunEnded}, {S::kDownloadPoll, true}, {S::kUnpackPoll, true}, {S::kDownloadPoll, false},
        {S::kUnpackPoll, false}, {S::kDownloadPoll, false}}},
      // The download poll keeps the run going until the unpacking poll has shown the end too.
      {"the unpacking poll comes late",
       {{S::kDownloadRunEnded}, {S::kDownloadPoll, true}, {S::kDownloadPoll, true}, {S::kUnpackPoll, true},
        {S::kDownloadPoll, false}, {S::kUnpackPoll, false}}},
      {"the unpacking poll shows running until the download poll has shown the end",
       {{S::kDownloadRunEnded}, {S::kUnpackPoll, true}, {S::kUnpackPoll, true}, {S::kDownloadPoll, true},
        {S::kDownloadPoll, false}, {S::kUnpackPoll, false}}},
      {"a package install's end: its poll once",
       {{S::kForget}, {S::kDownloadPoll, false}, {S::kPackageInstallEnded}, {S::kPackagePoll, true},
        {S::kPackagePoll, false}}},
      {"a new run forgets an end no poll took",
       {{S::kDownloadRunEnded}, {S::kForget}, {S::kPackagePoll, false}, {S::kDownloadPoll, false},
        {S::kUnpackPoll, false}}},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunEndHandshake end;
    for (std::size_t i = 0; i < c.moves.size(); ++i) {
      const Move& move = c.moves[i];
      switch (move.step) {
        case S::kForget: end.Forget(); break;
        case S::kDownloadRunEnded: end.DownloadRunEnded(); break;
        case S::kPackageInstallEnded: end.PackageInstallEnded(); break;
        case S::kDownloadPoll: EXPECT_EQ(end.DownloadPollShowsRunning(), move.running) << "move " << i; break;
        case S::kUnpackPoll: EXPECT_EQ(end.UnpackPollShowsRunning(), move.running) << "move " << i; break;
        case S::kPackagePoll: EXPECT_EQ(end.PackagePollShowsRunning(), move.running) << "move " << i; break;
      }
    }
  }
}

}  // namespace
