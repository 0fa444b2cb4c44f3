// The runner of numbered jobs on a few threads: which jobs run, and which failure it names.
#include "core/parallel_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// One scenario: count jobs run on threads workers, the jobs that fail, and the index
// RunParallelJobs must return, which is the lowest failing index, or count when every job
// succeeds.
struct Case {
  std::string name;
  std::size_t count;
  unsigned threads;
  std::set<std::size_t> failing;  // jobs that return false
  std::size_t expected;           // the index returned
};

TEST(ParallelJobs, RunsEveryJobBelowTheFirstFailureAndNamesIt) {
  const std::vector<Case> cases = {
      {"no jobs", 0, 4, {}, 0},
      {"one thread, all succeed", 50, 1, {}, 50},
      {"four threads, all succeed", 1000, 4, {}, 1000},
      {"more threads than jobs", 3, 8, {}, 3},
      {"zero threads runs on the caller", 10, 0, {}, 10},
      {"one thread stops at the failure", 50, 1, {7}, 7},
      {"the first of several failures", 1000, 4, {600, 300, 900}, 300},
      {"the last job fails", 100, 4, {99}, 99},
      {"the first ten fail", 100, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<int> runs(c.count, 0);  // guarded by mutex
    std::set<unsigned> workers;         // guarded by mutex
    // The callback receives the job index and the worker number; the mutex serializes the
    // bookkeeping across workers.
    const std::size_t result = RunParallelJobs(c.count, c.threads, [&](std::size_t index, unsigned worker) {
      std::lock_guard<std::mutex> lock(mutex);
      ++runs[index];
      workers.insert(worker);
      return c.failing.count(index) == 0;
    });
    EXPECT_EQ(result, c.expected);
    // No job runs twice, and every job up to the returned index ran; jobs after a failure may or
    // may not run.
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_LE(runs[i], 1) << i;
      if (i <= result) {
        EXPECT_EQ(runs[i], 1) << "job " << i << " below the first failure did not run";
      }
    }
    if (c.failing.empty()) {
      for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i], 1) << i;
    }
    // Worker numbers stay below the thread count, or below 1 when zero threads run everything on
    // the caller.
    for (unsigned worker : workers) EXPECT_LT(worker, std::max(c.threads, 1u));
  }
}

}  // namespace
