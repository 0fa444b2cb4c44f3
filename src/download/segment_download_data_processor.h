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

  // Resumes after the longest run of bytes that the children hold from the start of the range: starts the
  // children of that run not completed yet and the one the stream resumes in. A child after it starts when
  // the stream reaches its first byte, and one holding bytes then (past a gap) or more than its range starts
  // over.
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
  // A whole body (no range) is every child's, and so is the length announced for it.
  void Announced(int64_t bytes) override;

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
  int StartChild(DownloadDataProcessor* child, int64_t& held);
  // Starts a child and, when it holds more than `most` bytes, starts it over from its first byte.
  int StartHoldingAtMost(DownloadDataProcessor* child, int64_t most, int64_t& held);
  // Starts a child the stream has reached, from its first byte; 1 when it was started already.
  int StartReachedLocked(DownloadDataProcessor* child);

  DownloadDataProcessor* m_current = nullptr;
  int64_t m_rangeStart = -1;  // the range's first byte in its package; -1: no range
  std::vector<DownloadDataProcessor*> m_children;
  std::vector<DownloadDataProcessor*> m_byRange;  // m_children ordered by where their range begins
  std::set<DownloadDataProcessor*> m_completed;
  std::set<DownloadDataProcessor*> m_started;  // of a range, started since the last DownloadDataStart
  int64_t m_total = 0;                          // the transfer's total, for the children started later
  int64_t m_received = 0;
  mutable std::mutex m_lock;  // guards every member above but the children themselves
};
