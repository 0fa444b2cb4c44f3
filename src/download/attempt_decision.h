// What a ranged transfer does after each attempt: finish, complete the range, park, move to
// another host, retry the same one after a back-off, step aside for the other download threads, or report
// the failure. The decision is pure (no clock, no logging, no host calls): the request reads the clock and
// asks its host before deciding and performs the step afterwards, all on the download thread that owns it.
#pragma once

#include <cstdint>

#include "download/download_task_info.h"
#include "download/download_tuning.h"

// Attempts of one range whose part file refused a write before the failure is reported.
constexpr int kWriteAttempts = 2;

// Everything the decision reads about one finished attempt and the request around it.
struct AttemptOutcome {
  int curlResult = 0;    // libcurl's result; 0 also when the attempt made no transfer
  long httpStatus = 0;   // 0: no answer
  DownloadTaskType type = kTaskResourceFile;
  bool stopRequested = false;    // paused, stopped, abandoned, or a failure was reported
  bool quitting = false;         // the owner is shutting the request down
  bool transferRunning = true;   // cleared: the watchdog or a shutdown ended the attempt early
  bool slowReconnectRequested = false;
  bool rangeRefused = false;     // the answer did not carry the requested bytes
  bool writeRefused = false;     // the processor could not write a chunk into its part file
  bool accessDenied = false;     // ... for lack of permission: opening it again cannot help
  int writeFailures = 0;         // earlier attempts of this range that ended with a refused write
  int64_t downloaded = 0;        // bytes of the range held after the attempt
  int64_t length = 0;
  int urlIndex = 0;
  int urlCount = 1;
  bool retryWindowOpen = false;
  DownloadTuning::ms sinceFirstFailure{0};  // meaningful while the window is open
  DownloadTuning::ms retryWindow = DownloadTuning{}.retryWindow;
  bool otherThreadsActive = false;  // the host counts more than this thread as downloading
};

enum class AttemptAction {
  kReopenPartFile,         // a write was refused: start the processor again, same URL
  kReportWriteFailure,     // refused again: report, then park
  kDiffMissFinish,         // there is no diff manifest: return now, ask no other host
  kSlowReconnect,          // a slow transfer was aborted: reconnect, round-robin over the hosts
  kNextUrlAfterHttpError,  // an HTTP error status with hosts left: the next host at once
  kComplete,               // the range arrived with the request running: complete it
  kPark,                   // the request is stopped: wait for the restart, then go on with the range
  kNextUrlNow,             // a non-retryable failure with hosts left: the next host at once
  kReportUnavailable,      // ... on the last host of a resource file: report, then park
  kManifestGiveUp,         // ... on the last host of a manifest: return the result
  kOpenRetryWindow,        // the first retryable or interrupted failure: open the window, back off, same URL
  kRetrySameUrl,           // within the window: back off, same URL
  kNextUrlAfterWindow,     // the window has passed with hosts left: the next host at once
  kStepAside,              // every host failed while other threads download: wait, start over at the first
  kReportUnstable,         // every host failed and nobody else downloads, resource file: report, then park
  kManifestNetworkGiveUp,  // ... manifest: return the result
};

struct AttemptDecision {
  AttemptAction action = AttemptAction::kComplete;
  int result = 0;          // the attempt's result, as Get returns it
  int urlIndex = 0;        // the URL of the next attempt
  bool shortBody = false;  // the body ended before the range did: the result became CURLE_PARTIAL_FILE
};

// libcurl results that may pass on another try of the same host.
bool Retryable(int curlResult);

// The first rule that applies wins.
AttemptDecision DecideAttempt(const AttemptOutcome& outcome);
