// The repair or verification the page polls: which of the two it is, where it stands, its progress and how
// it ended. The page's start begins it whole and its result ends it; nothing of an earlier run's progress
// is seen by the next.
//
// Threads: the start (thread 0), the resource manager's threads (progress, result) and the page's polls
// each touch single values; a poll that sees the end also sees how many files the run restored, which is
// written first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "download/manifest_fault.h"
#include "mainwnd/game_holder.h"

namespace mainwnd {

enum class RepairKind { kRepair, kVerify };

// Where the run stands, as "GetFixGameInfo" reports it.
enum RepairStatus : int {
  kRepairSucceeded = 0,
  kRepairFailed = 1,
  kRepairChecking = 2,
  kRepairDownloading = 3,  // the damaged files are fetched again
  kRepairRefusedBusy = 4,  // nothing ran: another run held the game folder (refusedBy says which)
};

class RepairRun {
 public:
  struct Snapshot {
    RepairStatus status = kRepairChecking;
    uint64_t total = 0;  // bytes to check, or to fetch again
    uint64_t done = 0;
    double speed = 0;
    double secondsLeft = 0;
    uint64_t repairedFiles = 0;  // once it succeeded
    // Once it succeeded: the version it made a folder of another version (its files are that version's now,
    // none of them damage); empty for a repair of the version the folder held.
    std::string madeVersion;
    GameHolder refusedBy = GameHolder::kNone;
    std::string linkOut;  // once it failed for a link below the game folder that leads out of it: that link
    // Once it failed: what its download gave up on (a PublicInfo::DOWNLOAD_RETURN_TYPE and the engine's text),
    // 0 when nothing told why.
    int errorCode = 0;
    std::string errorText;
    // Once it failed because the CDN manifest could not be read: why (the files were still checked against the
    // installed list), and how many of them that check found missing or damaged.
    ManifestFault downloadServer = ManifestFault::kNone;
    uint64_t damagedFiles = 0;
  };

  // Checking, nothing done yet. checkBase: the resource manager's count of file checks so far; a higher
  // count means this run's own check has begun.
  void Begin(RepairKind kind, uint64_t checkBase);
  void Progress(RepairStatus status, uint64_t total, uint64_t done, double speed, double secondsLeft);
  void Succeed(uint64_t repairedFiles, const std::string& madeVersion = std::string());
  void Fail(int errorCode = 0, const std::string& errorText = std::string());
  // Failed because a link below the game folder leads out of it: nothing was written through it.
  void FailForLink(const std::string& link);
  // Failed because the download server could not be read; damagedFiles: what the check against the installed
  // list found missing or damaged.
  void FailForServer(ManifestFault fault, uint64_t damagedFiles);
  void RefuseBusy(GameHolder holder);

  bool IsVerify() const { return m_kind.load() == RepairKind::kVerify; }
  uint64_t CheckBase() const { return m_checkBase.load(); }
  Snapshot Read() const;

 private:
  std::atomic<RepairKind> m_kind{RepairKind::kRepair};
  std::atomic<RepairStatus> m_status{kRepairChecking};
  std::atomic<uint64_t> m_total{0};
  std::atomic<uint64_t> m_done{0};
  std::atomic<double> m_speed{0};
  std::atomic<double> m_secondsLeft{0};
  std::atomic<uint64_t> m_repairedFiles{0};
  std::atomic<uint64_t> m_checkBase{0};
  std::atomic<GameHolder> m_refusedBy{GameHolder::kNone};
  // guards m_linkOut, m_errorCode, m_errorText, m_downloadServer, m_damagedFiles and m_madeVersion
  mutable std::mutex m_failureMutex;
  std::string m_linkOut;
  std::string m_madeVersion;
  ManifestFault m_downloadServer = ManifestFault::kNone;
  uint64_t m_damagedFiles = 0;
  int m_errorCode = 0;
  std::string m_errorText;
};

}  // namespace mainwnd
