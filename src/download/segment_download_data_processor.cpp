#include "download/segment_download_data_processor.h"

#include <algorithm>

#include "core/log.h"

SegmentDownloadDataProcessor::SegmentDownloadDataProcessor(const SegmentDownloadTaskInfo& segment,
                                                           const std::vector<DownloadDataProcessor*>& children) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_rangeStart = segment.rangeStart;
  m_children = children;
  m_byRange = children;
  std::stable_sort(m_byRange.begin(), m_byRange.end(), [this](const DownloadDataProcessor* a, const DownloadDataProcessor* b) {
    return RangeOf(a).begin < RangeOf(b).begin;
  });
}

DownloadDataProcessor* SegmentDownloadDataProcessor::ChildAt(int64_t offset) const {
  // The last child with bytes that begins at or before offset; empty children hold no byte.
  auto after = std::upper_bound(m_byRange.begin(), m_byRange.end(), offset,
                                [this](int64_t value, const DownloadDataProcessor* child) {
                                  return value < RangeOf(child).begin;
                                });
  while (after != m_byRange.begin()) {
    --after;
    const Span span = RangeOf(*after);
    if (span.begin == span.end) continue;
    return offset < span.end ? *after : nullptr;
  }
  return nullptr;
}

SegmentDownloadDataProcessor::Span SegmentDownloadDataProcessor::RangeOf(const DownloadDataProcessor* child) const {
  const DownloadTaskInfo& task = child->TaskInfo();
  int64_t begin = task.rangeStart - m_rangeStart;
  return {begin, begin + task.length};
}

// Reopens the child from what is on disk, so a child whose file was closed by a failed write, or kept
// open by a pause, reports exactly the bytes it holds.
int SegmentDownloadDataProcessor::StartChild(DownloadDataProcessor* child, int64_t& held) {
  child->CloseFile();
  held = 0;
  return child->DownloadDataStart(m_total, held);
}

void SegmentDownloadDataProcessor::Announced(int64_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_rangeStart >= 0) return;
  for (DownloadDataProcessor* child : m_children) child->Announced(bytes);
}

int SegmentDownloadDataProcessor::DownloadDataStart(int64_t total, int64_t& start) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_received = 0;
  m_current = nullptr;
  m_total = total;
  m_started.clear();
  bool ok = true;
  if (m_rangeStart < 0) {
    m_completed.clear();
    for (DownloadDataProcessor* child : m_children) {
      if (!child->DownloadDataStart(total, start)) ok = false;
    }
    m_received = start;
    return ok ? 1 : 0;
  }

  // The body is one stream: bytes count as held only while every earlier child is whole. A child that was
  // completed in an earlier attempt is whole and is not started again (its file has been handed on). The
  // children after the one the stream resumes in start as it reaches them: a range may hold tens of
  // thousands of files, and looking at all their part files first held the transfer back for seconds.
  int64_t held_prefix = 0;
  for (DownloadDataProcessor* child : m_children) {
    Span span = RangeOf(child);
    int64_t length = span.end - span.begin;
    int64_t held = length;
    if (!m_completed.count(child)) {
      if (!StartHoldingAtMost(child, length, held)) ok = false;
      m_started.insert(child);
    }
    held_prefix += held;
    if (held < length) break;
  }
  start += held_prefix;
  m_received = start;
  return ok ? 1 : 0;
}

int SegmentDownloadDataProcessor::StartHoldingAtMost(DownloadDataProcessor* child, int64_t most, int64_t& held) {
  int ok = StartChild(child, held);
  if (held <= most) return ok;
  LOG(INFO) << "combined range child restarts from its first byte task=" << child->TaskInfo().taskKey
            << " held=" << held << " most=" << most;
  child->Reset();
  return StartChild(child, held) && ok ? 1 : 0;
}

int SegmentDownloadDataProcessor::StartReachedLocked(DownloadDataProcessor* child) {
  if (m_completed.count(child) || m_started.count(child)) return 1;
  m_started.insert(child);
  // Bytes of an earlier attempt past a gap: the stream brings the child's bytes from its first one.
  int64_t held = 0;
  return StartHoldingAtMost(child, 0, held);
}

