// What a ranged transfer does after an attempt, decided from the attempt's outcome alone.
#include "download/attempt_decision.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Action = AttemptAction;

// Sizes of 2^20 bytes, used for the downloaded and length fields of ranged transfers.
constexpr int64_t kMiB = 1048576;

// One outcome and the whole decision expected from it. shortBody defaults to false, so only the
// partial-body cases set it.
struct DecisionCase {
  const char* name;
  AttemptOutcome outcome;
  Action action;
  // The curl code the attempt reports, which may differ from the outcome's own. A refused range
  // becomes CURLE_RANGE_ERROR, a short body CURLE_PARTIAL_FILE, and an error status that came with
  // result 0 becomes CURLE_HTTP_RETURNED_ERROR.
  int result;
  int urlIndex;  // of the next attempt
  bool shortBody = false;
};

// Taking the array by reference lets each table pass whole, with its length deduced.
template <std::size_t N>
void ExpectDecisions(const DecisionCase (&cases)[N]) {
  // DecideAttempt sees only the outcome, so the cases are independent and their order here does
  // not matter.
  for (const DecisionCase& c : cases) {
    const AttemptDecision d = DecideAttempt(c.outcome);
    // The action is compared as an int so that a mismatch prints as a plain number.
    EXPECT_EQ(static_cast<int>(d.action), static_cast<int>(c.action)) << c.name;
    EXPECT_EQ(d.result, c.result) << c.name;
    EXPECT_EQ(d.urlIndex, c.urlIndex) << c.name;
    EXPECT_EQ(d.shortBody, c.shortBody) << c.name;
  }
}

// The cases follow the rules in the order they are tried. These are a missing diff manifest, a
// slow reconnect, an error status with a host left, completion, a stop, a non-retryable failure,
// and last the retry window. Cases that leave urlCount out act as a single host at index 0. A slow
// reconnect moves to the next host and wraps after the last, so 2 of 3 goes to 0. Outside a stop,
// a result of 0 with transferRunning cleared counts as a failure, not a completion.
TEST(AttemptDecision, FollowsTheRulesInOrder) {
  // The window timings fix its length. At 15999 ms since the first failure the same host is
  // retried; at 16 s the next host is taken. Past the window on the last host, other active
  // threads make the attempt step aside back to host 0. Otherwise a resource file reports the host
  // unstable, and either manifest gives up.
  const DecisionCase cases[] = {
      {"missing diff manifest finishes, other hosts untried",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 404, .type = kTaskDiffConfig, .urlCount = 3},
       Action::kDiffMissFinish, CURLE_HTTP_RETURNED_ERROR, 0},

      {"slow transfer, one host: reconnect to it",
       {.curlResult = CURLE_ABORTED_BY_CALLBACK, .httpStatus = 206, .slowReconnectRequested = true,
        .downloaded = 10 * kMiB, .length = 50 * kMiB},
       Action::kSlowReconnect, CURLE_ABORTED_BY_CALLBACK, 0},
      {"slow transfer, first of three hosts: the second",
       {.curlResult = CURLE_ABORTED_BY_CALLBACK, .httpStatus = 206, .slowReconnectRequested = true,
        .downloaded = 10 * kMiB, .length = 50 * kMiB, .urlIndex = 0, .urlCount = 3},
       Action::kSlowReconnect, CURLE_ABORTED_BY_CALLBACK, 1},
      {"slow transfer, last of three hosts: round to the first",
       {.curlResult = CURLE_ABORTED_BY_CALLBACK, .httpStatus = 206, .slowReconnectRequested = true,
        .downloaded = 10 * kMiB, .length = 50 * kMiB, .urlIndex = 2, .urlCount = 3},
       Action::kSlowReconnect, CURLE_ABORTED_BY_CALLBACK, 0},

      {"HTTP 503 with a host left: the next one",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 503, .urlIndex = 0, .urlCount = 2},
       Action::kNextUrlAfterHttpError, CURLE_HTTP_RETURNED_ERROR, 1},

      {"range arrived",
       {.httpStatus = 206, .downloaded = 1000, .length = 1000},
       Action::kComplete, 0, 0},
      {"range held already, nothing requested",
       {.downloaded = 1000, .length = 1000, .urlCount = 2},
       Action::kComplete, 0, 0},
      {"stopped while receiving: the refused chunk ends the attempt",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .stopRequested = true, .downloaded = 300,
        .length = 1000, .urlCount = 2},
       Action::kPark, CURLE_WRITE_ERROR, 0},
      {"stopped as the last bytes arrived: parks, and completes after the restart without a request",
       {.httpStatus = 206, .stopRequested = true, .downloaded = 1000, .length = 1000, .urlCount = 2},
       Action::kPark, 0, 0},
      {"stopped while nothing arrived: the watchdog ended the attempt",
       {.stopRequested = true, .transferRunning = false, .length = 1000, .urlIndex = 1, .urlCount = 2},
       Action::kPark, 0, 1},

      {"non-retryable with hosts left: the next one at once",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .urlIndex = 0, .urlCount = 3},
       Action::kNextUrlNow, CURLE_WRITE_ERROR, 1},
      {"non-retryable on the last host of a resource file: report",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .urlIndex = 2, .urlCount = 3},
       Action::kReportUnavailable, CURLE_WRITE_ERROR, 2},
      {"non-retryable on the last host of the manifest: return it",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 403, .type = kTaskResourceConfig},
       Action::kManifestGiveUp, CURLE_HTTP_RETURNED_ERROR, 0},
      {"non-retryable on the last host of the diff manifest: return it",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 500, .type = kTaskDiffConfig, .urlIndex = 1,
        .urlCount = 2},
       Action::kManifestGiveUp, CURLE_HTTP_RETURNED_ERROR, 1},

      {"first retryable failure: the window opens, same host",
       {.curlResult = CURLE_COULDNT_CONNECT, .urlIndex = 1, .urlCount = 2},
       Action::kOpenRetryWindow, CURLE_COULDNT_CONNECT, 1},
      {"retryable within the window: same host",
       {.curlResult = CURLE_OPERATION_TIMEDOUT, .urlCount = 2, .retryWindowOpen = true,
        .sinceFirstFailure = milliseconds(15999)},
       Action::kRetrySameUrl, CURLE_OPERATION_TIMEDOUT, 0},
      {"stop set within the window: park instead of backing off",
       {.stopRequested = true, .transferRunning = false, .urlCount = 2, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(3)},
       Action::kPark, 0, 0},
      {"window over, a host left: the next one",
       {.curlResult = CURLE_RECV_ERROR, .urlIndex = 0, .urlCount = 3, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(16)},
       Action::kNextUrlAfterWindow, CURLE_RECV_ERROR, 1},
      {"window over on the last host while other threads download: step aside, then the first host",
       {.curlResult = CURLE_RECV_ERROR, .urlIndex = 2, .urlCount = 3, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(40), .otherThreadsActive = true},
       Action::kStepAside, CURLE_RECV_ERROR, 0},
      {"window over on the last host, nobody else downloading, resource file: report",
       {.curlResult = CURLE_RECV_ERROR, .urlIndex = 2, .urlCount = 3, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(40)},
       Action::kReportUnstable, CURLE_RECV_ERROR, 2},
      {"window over on the last host, nobody else downloading, manifest: return it",
       {.curlResult = CURLE_COULDNT_RESOLVE_HOST, .type = kTaskResourceConfig, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(16)},
       Action::kManifestNetworkGiveUp, CURLE_COULDNT_RESOLVE_HOST, 0},
      {"window over on the last host, nobody else downloading, diff manifest: return it",
       {.curlResult = CURLE_COULDNT_CONNECT, .type = kTaskDiffConfig, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(16)},
       Action::kManifestNetworkGiveUp, CURLE_COULDNT_CONNECT, 0},
  };
  ExpectDecisions(cases);
}

