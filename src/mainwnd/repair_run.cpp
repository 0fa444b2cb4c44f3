/*
 * Records one repair or verification run for the page's polls. Counters are single atomics, while
 * the failure and version texts sit together under one mutex. Every end writes its details before
 * its status, and Read loads the status first, so a poll that sees an ending also sees what that
 * ending recorded.
 */
#include "mainwnd/repair_run.h"

namespace mainwnd {

void RepairRun::Begin(RepairKind kind, uint64_t checkBase) {
  m_kind = kind;
  m_total = 0;
  m_done = 0;
  m_speed = 0;
  m_secondsLeft = 0;
  m_repairedFiles = 0;
  m_refusedBy = GameHolder::kNone;
  {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_linkOut.clear();
    m_madeVersion.clear();
    m_errorCode = 0;
    m_errorText.clear();
    m_downloadServer = ManifestFault::kNone;
    m_damagedFiles = 0;
  }
  m_checkBase = checkBase;
  // The status is stored last, after every earlier result is cleared, so a poll that sees this run
  // checking reads none of the last run's outcome.
  m_status = kRepairChecking;
}

void RepairRun::Progress(RepairStatus status, uint64_t total, uint64_t done, double speed, double secondsLeft) {
  m_total = total;
  m_done = done;
  m_status = status;
  m_speed = speed;
  m_secondsLeft = secondsLeft;
}

void RepairRun::Succeed(uint64_t repairedFiles, const std::string& madeVersion) {
  m_repairedFiles = repairedFiles;
  {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_madeVersion = madeVersion;
  }
  m_status = kRepairSucceeded;
}

void RepairRun::Fail(int errorCode, const std::string& errorText) {
  {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_errorCode = errorCode;
    m_errorText = errorText;
  }
  m_status = kRepairFailed;
}

void RepairRun::FailForLink(const std::string& link) {
  {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_linkOut = link;
  }
  // Only the link is recorded; errorCode and errorText keep their earlier values.
  m_status = kRepairFailed;
}

void RepairRun::FailForServer(ManifestFault fault, uint64_t damagedFiles) {
  {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_downloadServer = fault;
    m_damagedFiles = damagedFiles;
  }
  m_status = kRepairFailed;
}

void RepairRun::RefuseBusy(GameHolder holder) {
  // A refusal always names a holder: kNone is reported as kOther.
  m_refusedBy = holder == GameHolder::kNone ? GameHolder::kOther : holder;
  m_status = kRepairRefusedBusy;
}

RepairRun::Snapshot RepairRun::Read() const {
  Snapshot s;
  s.status = m_status.load();
  s.total = m_total.load();
  s.done = m_done.load();
  s.speed = m_speed.load();
  s.secondsLeft = m_secondsLeft.load();
  s.repairedFiles = m_repairedFiles.load();
  s.refusedBy = m_refusedBy.load();
  // The failure fields are copied under one lock, so the code, text and link read together are
  // never mixed with a write in progress.
  std::lock_guard<std::mutex> lock(m_failureMutex);
  s.linkOut = m_linkOut;
  s.madeVersion = m_madeVersion;
  s.errorCode = m_errorCode;
  s.errorText = m_errorText;
  s.downloadServer = m_downloadServer;
  s.damagedFiles = m_damagedFiles;
  return s;
}

}  // namespace mainwnd
