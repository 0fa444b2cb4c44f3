// Runs a numbered list of independent jobs on a few threads, for work on many files where each file waits
// on the disk more than on the processor (unpacking, removing).
#pragma once

#include <cstddef>
#include <functional>

// Runs job(index, worker) for every index in [0, count) on `threads` threads, the calling thread being
// worker 0 and the others made for the call and joined before it returns. Each worker takes the next index
// in turn, so every index below a taken one was taken too. A job that returns false ends the taking of
// further indices; the jobs already taken finish. Returns the smallest index whose job returned false, or
// count when none did. The job must be safe to run on several threads at once.
std::size_t RunParallelJobs(std::size_t count, unsigned threads,
                            const std::function<bool(std::size_t index, unsigned worker)>& job);
