#include "download/attempt_decision.h"

#include <curl/curl.h>

bool Retryable(int curlResult) {
  switch (curlResult) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_AGAIN:
    case CURLE_NO_CONNECTION_AVAILABLE:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

AttemptDecision DecideAttempt(const AttemptOutcome& o) {
  const bool ranged = o.type == kTaskResourceFile;
  const bool manifest = o.type == kTaskResourceConfig || o.type == kTaskDiffConfig;
  const bool lastUrl = o.urlIndex >= o.urlCount - 1;
  const bool httpFailure = o.httpStatus != 0 && (o.httpStatus < 200 || o.httpStatus > 299);
  const bool stopped = o.stopRequested;

  AttemptDecision d;
  d.urlIndex = o.urlIndex;
  d.result = httpFailure && o.curlResult == CURLE_OK ? CURLE_HTTP_RETURNED_ERROR : o.curlResult;
  if (o.rangeRefused) {
    d.result = CURLE_RANGE_ERROR;
  } else if (d.result == CURLE_OK && o.transferRunning && ranged && o.downloaded < o.length && !o.quitting &&
             !stopped) {
    d.result = CURLE_PARTIAL_FILE;
    d.shortBody = true;
  }
  auto take = [&](AttemptAction action, int urlIndex) {
    d.action = action;
    d.urlIndex = urlIndex;
    return d;
  };

  // A part file that cannot be written is no fault of the host: another one would not help.
  if (o.writeRefused && !stopped && !o.quitting) {
    return take(o.writeFailures + 1 < kWriteAttempts && !o.accessDenied ? AttemptAction::kReopenPartFile
                                                                         : AttemptAction::kReportWriteFailure,
                o.urlIndex);
  }
  if (o.type == kTaskDiffConfig && o.httpStatus == 404) return take(AttemptAction::kDiffMissFinish, o.urlIndex);
  if (o.slowReconnectRequested && !stopped) {
    return take(AttemptAction::kSlowReconnect, o.urlCount > 1 ? (o.urlIndex + 1) % o.urlCount : o.urlIndex);
  }
  if (httpFailure && !stopped && !lastUrl) return take(AttemptAction::kNextUrlAfterHttpError, o.urlIndex + 1);
  // Whether the range arrived is settled here, from what the attempt saw: a restart that clears the stop
  // before the request parks must resume the range, never pass it off as complete.
  if (stopped) return take(AttemptAction::kPark, o.urlIndex);
  if (d.result == CURLE_OK && o.transferRunning) return take(AttemptAction::kComplete, o.urlIndex);

  // What is left failed, or was interrupted (result 0: the watchdog ended it, or no handle could be made).
  const bool interrupted = d.result == CURLE_OK;
  if (!interrupted && !Retryable(d.result)) {
    if (!lastUrl) return take(AttemptAction::kNextUrlNow, o.urlIndex + 1);
    return take(manifest ? AttemptAction::kManifestGiveUp : AttemptAction::kReportUnavailable, o.urlIndex);
  }
  if (!o.retryWindowOpen) return take(AttemptAction::kOpenRetryWindow, o.urlIndex);
  if (o.sinceFirstFailure < o.retryWindow) return take(AttemptAction::kRetrySameUrl, o.urlIndex);
  // The window stays open, so every further failure of this range moves on without backing off.
  if (!lastUrl) return take(AttemptAction::kNextUrlAfterWindow, o.urlIndex + 1);
  if (o.otherThreadsActive) return take(AttemptAction::kStepAside, 0);
  return take(manifest ? AttemptAction::kManifestNetworkGiveUp : AttemptAction::kReportUnstable, o.urlIndex);
}
