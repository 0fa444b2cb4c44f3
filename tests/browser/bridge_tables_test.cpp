// The browser side of the page bridge without an engine: a fake page takes the bridge's messages, so the
// tables of launcher functions and pending page-function calls are driven directly, from toolkit thread 0
// and a browser UI thread (a plain GLib loop: no display needed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browser/bridge_protocol.h"
#include "browser/cef_js_bridge.h"
#include "browser/page_channel.h"
#include "toolkit/browser_ui_thread.h"
#include "toolkit/framework_thread.h"

namespace {

using nim_comp::CefJSBridge;
using nim_comp::ReplyCallback;

constexpr auto kWaitTimeout = std::chrono::seconds(30);
constexpr int kBrowser = 1;
constexpr char kNotExist[] = R"({"message":"Function does not exist."})";

bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Guarded values written on other threads.
template <typename T>
class Locked {
 public:
  template <typename F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(value_);
  }
  T Get() {
    return With([](T& value) { return value; });
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// Stands in for the page and its web process. It decodes every message the bridge sends and, like the real
// page, keeps each of its own calls pending until the first answer: later answers for that id are ignored.
// When given a bridge, it answers every call of a page function on the browser UI thread, as the engine does.
class FakePage : public nim_comp::PageMessageSink {
 public:
  struct Answer {
    int32_t id;
    bool has_error;
    std::string json;
    bool operator==(const Answer&) const = default;
  };
  struct PageFunctionCall {
    std::string name, json;
    int32_t id, frame;
    bool operator==(const PageFunctionCall&) const = default;
  };
  struct Log {
    std::vector<Answer> delivered, ignored;
    std::vector<PageFunctionCall> page_function_calls;
    std::vector<std::string> other;
  };

  void Send(const char* name, GVariant* parameters) override {
    g_variant_ref_sink(parameters);
    const std::string message = name;
    if (message == nim_comp::kExecuteJsCallback && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ibs)"))) {
      gint32 id;
      gboolean has_error;
      const gchar* json;
      g_variant_get(parameters, "(ib&s)", &id, &has_error, &json);
      std::lock_guard<std::mutex> lock(mutex_);
      Answer answer{id, has_error != FALSE, json};
      (pending_.erase(id) ? log_.delivered : log_.ignored).push_back(answer);
    } else if (message == nim_comp::kCallJsFunction && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssii)"))) {
      const gchar *function_name, *json;
      gint32 id, frame;
      g_variant_get(parameters, "(&s&sii)", &function_name, &json, &id, &frame);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.page_function_calls.push_back({function_name, json, id, frame});
      }
      if (CefJSBridge* bridge = answering_bridge_.load()) {
        std::string result = std::string("{\"got\":") + json + "}";
        toolkit::PostToBrowserUiThread([bridge, id, result] { bridge->ExecuteCppCallbackFunc(id, result); });
      }
    } else {
      gchar* text = g_variant_print(parameters, TRUE);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.other.push_back(message + " " + text);
      }
      g_free(text);
    }
    g_variant_unref(parameters);
  }
  bool IsOpen() const override { return open.load(); }

  // The page calls a launcher function, as "CallCppFunction" arriving on the browser UI thread would.
  struct Call {
    int32_t id;
    bool accepted;  // what the bridge returned
  };
  Call CallLauncher(CefJSBridge& bridge, const std::string& name, const std::string& params,
                    int browser_id = kBrowser) {
    int32_t id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = nim_comp::AdvanceId(next_id_);
      pending_.insert(id);  // before the call: the answer may come before it returns
    }
    return {id, bridge.ExecuteCppFunc(name, params, id, browser_id)};
  }

  void AnswerPageFunctionCallsThrough(CefJSBridge* bridge) { answering_bridge_ = bridge; }

  Log log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // The answers delivered for these ids, in the order of the ids; an id without one is left out.
  std::vector<Answer> DeliveredFor(const std::vector<int32_t>& ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Answer> answers;
    for (int32_t id : ids)
      for (const auto& answer : log_.delivered)
        if (answer.id == id) answers.push_back(answer);
    return answers;
  }
  size_t DeliveredCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.delivered.size();
  }

  std::atomic<bool> open{true};

 private:
  std::mutex mutex_;
  int32_t next_id_ = 0;
  std::set<int32_t> pending_;
  Log log_;
  std::atomic<CefJSBridge*> answering_bridge_{nullptr};
};


class BridgeTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui_thread_.Start());
    ASSERT_TRUE(main_thread_.Start());
    ASSERT_TRUE(WaitFor([] { return toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [] {}); }));
  }
  void TearDown() override {
    // Queued tasks that name the bridge are dropped with the loops, before the bridge goes.
    ui_thread_.Stop();
    main_thread_.Stop();
  }

  // Runs f on the browser UI thread and waits until it has run.
  static void RunOnUi(std::function<void()> f) { Run(toolkit::PostToBrowserUiThread, std::move(f)); }
  // Waits until everything posted to thread 0 so far has run.
  static void DrainMain() {
    Run([](toolkit::Task task) { return toolkit::ThreadManager::PostTask(toolkit::kThreadMain, std::move(task)); },
        [] {});
  }

  std::shared_ptr<FakePage> page_ = std::make_shared<FakePage>();
  std::unique_ptr<CefJSBridge> bridge_ = std::make_unique<CefJSBridge>(page_);

 private:
  template <typename Post>
  static void Run(Post post, std::function<void()> f) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    ASSERT_TRUE(post([f = std::move(f), done] {
      f();
      done->set_value();
    }));
    ASSERT_EQ(future.wait_for(kWaitTimeout), std::future_status::ready);
  }

  toolkit::BrowserUiThread ui_thread_;
  toolkit::MainLoopThread main_thread_;
};

// A launcher function that answers at once with a fixed text.
nim_comp::CppFunction Answering(std::string text) {
  return [text](const std::string&, ReplyCallback reply) { reply(false, text); };
}

TEST_F(BridgeTablesTest, FirstRegistrationPerBrowserStays) {
  EXPECT_TRUE(bridge_->RegisterCppFunc("Echo", Answering(R"("first")"), kBrowser));
  EXPECT_FALSE(bridge_->RegisterCppFunc("Echo", Answering(R"("second")"), kBrowser));
  EXPECT_TRUE(bridge_->RegisterCppFunc("Echo", Answering(R"("other browser")"), kBrowser + 1));

  auto first = page_->CallLauncher(*bridge_, "Echo", "{}", kBrowser);
  auto other = page_->CallLauncher(*bridge_, "Echo", "{}", kBrowser + 1);
  EXPECT_TRUE(first.accepted);
  EXPECT_TRUE(other.accepted);
  ASSERT_TRUE(WaitFor([&] { return page_->DeliveredCount() == 2; }));
  EXPECT_EQ(page_->DeliveredFor({first.id, other.id}),
            (std::vector<FakePage::Answer>{{first.id, false, R"("first")"}, {other.id, false, R"("other browser")"}}));
}

TEST_F(BridgeTablesTest, UnknownNameIsAnsweredAtOnceWithNotExist) {
  std::atomic<int> runs{0};
  ASSERT_TRUE(bridge_->RegisterCppFunc(
      "Echo",
      [&](const std::string&, ReplyCallback reply) {
        ++runs;
        reply(false, "{}");
      },
      kBrowser));
  struct Case {
    std::string name;
    int browser_id;
  };
  const std::vector<Case> cases = {{"Missing", kBrowser}, {"echo", kBrowser}, {"", kBrowser}, {"Echo", kBrowser + 1}};
  for (const auto& c : cases) {
    auto call = page_->CallLauncher(*bridge_, c.name, "{}", c.browser_id);
    EXPECT_FALSE(call.accepted) << c.name;
    // Sent before the bridge returned, without a trip through thread 0.
    EXPECT_EQ(page_->DeliveredFor({call.id}), (std::vector<FakePage::Answer>{{call.id, true, kNotExist}})) << c.name;
  }
  DrainMain();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(page_->log().ignored.empty());
}

