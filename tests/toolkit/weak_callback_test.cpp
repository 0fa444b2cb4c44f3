#include "toolkit/weak_callback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

// Counts through a counter that outlives it, so calls after its death are visible (and under ASan, any
// touch of the dead owner is a failure of its own).
struct Owner : toolkit::SupportWeakCallback {
  explicit Owner(std::shared_ptr<std::atomic<int>> c) : counter(std::move(c)) {}
  ~Owner() override { CancelWeakCallbacks(); }
  std::function<void()> Increment() {
    return ToWeakCallback([this] { ++*counter; });
  }
  std::shared_ptr<std::atomic<int>> counter;
};

TEST(WeakCallbackTest, RunsWhileOwnerLivesAndNeverAfter) {
  auto counter = std::make_shared<std::atomic<int>>(0);
  auto owner = std::make_unique<Owner>(counter);
  auto callback = owner->Increment();
  auto copy = callback;
  callback();
  copy();
  EXPECT_EQ(*counter, 2);

  owner.reset();
  callback();
  copy();
  EXPECT_EQ(*counter, 2);
}

TEST(WeakCallbackTest, CancelDropsEarlierCallablesButNotLaterOnes) {
  toolkit::WeakCallbackFlag flag;
  int runs = 0;
  auto before = flag.Bind([&] { ++runs; });
  flag.Cancel();
  auto after = flag.Bind([&] { ++runs; });
  before();
  EXPECT_TRUE(before.Expired());
  after();
  EXPECT_FALSE(after.Expired());
  EXPECT_EQ(runs, 1);
}

TEST(WeakCallbackTest, PassesArgumentsAndGivesDefaultResultWhenExpired) {
  auto flag = std::make_unique<toolkit::WeakCallbackFlag>();
  auto twice = flag->Bind([](int x, const std::string& s) { return s + std::to_string(2 * x); });
  EXPECT_EQ(twice(21, "n="), "n=42");
  flag.reset();
  EXPECT_EQ(twice(21, "n="), "");
}

// The owner dies on one thread while its callable runs on another: destruction waits for the run to end,
// so the callable never sees a destroyed owner.
TEST(WeakCallbackTest, DestructionWaitsForACallableRunningOnAnotherThread) {
  struct Slow : toolkit::SupportWeakCallback {
    ~Slow() override {
      CancelWeakCallbacks();
      alive = false;
    }
    std::atomic<bool> alive{true};
  };
  auto owner = std::make_unique<Slow>();
  std::promise<void> entered;
  std::atomic<bool> saw_dead_owner{false};
  auto callable = owner->ToWeakCallback([&, o = owner.get()] {
    entered.set_value();
    std::this_thread::sleep_for(100ms);
    if (!o->alive) saw_dead_owner = true;
  });
  std::thread runner([&] { callable(); });
  entered.get_future().wait();
  owner.reset();  // blocks until the callable returned
  runner.join();
  EXPECT_FALSE(saw_dead_owner);
}

// A callable already running when Cancel() begins may bind a follow-up, as a reply handler that posts its
// continuation to another thread does. The follow-up belongs to what was cancelled: run later, it would
// reach an owner that has gone on to destroy itself.
TEST(WeakCallbackTest, FollowUpsBoundWhileCancelWaitsAreDroppedToo) {
  toolkit::WeakCallbackFlag flag;
  auto probe = flag.Bind([] {});
  std::promise<void> entered;
  std::atomic<bool> cancel_began{false};
  std::function<void()> follow_up;
  std::atomic<int> follow_up_runs{0};
  auto reply = flag.Bind([&] {
    entered.set_value();
    cancel_began = testsupport::WaitUntil([&] { return probe.Expired(); });
    follow_up = flag.Bind([&] { ++follow_up_runs; });
  });
  std::thread runner([&] { reply(); });
  ASSERT_TRUE(testsupport::Arrives(entered.get_future())) << "the reply never ran";
  flag.Cancel();  // returns once the reply has
  runner.join();
  ASSERT_TRUE(cancel_began) << "Cancel() never marked the running reply's flag";
  follow_up();
  EXPECT_EQ(follow_up_runs, 0);

  auto later = flag.Bind([&] { ++follow_up_runs; });
  later();
  EXPECT_EQ(follow_up_runs, 1) << "callables bound after Cancel() returned work again";
}

// A callable that cancels its flag while it runs drops every other callable bound so far at once: on its own
// thread while it is still running, and on any other thread, even though the flag itself lives on.
TEST(WeakCallbackTest, CancelFromInsideARunningCallableDropsTheOthersAtOnce) {
  toolkit::WeakCallbackFlag flag;
  std::atomic<int> other_runs{0};
  auto other = flag.Bind([&] { ++other_runs; });
  auto canceller = flag.Bind([&] {
    flag.Cancel();
    other();
    std::thread([&] { other(); }).join();
  });
  canceller();
  other();
  EXPECT_EQ(other_runs, 0);
  EXPECT_TRUE(other.Expired());
}

// Cancel() on one thread while another binds through the same flag and runs what it bound, as a timer
// thread does while its owner is torn down. Both go on until each has done its share, so their calls
// interleave however the machine schedules them; the ThreadSanitizer tree checks that none of it races.
TEST(WeakCallbackTest, CancelWhileAnotherThreadBindsThroughTheSameFlag) {
  constexpr int kRounds = 2000;
  toolkit::WeakCallbackFlag flag;
  std::atomic<int> cancels{0};
  std::atomic<int> binds{0};
  std::atomic<int> runs{0};
  std::thread binder([&] {
    while (binds < kRounds || cancels < kRounds) {
      auto callable = flag.Bind([&] { ++runs; });
      callable();
      static_cast<void>(callable.Expired());
      ++binds;
    }
  });
  while (cancels < kRounds || binds < kRounds) {
    flag.Cancel();
    ++cancels;
  }
  binder.join();

  const int before = runs;
  auto later = flag.Bind([&] { ++runs; });
  later();
  EXPECT_EQ(runs, before + 1) << "a callable bound after the last Cancel() returned does not run";
}

TEST(WeakCallbackTest, CallableMayDestroyItsOwnOwner) {
  auto counter = std::make_shared<std::atomic<int>>(0);
  auto* owner = new Owner(counter);
  std::function<void()> self_destruct = owner->ToWeakCallback([&] {
    ++*counter;
    delete owner;  // cancels the flag from inside a running callable: must not wait for itself
  });
  self_destruct();
  self_destruct();
  EXPECT_EQ(*counter, 1);
}

}  // namespace