// Edge cases. A 503 on the last host falls through to the non-retryable path. Status 500 with
// result 0 still reports 22. A 404 finishes early only for the diff manifest; for the resource
// manifest it is an ordinary error. A malformed URL skips to the next host at once (1 of 3 goes to
// 2). A manifest body is not checked against length. Type 4, outside the named task types, fails
// like a resource file.
TEST(AttemptDecision, EdgesOfTheRules) {
  const DecisionCase cases[] = {
      {"HTTP 503 on the last host is the non-retryable 22",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 503, .urlIndex = 1, .urlCount = 2},
       Action::kReportUnavailable, CURLE_HTTP_RETURNED_ERROR, 1},
      {"an error status that libcurl let through still counts as 22",
       {.httpStatus = 500, .type = kTaskResourceConfig},
       Action::kManifestGiveUp, CURLE_HTTP_RETURNED_ERROR, 0},
      {"404 of the resource manifest is an ordinary HTTP error",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 404, .type = kTaskResourceConfig, .urlCount = 2},
       Action::kNextUrlAfterHttpError, CURLE_HTTP_RETURNED_ERROR, 1},
      {"interrupted attempt (result 0, transfer running cleared) is retried",
       {.transferRunning = false, .downloaded = 5 * kMiB, .length = 10 * kMiB},
       Action::kOpenRetryWindow, 0, 0},
      {"a URL that was not UTF-8 is refused by libcurl: the next host at once",
       {.curlResult = CURLE_URL_MALFORMAT, .urlIndex = 1, .urlCount = 3},
       Action::kNextUrlNow, CURLE_URL_MALFORMAT, 2},
      {"a manifest body is not held to the range length",
       {.httpStatus = 200, .type = kTaskResourceConfig, .downloaded = 10, .length = 4096},
       Action::kComplete, 0, 0},
      {"another task type fails like a resource file",
       {.curlResult = CURLE_RECV_ERROR, .type = static_cast<DownloadTaskType>(4), .retryWindowOpen = true,
        .sinceFirstFailure = seconds(16)},
       Action::kReportUnstable, CURLE_RECV_ERROR, 0},
  };
  ExpectDecisions(cases);
}