TEST_F(BridgeTablesTest, PageCallRunsOnThreadZeroAndItsReplyCarriesItsId) {
  struct Case {
    std::string params;  // what the page sent; the launcher function receives it unchanged
    bool has_error;
    std::string reply;     // what the launcher function answers
    std::string received;  // what reaches the page
  };
  const std::vector<Case> cases = {
      {"{}", false, "{}", "{}"},
      {R"({"b":2,"a":"x"})", true, R"({"message":"no"})", R"({"message":"no"})"},
      {"\"\xe4\xb8\xad\"", false, "\"bad \xff byte\"", "\"bad \xef\xbf\xbd byte\""},  // ill-formed UTF-8 mended
      {"[1,null]", false, "", ""},
  };
  Locked<std::vector<std::string>> received_params;
  std::atomic<bool> always_on_main{true};
  ASSERT_TRUE(bridge_->RegisterCppFunc(
      "Answer",
      [&](const std::string& params, ReplyCallback reply) {
        if (!toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain)) always_on_main = false;
        received_params.With([&](auto& all) { all.push_back(params); });
        for (const auto& c : cases)
          if (c.params == params) reply(c.has_error, c.reply);
      },
      kBrowser));

  std::vector<int32_t> ids;
  std::vector<FakePage::Answer> expected;
  std::vector<std::string> expected_params;
  for (const auto& c : cases) {
    auto call = page_->CallLauncher(*bridge_, "Answer", c.params);
    EXPECT_TRUE(call.accepted);
    ids.push_back(call.id);
    expected.push_back({call.id, c.has_error, c.received});
    expected_params.push_back(c.params);
  }
  ASSERT_TRUE(WaitFor([&] { return page_->DeliveredCount() == cases.size(); }));
  EXPECT_EQ(page_->DeliveredFor(ids), expected);
  EXPECT_EQ(received_params.Get(), expected_params);
  EXPECT_TRUE(always_on_main);
}

TEST_F(BridgeTablesTest, ReplyMayComeLaterFromAnotherThreadAndCountsOnce) {
  Locked<std::vector<ReplyCallback>> replies;
  ASSERT_TRUE(bridge_->RegisterCppFunc(
      "Slow", [&](const std::string&, ReplyCallback reply) { replies.With([&](auto& r) { r.push_back(reply); }); },
      kBrowser));
  auto first = page_->CallLauncher(*bridge_, "Slow", "1");
  auto second = page_->CallLauncher(*bridge_, "Slow", "2");
  ASSERT_TRUE(WaitFor([&] { return replies.Get().size() == 2; }));
  EXPECT_TRUE(page_->log().delivered.empty());

  // The replies outlive the bridge that made them (the control may be gone by the time a worker answers).
  bridge_.reset();
  std::thread worker([pending = replies.Get()] {
    pending[1](true, R"({"message":"late"})");
    pending[0](false, R"("first")");
    pending[0](false, R"("twice")");
  });
  worker.join();

  auto log = page_->log();
  EXPECT_EQ(log.delivered, (std::vector<FakePage::Answer>{{second.id, true, R"({"message":"late"})"},
                                                          {first.id, false, R"("first")"}}));
  // The second answer names its own call, never another one, so the page drops it.
  EXPECT_EQ(log.ignored, (std::vector<FakePage::Answer>{{first.id, false, R"("twice")"}}));
}

TEST_F(BridgeTablesTest, PageFunctionResultsReachTheirOwnCallbacksOnce) {
  Locked<std::vector<std::pair<std::string, std::string>>> results;  // (call, result)
  std::atomic<bool> always_on_main{true};
  auto collect = [&](std::string call) {
    return [&, call](const std::string& json) {
      if (!toolkit::ThreadManager::IsOnThread(toolkit::kThreadMain)) always_on_main = false;
      results.With([&](auto& all) { all.emplace_back(call, json); });
    };
  };

  // A closed page: refused, nothing sent, the callback let go at once.
  page_->open = false;
  auto token = std::make_shared<int>();
  std::weak_ptr<int> watch = token;
  EXPECT_FALSE(bridge_->CallJSFunction("NotifyWeb", "{}", [token = std::move(token)](const std::string&) {}));
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(page_->log().page_function_calls.empty());

  page_->open = true;
  ASSERT_TRUE(bridge_->CallJSFunction("NotifyWeb", R"({"type":1})", collect("a")));
  ASSERT_TRUE(bridge_->CallJSFunction("NotifyWeb", "\"b\xff\"", collect("b")));
  auto sent = page_->log().page_function_calls;
  ASSERT_EQ(sent, (std::vector<FakePage::PageFunctionCall>{{"NotifyWeb", R"({"type":1})", 0, 0},
                                                           {"NotifyWeb", "\"b\xef\xbf\xbd\"", 1, 0}}));

  // Answered in reverse order, on the browser UI thread as the engine delivers them.
  std::vector<bool> handed_over;
  RunOnUi([&] {
    handed_over.push_back(bridge_->ExecuteCppCallbackFunc(sent[1].id, R"({"r":"b"})"));
    handed_over.push_back(bridge_->ExecuteCppCallbackFunc(sent[0].id, R"({"r":"a"})"));
    handed_over.push_back(bridge_->ExecuteCppCallbackFunc(sent[0].id, R"({"r":"again"})"));
    handed_over.push_back(bridge_->ExecuteCppCallbackFunc(7, R"({"r":"unknown"})"));
  });
  EXPECT_EQ(handed_over, (std::vector<bool>{true, true, false, false}));
  DrainMain();
  EXPECT_EQ(results.Get(),
            (std::vector<std::pair<std::string, std::string>>{{"b", R"({"r":"b"})"}, {"a", R"({"r":"a"})"}}));
  EXPECT_TRUE(always_on_main);
}

