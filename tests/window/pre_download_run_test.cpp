// The pre-download card's run through the reports and presses that move it: what the card shows after each,
// and what each tells its caller.
#include "mainwnd/pre_download_run.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

namespace {

using mainwnd::PreDownloadRun;
using mainwnd::PreDownloadStatus;

enum class Event {
  kCheck,          // the card's check begins (answer: none)
  kResumedCheck,   // a retry's check, to go on into the download once sized
  kTakeSized,      // its size report (answer: whether the download goes on)
  kTransfer,       // the sized download begins
  kStop,           // Stop on the card (answer: whether a transfer was asked to stop)
  kPaused,         // the run reports it paused
  kEndingPaused,   // the paused run is ended so that it holds nothing
  kEndingPausedFailed,  // ... and could not be
  kFail,           // the run's end: a failure, error 3 (answer: the status it failed from, or "none")
  kDone,           // the run's end: its packages are all there
  kManifestFailed,
  kForget,         // a refused start, an uninstall, an update that removed the packages
  kResume,         // Resume or Retry on the card (answer: the status it resumed from)
};

struct Step {
  Event event;
  PreDownloadStatus after;
  std::string answer = "";
};

std::string Apply(PreDownloadRun& run, Event event) {
  switch (event) {
    case Event::kCheck: run.BeginCheck(false); return "";
    case Event::kResumedCheck: run.BeginCheck(true); return "";
    case Event::kTakeSized: return run.TakeResumeWhenSized() ? "true" : "false";
    case Event::kTransfer: run.BeginTransfer(); return "";
    case Event::kStop: return run.RequestStop() ? "true" : "false";
    case Event::kPaused: run.Paused(); return "";
    case Event::kEndingPaused: run.BeginEndingPaused(); return "";
    case Event::kEndingPausedFailed: run.CancelEndingPaused(); return "";
    case Event::kFail: {
      const auto before = run.EndFailed(3, u"connection reset");
      return before ? std::to_string(*before) : "none";
    }
    case Event::kDone: run.EndDone(); return "";
    case Event::kManifestFailed: run.ManifestFailed(); return "";
    case Event::kForget: run.Forget(); return "";
    case Event::kResume: return std::to_string(run.Resume());
  }
  return "";
}

struct RunCase {
  const char* name;
  std::vector<Step> steps;
};

using E = Event;
constexpr PreDownloadStatus kIdle = mainwnd::kPreDownloadIdle, kRunning = mainwnd::kPreDownloadRunning,
                            kPaused = mainwnd::kPreDownloadPaused, kFailed = mainwnd::kPreDownloadFailed,
                            kStopping = mainwnd::kPreDownloadStopRequested;

TEST(PreDownloadRunTest, EachReportAndPressMovesTheCardAsItShows) {
  const RunCase cases[] = {
      {"sized, started, done", {{E::kCheck, kIdle}, {E::kTakeSized, kIdle, "false"}, {E::kTransfer, kRunning},
                                {E::kDone, kIdle}}},
      {"stopped once, paused, resumed",
       {{E::kTransfer, kRunning}, {E::kStop, kStopping, "true"}, {E::kStop, kStopping, "false"},
        {E::kPaused, kPaused}, {E::kResume, kRunning, "3"}}},
      {"stop with nothing running", {{E::kStop, kIdle, "false"}}},
      // A check pauses nothing: a stop asked for while it sizes is taken back by Resume, and the check goes
      // on into the download once sized.
      {"stopped while a resumed check sizes, resumed",
       {{E::kResumedCheck, kRunning}, {E::kStop, kStopping, "true"}, {E::kResume, kRunning, "5"},
        {E::kTakeSized, kRunning, "true"}}},
      // A download stop is confirmed by the pause before the download may be resumed.
      {"stopped while the download sized by a check runs",
       {{E::kResumedCheck, kRunning}, {E::kTakeSized, kRunning, "true"}, {E::kTransfer, kRunning},
        {E::kStop, kStopping, "true"}, {E::kResume, kStopping, "1"}, {E::kPaused, kPaused},
        {E::kResume, kRunning, "3"}}},
      {"nothing to resume", {{E::kResume, kIdle, "1"}, {E::kTransfer, kRunning}, {E::kResume, kRunning, "1"}}},
      {"failed, then retried", {{E::kTransfer, kRunning}, {E::kFail, kFailed, "2"}, {E::kResume, kRunning, "4"}}},
      // The page waits for the size report of a check that never ran, not for a poll.
      {"a check that failed before its run", {{E::kCheck, kIdle}, {E::kFail, kFailed, "1"}}},
      {"a paused run ended to wait stays paused, once",
       {{E::kTransfer, kRunning}, {E::kPaused, kPaused}, {E::kEndingPaused, kPaused}, {E::kFail, kPaused, "none"},
        {E::kFail, kFailed, "3"}}},
      {"a paused run that could not be ended fails as any",
       {{E::kPaused, kPaused}, {E::kEndingPaused, kPaused}, {E::kEndingPausedFailed, kPaused},
        {E::kFail, kFailed, "3"}}},
      {"a done run forgets its ending", {{E::kEndingPaused, kIdle}, {E::kDone, kIdle}, {E::kFail, kFailed, "1"}}},
      {"a retry's check goes on once sized, once",
       {{E::kResumedCheck, kRunning}, {E::kTakeSized, kRunning, "true"}, {E::kTakeSized, kRunning, "false"}}},
      {"a forgotten retry does not go on", {{E::kResumedCheck, kRunning}, {E::kForget, kIdle},
                                            {E::kTakeSized, kIdle, "false"}, {E::kResume, kIdle, "1"}}},
      {"a failed manifest does not go on", {{E::kResumedCheck, kRunning}, {E::kManifestFailed, kFailed},
                                            {E::kTakeSized, kFailed, "false"}}},
      {"a failure's end does not go on", {{E::kResumedCheck, kRunning}, {E::kFail, kFailed, "2"},
                                          {E::kTakeSized, kFailed, "false"}}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    PreDownloadRun run;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      EXPECT_EQ(Apply(run, step.event), step.answer) << "step " << i;
      EXPECT_EQ(run.status(), step.after) << "step " << i;
    }
  }
}

TEST(PreDownloadRunTest, TheErrorIsThePollsUntilTheNextTransfer) {
  PreDownloadRun run;
  run.BeginTransfer();
  ASSERT_TRUE(run.EndFailed(3, u"connection reset"));
  Json::Value poll(Json::objectValue);
  run.error().WriteTo(&poll);
  EXPECT_EQ(poll["download_error_code"].asInt(), 3);
  EXPECT_EQ(poll["download_error_message"].asString(), "connection reset");
  ASSERT_EQ(run.Resume(), mainwnd::kPreDownloadFailed);  // a retry sizes again first: the error stays meanwhile
  run.error().WriteTo(&poll);
  EXPECT_EQ(poll["download_error_code"].asInt(), 3);
  run.BeginTransfer();
  run.error().WriteTo(&poll);
  EXPECT_EQ(poll["download_error_code"].asInt(), 0);
  EXPECT_EQ(poll["download_error_message"].asString(), "");
}

// A retry whose check fails before any transfer (its manifest could not be read) shows its own failure, not
// the transfer error of the run before it.
TEST(PreDownloadRunTest, ACheckThatFailsBeforeItsTransferShowsNoEarlierError) {
  PreDownloadRun run;
  run.BeginTransfer();
  ASSERT_TRUE(run.EndFailed(3, u"connection reset"));
  ASSERT_EQ(run.Resume(), mainwnd::kPreDownloadFailed);
  run.BeginCheck(true);
  run.ManifestFailed();
  ASSERT_EQ(run.status(), mainwnd::kPreDownloadFailed);
  Json::Value poll(Json::objectValue);
  run.error().WriteTo(&poll);
  EXPECT_EQ(poll["download_error_code"].asInt(), 0);
  EXPECT_EQ(poll["download_error_message"].asString(), "");
}

TEST(PreDownloadRunTest, AConfigurationWithoutAnOfferKeepsTheLastOffer) {
  PreDownloadRun run;
  EXPECT_EQ(run.offer().version, "");
  run.Configure(true, {{"http://a/", "http://b/"}, "2.0.0"}, true);
  EXPECT_EQ(run.offer().version, "2.0.0");
  EXPECT_EQ(run.offer().cdn, (std::vector<std::string>{"http://a/", "http://b/"}));
  EXPECT_TRUE(run.PackageOffered());
  // 2.0.0 is released: its packages may still wait for the install.
  run.Configure(false, {}, false);
  EXPECT_EQ(run.offer().version, "2.0.0");
  EXPECT_FALSE(run.PackageOffered());
  run.Configure(false, {}, true);
  EXPECT_TRUE(run.PackageOffered());
  run.PackageInstalled();
  EXPECT_FALSE(run.PackageOffered());
}

}  // namespace
