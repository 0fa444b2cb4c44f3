/*
 * Tests the framework thread machinery: ThreadManager accepts posts to kThreadMain only while a
 * MainLoopThread has registered it, keeps each poster's order, runs delayed tasks by due time,
 * counts registrations, and keeps the loop alive past a throwing task.
 */
#include "toolkit/framework_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Arrives;
using toolkit::ThreadManager;

// The main thread's loop, marking that its end hook ran.
class MainLikeThread : public toolkit::MainLoopThread {
 public:
  // Stopping here also covers tests that return early on a failed ASSERT or never call Stop, so no
  // loop outlives its test.
  ~MainLikeThread() override { Stop(); }

 protected:
  // The mark set here is what QuitProperly reports later, showing the loop reached its end hook.
  void Cleanup() override {
    MarkQuitProperly();
    MainLoopThread::Cleanup();
  }
};

TEST(FrameworkThreadTest, PostingBeforeThreadZeroExistsDoesNothing) {
  std::atomic<bool> ran{false};
  // No thread has registered kThreadMain yet, so the post is refused and this task never runs.
  EXPECT_FALSE(ThreadManager::PostTask(toolkit::kThreadMain, [&] { ran = true; }));

  MainLikeThread thread;
  ASSERT_TRUE(thread.Start());
  // Posting to kThreadMain before this wait could be refused, since Start alone does not wait for
  // the loop to register.
  thread.WaitUntilRegistered();
  std::promise<void> done;
  EXPECT_TRUE(ThreadManager::PostTask(toolkit::kThreadMain, [&] { done.set_value(); }));
  ASSERT_TRUE(Arrives(done.get_future())) << "thread 0 did not run the task";
  thread.Stop();
  EXPECT_TRUE(thread.QuitProperly());

  // Unregistered at loop end: posting is refused again and the earlier task never ran.
  EXPECT_FALSE(ThreadManager::PostTask(toolkit::kThreadMain, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(FrameworkThreadTest, TasksRunOnTheThreadInPostingOrderFromManyThreads) {
  MainLikeThread thread;
  ASSERT_TRUE(thread.Start());
  thread.WaitUntilRegistered();

  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;  // (poster, sequence)
  std::atomic<bool> wrong_thread{false};
  std::vector<std::thread> posters;
  // Four posters of 200 tasks each give 800 tasks; tasks of different posters may interleave, but
  // each poster's sequence must arrive in order.
  for (int p = 0; p < 4; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < 200; ++i) {
        ThreadManager::PostTask(toolkit::kThreadMain, [&, p, i] {
          if (!ThreadManager::IsOnThread(toolkit::kThreadMain)) wrong_thread = true;
          std::lock_guard<std::mutex> lock(mutex);
          seen.emplace_back(p, i);
        });
      }
    });
  }
  for (auto& t : posters) t.join();
  std::promise<void> drained;
  // Posted after every poster has joined, this task queues behind all 800, so once it runs none is
  // left.
  ThreadManager::PostTask(toolkit::kThreadMain, [&] { drained.set_value(); });
  ASSERT_TRUE(Arrives(drained.get_future())) << "thread 0 did not drain its queue";
  thread.Stop();

  EXPECT_FALSE(wrong_thread);
  ASSERT_EQ(seen.size(), 800u);
  int next[4] = {};
  // next[p] is the sequence expected next from poster p; for example (1,0),(0,0),(1,1) passes,
  // while (0,1) seen before (0,0) fails.
  for (auto [p, i] : seen) EXPECT_EQ(i, next[p]++) << "poster " << p;
}

TEST(FrameworkThreadTest, DelayedTasksRunByDueTimeAndQuitDropsTheRest) {
  MainLikeThread thread;
  std::vector<int> order;
  std::promise<void> second_ran;
  // Posted before Start and out of delay order: the immediate task runs first, then the 20 ms one,
  // then the 60 ms one.
  thread.PostDelayedTask([&] { order.push_back(2); second_ran.set_value(); }, 60ms);
  thread.PostDelayedTask([&] { order.push_back(1); }, 20ms);
  thread.PostDelayedTask([&] { order.push_back(3); }, 10min);
  thread.PostTask([&] { order.push_back(0); });
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(Arrives(second_ran.get_future())) << "the delayed task never ran";
  thread.Stop();  // the ten-minute task is dropped, not waited for
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(FrameworkThreadTest, RegistrationIsCountedAndIdentifierBelongsToOneThread) {
  MainLikeThread zero;
  ASSERT_TRUE(zero.Start());
  zero.WaitUntilRegistered();

  toolkit::FrameworkThread other("other");
  std::promise<bool> refused;
  // This runs on the other thread while zero already holds kThreadMain, so the promise gets true
  // when registration is refused.
  other.PostTask([&] { refused.set_value(!ThreadManager::RegisterThread(toolkit::kThreadMain)); });
  ASSERT_TRUE(other.Start());
  auto refusal = refused.get_future();
  ASSERT_TRUE(Arrives(refusal)) << "the other thread did not run its task";
  EXPECT_TRUE(refusal.get());

  // A second registration of thread 0 by itself keeps it registered after one unregistration.
  std::promise<void> twice;
  ThreadManager::PostTask(toolkit::kThreadMain, [&] {
    ThreadManager::RegisterThread(toolkit::kThreadMain);
    ThreadManager::UnregisterThread();
    twice.set_value();
  });
  ASSERT_TRUE(Arrives(twice.get_future())) << "thread 0 did not run the task";
  std::promise<void> still;
  EXPECT_TRUE(ThreadManager::PostTask(toolkit::kThreadMain, [&] { still.set_value(); }));
  ASSERT_TRUE(Arrives(still.get_future())) << "thread 0 is no longer registered";
  EXPECT_FALSE(ThreadManager::RegisterThread(5)) << "outside a framework thread";
}

TEST(FrameworkThreadTest, ThrowingTaskDoesNotEndTheLoop) {
  MainLikeThread thread;
  ASSERT_TRUE(thread.Start());
  std::promise<void> after;
  // The loop must catch the exception itself; the following task running proves it went on, and
  // the destructor stops it.
  thread.PostTask([] { throw std::runtime_error("boom"); });
  thread.PostTask([&] { after.set_value(); });
  EXPECT_TRUE(Arrives(after.get_future())) << "the loop ended with the throwing task";
}

}  // namespace