// Thread 0 registers functions and calls page functions while the browser UI thread takes page calls and
// hands over results: every call is answered once, with its own text, and every registration counts.
TEST_F(BridgeTablesTest, TablesServeThreadZeroAndTheUiThreadAtOnce) {
  constexpr int kRounds = 2000;
  ASSERT_TRUE(bridge_->RegisterCppFunc(
      "Echo", [](const std::string& params, ReplyCallback reply) { reply(false, params); }, kBrowser));
  page_->AnswerPageFunctionCallsThrough(bridge_.get());

  // Shared with the posted tasks, which may outlive a failed test.
  struct State {
    Locked<std::vector<std::string>> results;
    Locked<std::vector<FakePage::Answer>> expected_answers;
    std::atomic<int> refused{0};
  };
  auto state = std::make_shared<State>();
  CefJSBridge* bridge = bridge_.get();
  FakePage* page = page_.get();
  for (int i = 0; i < kRounds; ++i) {
    const std::string text = std::to_string(i);
    ASSERT_TRUE(toolkit::ThreadManager::PostTask(toolkit::kThreadMain, [state, bridge, text] {
      if (!bridge->RegisterCppFunc("F" + text, Answering("{}"), kBrowser)) ++state->refused;
      if (!bridge->CallJSFunction("NotifyWeb", text, [state, text](const std::string& json) {
            state->results.With([&](auto& all) { all.push_back(text + " -> " + json); });
          }))
        ++state->refused;
    }));
    ASSERT_TRUE(toolkit::PostToBrowserUiThread([state, bridge, page, text] {
      auto call = page->CallLauncher(*bridge, "Echo", text);
      if (!call.accepted) ++state->refused;
      state->expected_answers.With([&](auto& all) { all.push_back({call.id, false, text}); });
    }));
  }
  ASSERT_TRUE(
      WaitFor([&] { return page_->DeliveredCount() == kRounds && state->results.Get().size() == kRounds; }));
  DrainMain();

  EXPECT_EQ(state->refused.load(), 0);
  std::vector<std::string> expected_results;
  for (int i = 0; i < kRounds; ++i)
    expected_results.push_back(std::to_string(i) + " -> {\"got\":" + std::to_string(i) + "}");
  EXPECT_EQ(state->results.Get(), expected_results);  // thread 0 runs the callbacks in the order results came
  auto by_id = [](const std::vector<FakePage::Answer>& answers) {
    std::map<int32_t, FakePage::Answer> map;
    for (const auto& answer : answers) map.emplace(answer.id, answer);
    return map;
  };
  auto log = page_->log();
  EXPECT_EQ(by_id(log.delivered), by_id(state->expected_answers.Get()));
  EXPECT_TRUE(log.ignored.empty());
  EXPECT_TRUE(log.other.empty());
  for (int i = 0; i < kRounds; ++i)
    EXPECT_FALSE(bridge_->RegisterCppFunc("F" + std::to_string(i), Answering("{}"), kBrowser)) << i;
}

}  // namespace
