// The end of a download run's files: the moment a tick or poll first saw every file of the run done and
// every byte in. What follows it (the files recorded, the game's size counted) is the run's end, timed from
// here and told against the pace the files ended with.
//
// A poll between two runs reads the last run's counts until the new run resets them, all done: an end seen
// then is not this run's, and counts with files to do drop it again.
//
// Lock-free: any thread may observe, read or forget.
#pragma once

#include <atomic>
#include <cstdint>

class FilesEnd {
 public:
  // A look at the run's counts at nowNs (nanoseconds of a steady clock, never 0). True when this look is the
  // one that first saw the end.
  bool Observe(uint64_t filesDone, uint64_t filesTotal, bool bytesIn, int64_t nowNs);
  // When the end was first seen; 0 while it is not.
  int64_t At() const { return m_at.load(); }
  // A run starts, or its end was measured: the moment is gone. Gives what it was.
  int64_t Forget() { return m_at.exchange(0); }

 private:
  std::atomic<int64_t> m_at{0};
};