// Precedence between rules that match together. A missing diff manifest wins even over a stop. A
// slow reconnect wins over an error status. A stop cancels both the reconnect and the host switch,
// and the attempt parks with the curl code kept. A non-retryable failure ignores an open window.
// Hosts left go before stepping aside, and a manifest steps aside like any file.
TEST(AttemptDecision, FirstMatchingRuleWins) {
  const DecisionCase cases[] = {
      {"a missing diff manifest finishes even when stopped",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 404, .type = kTaskDiffConfig, .stopRequested = true,
        .urlCount = 2},
       Action::kDiffMissFinish, CURLE_HTTP_RETURNED_ERROR, 0},
      {"a slow reconnect goes before an error status",
       {.curlResult = CURLE_ABORTED_BY_CALLBACK, .httpStatus = 503, .slowReconnectRequested = true, .urlCount = 2},
       Action::kSlowReconnect, CURLE_ABORTED_BY_CALLBACK, 1},
      {"no slow reconnect for a stopped request",
       {.curlResult = CURLE_ABORTED_BY_CALLBACK, .httpStatus = 206, .stopRequested = true,
        .slowReconnectRequested = true, .urlCount = 2},
       Action::kPark, CURLE_ABORTED_BY_CALLBACK, 0},
      {"no host switch for a stopped request's error status",
       {.curlResult = CURLE_HTTP_RETURNED_ERROR, .httpStatus = 503, .stopRequested = true, .urlCount = 2},
       Action::kPark, CURLE_HTTP_RETURNED_ERROR, 0},
      {"a non-retryable failure ignores an open window",
       {.curlResult = CURLE_WRITE_ERROR, .urlIndex = 1, .urlCount = 2, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(1)},
       Action::kReportUnavailable, CURLE_WRITE_ERROR, 1},
      {"hosts left go before stepping aside",
       {.curlResult = CURLE_COULDNT_CONNECT, .urlIndex = 0, .urlCount = 2, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(20), .otherThreadsActive = true},
       Action::kNextUrlAfterWindow, CURLE_COULDNT_CONNECT, 1},
      {"a manifest steps aside too while other threads download",
       {.curlResult = CURLE_COULDNT_CONNECT, .type = kTaskResourceConfig, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(20), .otherThreadsActive = true},
       Action::kStepAside, CURLE_COULDNT_CONNECT, 0},
  };
  ExpectDecisions(cases);
}

// Checks of the answer and of the part file that come before the host is blamed.
TEST(AttemptDecision, AnswerAndPartFileChecks) {
  // These checks come before the host is blamed. A refused range becomes CURLE_RANGE_ERROR and
  // moves on at once, whatever the status. A 206 body shorter than length becomes
  // CURLE_PARTIAL_FILE, sets shortBody and enters the retry window, unless a stop parks it or
  // quitting completes it. A refused write reopens the part file on the same host once
  // (writeFailures 0). A second refusal, or one for lack of permission, is reported at once. A
  // stop still parks before any of these.
  const DecisionCase cases[] = {
      {"an answer without the requested range: the next host at once",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 200, .rangeRefused = true, .length = 1000, .urlCount = 2},
       Action::kNextUrlNow, CURLE_RANGE_ERROR, 1},
      {"an answer without the requested range on the last host: report",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .rangeRefused = true, .length = 1000},
       Action::kReportUnavailable, CURLE_RANGE_ERROR, 0},
      {"a body shorter than the range is a partial file, retried",
       {.httpStatus = 206, .downloaded = 500, .length = 1000, .urlCount = 2},
       Action::kOpenRetryWindow, CURLE_PARTIAL_FILE, 0, true},
      {"a short body within the window: same host again",
       {.httpStatus = 206, .downloaded = 500, .length = 1000, .urlCount = 2, .retryWindowOpen = true,
        .sinceFirstFailure = seconds(2)},
       Action::kRetrySameUrl, CURLE_PARTIAL_FILE, 0, true},
      {"a stopped request's body is not short: it parks",
       {.httpStatus = 206, .stopRequested = true, .downloaded = 500, .length = 1000},
       Action::kPark, 0, 0},
      {"a body cut by the shutdown is not short (the request returns before completing anything)",
       {.httpStatus = 206, .quitting = true, .downloaded = 500, .length = 1000},
       Action::kComplete, 0, 0},
      {"a refused write reopens the part file on the same host",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .writeRefused = true, .length = 1000, .urlCount = 3},
       Action::kReopenPartFile, CURLE_WRITE_ERROR, 0},
      {"a second refused write is reported",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .writeRefused = true, .writeFailures = 1,
        .length = 1000, .urlCount = 3},
       Action::kReportWriteFailure, CURLE_WRITE_ERROR, 0},
      {"a write refused for lack of permission is reported at once",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .writeRefused = true, .accessDenied = true,
        .length = 1000, .urlCount = 3},
       Action::kReportWriteFailure, CURLE_WRITE_ERROR, 0},
      {"a refused write of a stopped request parks",
       {.curlResult = CURLE_WRITE_ERROR, .httpStatus = 206, .stopRequested = true, .writeRefused = true,
        .length = 1000},
       Action::kPark, CURLE_WRITE_ERROR, 0},
  };
  ExpectDecisions(cases);
}

}  // namespace
