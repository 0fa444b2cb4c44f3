// The processors of CDN tasks: CDNResourceDataProcessor writes one resource file's bytes to a part file
// in the game folder, resumes from a part file left by an earlier attempt and, when the transfer is
// complete, hands the file on (a decompression job, or in a pre-download run the packed file itself);
// CDNResourceConfigDataProcessor keeps a manifest in memory.
//
// Files beside the resource (folder + key): the part file key.t of a whole resource, key_N.t for part N of
// a split one, key.diff for a diff payload once unpacked. A part file is open only while bytes are being
// written to it: DownloadDataStart reads what the file holds and decides how it will be opened, the first
// chunk opens it and completion closes it. A combined range of thousands of files therefore holds one
// file open at a time, whatever the number of its children. The key is joined to the folder by the guarded
// join, so a key that would leave the folder gets no file at all. When a pre-downloaded package of the
// next version already bears one of those part-file names, the parts of the current file carry a mark
// before the ending (key.cur.t, key.cur_N.t) so that the package is never resumed into or removed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/text.h"
#include "download/decompress_observer.h"
#include "download/download_processor.h"
#include "download/download_task_info.h"
#include "download/zip_file_manager.h"

// The mark the part files of key (relative to the game folder, '/'-separated) carry: empty unless a name
// in packages (same form) is one of their usual names (key.t, key_1.t ... key_N.t for partCount N above
// 1); then ".cur", repeated until no name clashes.
CString PartFileMark(const CString& key, uint32_t partCount, const std::set<CString>& packages);

class CDNResourceDataProcessor : public DownloadDataProcessor {
 public:
  // How the processors and the decompression pool report to the downloader.
  class IObserver : public CDNResourceDecompressObserver {
   public:
    // bytes were just written; written counts everything this processor wrote since its start.
    virtual void OnDownloadProgress(int64_t bytes, int64_t written) = 0;
    // Pre-download: a fetched package is kept for later installation.
    virtual void OnFileDownloaded(const PublicInfo::PreDownloadInfo& info) = 0;
    // A file is finished without a decompression job (pre-download, empty file).
    virtual void OnResourceInstalled(const DownloadTaskInfo& task) = 0;
    // Registers the resource as being post-processed; true only for the first caller, who queues the job.
    virtual bool QueueSplitMerge(const DownloadTaskInfo& task) = 0;
  };

  static constexpr int kLockStripes = 32;

  // partMark: see PartFileMark; always empty in a pre-download run, whose packages these names are.
  CDNResourceDataProcessor(const DownloadTaskInfo& task, CString folder, bool preDownload, IObserver* observer,
                           CString partMark = {});
  ~CDNResourceDataProcessor() override;  // leaves the part file alone; the request closes it first

  int DownloadDataStart(int64_t total, int64_t& start) override;
  int DownloadDataComplete() override;
  int DownloadData(const char* data, int length) override;
  int GetDownloadData(std::string& out) override;
  int PauseHold() override;
  void Reset() override;
  void DiscardCache() override { Reset(); }
  void CloseFile() override;
  void ShowLog() override {}
  WriteRefusal Refusal() const override { return refusal_; }

  // The stripe that serialises the completion of the parts of one split resource.
  static std::mutex& LockStripe(const CString& taskKey);
  static unsigned StripeIndex(const CString& taskKey);

 private:
  std::optional<CString> FinalPath() const;
  // The final path with the part mark: the part files' names without their ending.
  std::optional<CString> PartStem() const;
  // The part file of this task: whole (key.t) or split (key_N.t).
  std::optional<CString> PartPath() const;
  void CloseFd();
  // Opens the part file as prepared by DownloadDataStart; false (with the reason kept) when it cannot.
  bool OpenPrepared();
  int CompleteEmptyFile();

  // What the next write does to the part file. The file belongs to the current attempt only while it
  // is prepared: Reset then deletes it, while a completed file has been handed on and is left alone.
  enum class PartFile {
    kNotPrepared,  // no attempt started, or the file was handed on
    kAppend,       // bytes on disk continue the range: the first write appends after them
    kCreate,       // nothing usable on disk: the first write creates the file afresh
  };

  int fd_ = -1;
  PartFile partFile_ = PartFile::kNotPrepared;
  int64_t onDisk_ = 0;  // bytes the part file holds: found at start plus written since
  CString folder_;
  CString partMark_;
  int64_t written_ = 0;
  int64_t reported_ = 0;
  int64_t expectedTotal_ = 0;
  bool preDownload_ = false;
  int mergeState_ = 0;  // 0: this processor queued the job (or the resource is whole); 1: it did not
  IObserver* observer_ = nullptr;
  bool keepOpen_ = false;
  WriteRefusal refusal_ = WriteRefusal::kOther;  // see Refusal; the download thread's
};

// The processor of the resource manifest and of "diff.json": the body in memory.
class CDNResourceConfigDataProcessor : public DownloadTextProcessor {
 public:
  using DownloadTextProcessor::DownloadTextProcessor;
};
