// The sink of one combined range: routes each byte of the single response body to the child processor
// whose range holds it and completes a child as soon as its last byte has arrived. Without a range, every
// child receives the whole body.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "download/download_processor.h"

class SegmentDownloadDataProcessor : public DownloadDataProcessor {
 public:
  // The children stay owned by whoever made them.
  SegmentDownloadDataProcessor(const SegmentDownloadTaskInfo& segment,
                               const std::vector<DownloadDataProcessor*>& children);

  // Starts every child not completed yet and resumes after the longest run of bytes that the children hold
  // from the start of the range. A child holding bytes past a gap, or more than its range, starts over.
  int DownloadDataStart(int64_t total, int64_t& start) override;
  int DownloadDataComplete() override;
  int DownloadData(const char* data, int length) override;
  int GetDownloadData(std::string&) override { return 1; }
  int PauseHold() override;
  void Reset() override;
  void DiscardCache() override;
  void CloseFile() override;
  void ShowLog() override;
  // Any child's; those only the user can cure first (a denied access, then a full disk), then a system limit,
  // which a retry may still get past.
  WriteRefusal Refusal() const override;

  // Completes one child once; 0 when it refused.
  int CompleteProcessor(DownloadDataProcessor* child);

  std::size_t ChildCount() const { return m_children.size(); }

 private:
  struct Span {
    int64_t begin;
    int64_t end;
  };
  Span RangeOf(const DownloadDataProcessor* child) const;
  // The child whose range holds the byte at offset, null when none does; a binary search, as a range may
  // have tens of thousands of children.
  DownloadDataProcessor* ChildAt(int64_t offset) const;
  int CompleteLocked(DownloadDataProcessor* child);
  int StartChild(DownloadDataProcessor* child, int64_t total, int64_t& held);

  DownloadDataProcessor* m_current = nullptr;
  int64_t m_rangeStart = -1;  // the range's first byte in its package; -1: no range
  std::vector<DownloadDataProcessor*> m_children;
  std::vector<DownloadDataProcessor*> m_byRange;  // m_children ordered by where their range begins
  std::set<DownloadDataProcessor*> m_completed;
  int64_t m_received = 0;
  mutable std::mutex m_lock;
};
