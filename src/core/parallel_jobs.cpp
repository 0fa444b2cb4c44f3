/*
 * Hands out indices from one shared atomic counter to the calling thread and up to threads minus
 * one extra threads. A second atomic keeps the smallest failing index, with count meaning none,
 * and each worker stops taking indices once it changes.
 */
#include "core/parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

std::size_t RunParallelJobs(std::size_t count, unsigned threads,
                            const std::function<bool(std::size_t index, unsigned worker)>& job) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailed{count};
  auto work = [&](unsigned worker) {
    while (firstFailed.load() == count) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      if (job(index, worker)) continue;
      std::size_t seen = firstFailed.load();
      // This only ever lowers firstFailed, because a failed exchange reloads seen. Failures at 7
      // and 3 leave 3, in whichever order they land.
      while (index < seen && !firstFailed.compare_exchange_weak(seen, index)) {
      }
    }
  };
  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1u), count);
  std::vector<std::thread> others;
  for (unsigned worker = 1; worker < workers; ++worker) {
    // A process at its limit of threads still gets the jobs done, by those it has.
    try {
      others.emplace_back(work, worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& thread : others) thread.join();
  return firstFailed.load();
}
