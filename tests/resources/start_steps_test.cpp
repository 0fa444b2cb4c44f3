#include "resources/start_steps.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace {

using resources::StartSteps;

// What the steps saw, in the order they ran.
struct Seen {
  std::mutex mutex;  // guards order and threads
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  void Add(int step) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(step);
    threads.push_back(std::this_thread::get_id());
  }
};

TEST(StartStepsTest, StepsRunInTheOrderAskedWhereThePlaceSays) {
  struct Case {
    const char* name;
    StartSteps::Place place;
    bool onCaller;
  };
  const Case cases[] = {
      {"worker", StartSteps::Place::kWorker, false},
      {"caller", StartSteps::Place::kCaller, true},
  };
  for (const Case& c : cases) {
    StartSteps steps;
    steps.SetPlace(c.place);
    Seen seen;
    for (int step = 0; step < 3; ++step) steps.Run([&seen, step] { seen.Add(step); }, step % 2 == 0);
    steps.WaitUntilDone();
    EXPECT_FALSE(steps.StartPending()) << c.name;
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.order, (std::vector<int>{0, 1, 2})) << c.name;
    for (std::thread::id thread : seen.threads) EXPECT_EQ(thread == std::this_thread::get_id(), c.onCaller) << c.name;
  }
}

// A start is pending from its asking until its steps have run; steps that are no start's leave it alone.
TEST(StartStepsTest, AStartIsPendingUntilItsStepsHaveRun) {
  StartSteps steps;
  steps.SetPlace(StartSteps::Place::kWorker);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  steps.Run(
      [&entered, released] {
        entered.set_value();
        released.wait_for(testsupport::kWaitLimit);
      },
      false);
  ASSERT_TRUE(testsupport::Arrives(entered.get_future())) << "the first step never ran";
  EXPECT_FALSE(steps.StartPending()) << "a step that is no start's";
  bool startRan = false;
  steps.Run([&startRan] { startRan = true; }, true);
  EXPECT_TRUE(steps.StartPending()) << "a start queued behind a running step";
  release.set_value();
  steps.WaitUntilDone();
  EXPECT_TRUE(startRan);
  EXPECT_FALSE(steps.StartPending());
}

// Steps call back into the manager, which asks for steps and waits for them: on the steps' own thread that
// runs at once instead of waiting for itself.
TEST(StartStepsTest, AStepThatAsksForStepsOrWaitsGoesOnAtOnce) {
  StartSteps steps;
  steps.SetPlace(StartSteps::Place::kWorker);
  auto seen = std::make_shared<Seen>();
  std::promise<void> done;
  steps.Run(
      [&steps, seen, &done] {
        seen->Add(0);
        steps.Run([seen] { seen->Add(1); }, true);
        steps.WaitUntilDone();
        seen->Add(2);
        done.set_value();
      },
      true);
  ASSERT_TRUE(testsupport::Arrives(done.get_future())) << "a step waited for itself";
  steps.WaitUntilDone();
  std::lock_guard<std::mutex> lock(seen->mutex);
  EXPECT_EQ(seen->order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