int SegmentDownloadDataProcessor::DownloadData(const char* data, int length) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_rangeStart < 0) {
    int result = 1;
    for (DownloadDataProcessor* child : m_children) {
      if (child->TaskInfo().urls.empty()) continue;
      if (!child->DownloadData(data, length)) result = 0;
    }
    return result;
  }

  int64_t left = length;
  while (left > 0) {
    if (!m_current || m_received < RangeOf(m_current).begin || m_received >= RangeOf(m_current).end) {
      m_current = ChildAt(m_received);
      if (!m_current) {
        LOG(INFO) << "SegmentDownloadDataProcessor processor not found index=" << m_received << " remaining=" << left;
        return 0;
      }
      if (!StartReachedLocked(m_current)) {
        m_current = nullptr;
        return 0;
      }
    }
    Span span = RangeOf(m_current);
    int64_t n = std::min(span.end - m_received, left);
    if (!m_current->DownloadData(data, static_cast<int>(n))) return 0;
    data += n;
    m_received += n;
    left -= n;
    if (m_received >= span.end) {
      if (!CompleteLocked(m_current)) return 0;
      m_current = nullptr;
    }
  }
  return 1;
}

int SegmentDownloadDataProcessor::CompleteProcessor(DownloadDataProcessor* child) {
  std::lock_guard<std::mutex> lock(m_lock);
  return CompleteLocked(child);
}

int SegmentDownloadDataProcessor::CompleteLocked(DownloadDataProcessor* child) {
  if (!child) return 0;
  if (m_completed.count(child)) return 1;
  // An empty child holds no byte of the stream, which never reaches it.
  if (m_rangeStart >= 0 && !StartReachedLocked(child)) return 0;
  if (!child->DownloadDataComplete()) return 0;
  m_completed.insert(child);
  LOG(INFO) << "combined range child complete task=" << child->TaskInfo().taskKey;
  return 1;
}

int SegmentDownloadDataProcessor::DownloadDataComplete() {
  std::lock_guard<std::mutex> lock(m_lock);
  int result = 1;
  for (DownloadDataProcessor* child : m_children) {
    if (!CompleteLocked(child)) {
      LOG(INFO) << "DownloadDataComplete error SegmentDownloadDataProcessor";
      result = 0;
      break;
    }
  }
  m_received = 0;
  m_current = nullptr;
  return result;
}

int SegmentDownloadDataProcessor::PauseHold() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (DownloadDataProcessor* child : m_children) child->PauseHold();
  return 1;
}

void SegmentDownloadDataProcessor::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_received = 0;
  m_current = nullptr;
  m_completed.clear();
  for (DownloadDataProcessor* child : m_children) child->Reset();
}

void SegmentDownloadDataProcessor::DiscardCache() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (DownloadDataProcessor* child : m_children) child->DiscardCache();
}

void SegmentDownloadDataProcessor::CloseFile() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (DownloadDataProcessor* child : m_children) child->CloseFile();
}

void SegmentDownloadDataProcessor::ShowLog() {
  LOG(INFO) << "SegmentDownloadDataProcessor::ShowLog start size= " << m_children.size();
  for (DownloadDataProcessor* child : m_children) {
    LOG(INFO) << "SegmentDownloadDataProcessor::ShowLog filename= " << child->TaskInfo().taskKey;
  }
}

WriteRefusal SegmentDownloadDataProcessor::Refusal() const {
  std::lock_guard<std::mutex> lock(m_lock);
  WriteRefusal refusal = WriteRefusal::kOther;
  for (const DownloadDataProcessor* child : m_children) {
    const WriteRefusal own = child->Refusal();
    if (own == WriteRefusal::kAccessDenied) return own;
    if (own == WriteRefusal::kNoSpace || (own == WriteRefusal::kSystemLimit && refusal == WriteRefusal::kOther))
      refusal = own;
  }
  return refusal;
}
