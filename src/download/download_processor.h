// The two seams between the transfer machinery and what the bytes are for:
//  - DownloadDataProcessor: the sink of one download (part-file writer, in-memory text, combined range);
//  - DownloaderTaskProcessor: the owner of a dispatcher, which makes the processors and hears every result.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "download/download_task_info.h"

// Why the last refused start or chunk was refused, where the cause decides what the user is told and
// whether trying again before the user acts can help.
enum class WriteRefusal {
  kOther,         // a busy file, an I/O error and the like
  kAccessDenied,  // no permission (EACCES, EPERM, EROFS): the folder or its rights must change first
  kSystemLimit,   // the process or the system ran out of descriptors or memory (EMFILE, ENFILE, ENOMEM)
  kNoSpace,       // the file system or the user's quota is full (ENOSPC, EDQUOT): space must be freed first
};

// The class of a system error number from creating, opening or writing a file.
WriteRefusal WriteRefusalOf(int error);

// The fixed text the user is told (with SAVE_FILE_ERROR) for a game file that could not be opened (a refused
// start) or written (a refused chunk, an unpack), by what refused it.
const char16_t* SaveFailureText(WriteRefusal refusal, bool opening);

// Calling order of one ranged request, for the one processor it serves:
//  1. DownloadDataStart before an attempt (skipped when a resource-file request resumes after an
//     interruption; repeated while it answers 0, and called again after a refused chunk so the processor
//     reopens its files and reports what it holds);
//  2. DownloadData for each chunk;
//  3. DownloadDataComplete once, when the range has arrived and the request is not stopped;
//  4. CloseFile once when the request ends, whatever the outcome, and after every refused start, so that
//     a refused start holds no file while the request waits to try again.
// PauseHold may arrive at any moment from a stopping thread, DiscardCache from a resetting one.
class DownloadDataProcessor {
 public:
  DownloadDataProcessor() = default;
  explicit DownloadDataProcessor(const DownloadTaskInfo& task) : m_taskInfo(task) {}
  virtual ~DownloadDataProcessor() = default;

  // Prepares an attempt that delivers at most `total` bytes. A processor that already holds the first
  // bytes of its range adds their count to `start`; the request then asks only for the rest. 0 = not ready.
  virtual int DownloadDataStart(int64_t total, int64_t& start) = 0;
  // Every requested byte was delivered. 0 only produces a log line.
  virtual int DownloadDataComplete() = 0;
  // Consumes the next chunk of the range. 0 refuses it and aborts the attempt.
  virtual int DownloadData(const char* data, int length) = 0;
  virtual int GetDownloadData(std::string& out) = 0;
  // The request was paused or stopped: keep what is open so the transfer resumes where it stopped.
  virtual int PauseHold() = 0;
  // Forget what was received.
  virtual void Reset() = 0;
  // The dispatcher drops cached data.
  virtual void DiscardCache() = 0;
  // The request is over: release open files.
  virtual void CloseFile() = 0;
  virtual void ShowLog() = 0;
  // Why the last refused start or chunk was refused.
  virtual WriteRefusal Refusal() const { return WriteRefusal::kOther; }
  // The server announced the attempt's body as that many bytes long (its Content-Length), before the first.
  virtual void Announced(int64_t) {}
  // Refused for lack of permission: trying again before the user acts cannot help.
  bool AccessDenied() const { return Refusal() == WriteRefusal::kAccessDenied; }

  const DownloadTaskInfo& TaskInfo() const { return m_taskInfo; }

 protected:
  DownloadTaskInfo m_taskInfo;
};

// A text's bytes as they arrive, for a view that shows a slow list moving. Written by the download thread of
// the text, read by any thread.
struct TextArrival {
  std::atomic<bool> arriving{false};  // a transfer of the text has started and not ended
  std::atomic<uint64_t> received{0};  // bytes of its body so far
  std::atomic<uint64_t> announced{0};  // its length as the server announced it; 0 while none was
};

// Keeps the whole body in memory; serves the manifest and diff-manifest tasks.
class DownloadTextProcessor : public DownloadDataProcessor {
 public:
  using DownloadDataProcessor::DownloadDataProcessor;

  // Counts the body into arrival (which outlives the processor) from the next start on.
  void Follow(TextArrival* arrival) { m_arrival = arrival; }

  // Reserved at every start so a manifest of up to this size arrives without reallocating.
  static constexpr std::size_t kReserveBytes = 16 * 1024 * 1024;

  int DownloadDataStart(int64_t total, int64_t& start) override;
  int DownloadDataComplete() override { return 1; }
  int DownloadData(const char* data, int length) override;
  void Announced(int64_t bytes) override {
    if (m_arrival && bytes > 0) m_arrival->announced = static_cast<uint64_t>(bytes);
  }
  // The body without a leading UTF-8 byte-order mark.
  int GetDownloadData(std::string& out) override;
  int PauseHold() override { return 1; }
  void Reset() override {}
  void DiscardCache() override {}
  void CloseFile() override {}
  void ShowLog() override {}

 private:
  std::string m_body;
  TextArrival* m_arrival = nullptr;
};

// The owner of a DownloaderTaskDispatcher. Never deleted through this interface.
class DownloaderTaskProcessor {
 public:
  // One processor per task, still owned by the implementation; null when none can be made.
  virtual DownloadDataProcessor* CreateProcessor(const DownloadTaskInfo& task) = 0;
  // After each transfer, once per task of the combined range, in range order, on the download thread.
  virtual void OnTaskComplete(const DownloadTaskResultInfo& result) = 0;
  // The last download thread of the batch left its loop (dispatcher lock held).
  virtual void OnAllTasksFinished() = 0;
  // A pause took effect: every running thread stands still, no transfer is writing and none starts
  // before the restart (dispatcher lock held).
  virtual void OnStopComplete() = 0;
  // A transfer gave up; every transfer has been told to pause, and OnStopComplete follows once all stand
  // still (dispatcher lock held). `code` is a PublicInfo::DOWNLOAD_RETURN_TYPE, `message` the text shown
  // to the user unchanged.
  virtual void OnDownloadError(int& code, CString& message) = 0;

 protected:
  ~DownloaderTaskProcessor() = default;
};
