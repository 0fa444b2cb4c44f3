/*
 * Runs one GLib main loop on a dedicated thread and lets other threads post tasks to it. Start
 * creates or references the context, starts the loop and registers the context in g_context under
 * g_mutex. PostToBrowserUiThread wraps a task in an idle source and attaches it through
 * AttachUiSource, which fails once no context is registered. Stop unregisters the context and
 * bumps g_generation so that sources already attached skip their task. It then quits the loop from
 * inside it and joins the thread.
 */
#include "toolkit/browser_ui_thread.h"

#include <atomic>
#include <mutex>

#include "core/log.h"
#include "toolkit/ui_source.h"

#if defined(__SANITIZE_THREAD__)
#define QUOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUOR_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUOR_THREAD_SANITIZER
// Sanitizer annotations make the hand-over of source data through GLib's queues visible as a
// release/acquire pair.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace toolkit {

namespace {

std::mutex g_mutex;
GMainContext* g_context = nullptr;  // the running browser UI thread's context (a reference is held)
std::thread::id g_thread;
std::atomic<uint64_t> g_generation{0};  // see UiSourceData

struct PostedTask : UiSourceData {
  explicit PostedTask(Task t) : task(std::move(t)) {}
  Task task;
};

gboolean RunPostedTask(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  TakeOverUiSourceData(posted);
  // A source attached before the last Stop is skipped, because its generation no longer matches.
  if (posted->Current()) RunUiTask(posted->task);
  // One run per post; the destroy notify then frees the task.
  return G_SOURCE_REMOVE;
}

gboolean QuitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

bool UiSourceData::Current() const { return generation == g_generation.load(); }

void HandOverUiSourceData([[maybe_unused]] const UiSourceData* data) {
#ifdef QUOR_THREAD_SANITIZER
  __tsan_release(const_cast<UiSourceData*>(data));
#endif
}

void TakeOverUiSourceData([[maybe_unused]] const UiSourceData* data) {
#ifdef QUOR_THREAD_SANITIZER
  __tsan_acquire(const_cast<UiSourceData*>(data));
#endif
}

void RunUiTask(const Task& task) { RunTaskLogged(task, "Browser UI task"); }

bool AttachUiSource(GSource* source, UiSourceData* data) {
  GMainContext* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The reference is taken under the lock, so Stop cannot drop the context between this check
    // and the attach.
    if (g_context) context = g_main_context_ref(g_context);
    // Read under the same lock Stop uses to increment it, so a source gets either the current
    // generation with a live context or no context at all.
    data->generation = g_generation.load();
  }
  if (!context) {
    g_source_destroy(source);
    // The final unref releases the source, and its destroy notify frees the callback data.
    g_source_unref(source);
    return false;
  }
  HandOverUiSourceData(data);
  g_source_attach(source, context);
  // The attached context now holds the source.
  g_source_unref(source);
  g_main_context_unref(context);
  return true;
}

GMainContext* RefBrowserUiContext() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_context ? g_main_context_ref(g_context) : nullptr;
}

bool IsBrowserUiThread() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // False after Stop, even on the former thread.
  return g_context && g_thread == std::this_thread::get_id();
}

bool PostToBrowserUiThread(Task task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* posted = new PostedTask(std::move(task));
  g_source_set_callback(source, RunPostedTask, posted, [](gpointer data) {
    TakeOverUiSourceData(static_cast<PostedTask*>(data));
    delete static_cast<PostedTask*>(data);
  });
  return AttachUiSource(source, posted);
}

bool BrowserUiThread::Start() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // At most one running thread per process, across all BrowserUiThread objects, since g_context is
  // shared.
  if (g_context || thread_.joinable()) {
    LOG(WARNING) << "A browser UI thread is already running";
    return false;
  }
  // kOwn creates a fresh context that the thread pushes as its thread default; otherwise the
  // global default context is shared.
  context_ = kind_ == ContextKind::kOwn ? g_main_context_new() : g_main_context_ref(g_main_context_default());
  loop_ = g_main_loop_new(context_, FALSE);
  // The thread holds its own reference to the loop (and through it the context), so it may outlive Stop().
  GMainLoop* thread_loop = g_main_loop_ref(loop_);
  try {
    thread_ = std::thread([context = context_, loop = thread_loop, own = kind_ == ContextKind::kOwn] {
      if (own) g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      if (own) g_main_context_pop_thread_default(context);
      g_main_loop_unref(loop);
    });
  } catch (const std::system_error& e) {
    LOG(WARNING) << "Cannot start the browser UI thread: " << e.what();
    g_main_loop_unref(thread_loop);
    g_main_loop_unref(std::exchange(loop_, nullptr));
    g_main_context_unref(std::exchange(context_, nullptr));
    return false;
  }
  g_context = g_main_context_ref(context_);
  g_thread = thread_.get_id();
  return true;
}

void BrowserUiThread::Stop() {
  if (!thread_.joinable()) return;
  GMainContext* registered;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    registered = std::exchange(g_context, nullptr);
    g_thread = {};
    ++g_generation;
  }
  // Quitting through the loop itself: a quit flag set before g_main_loop_run starts would be lost.
  GSource* quit = g_idle_source_new();
  // High priority, so the quit runs before default-priority tasks already queued.
  g_source_set_priority(quit, G_PRIORITY_HIGH);
  g_source_set_callback(quit, QuitLoop, loop_, nullptr);
  g_source_attach(quit, context_);
  g_source_unref(quit);
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // stopped from one of its own tasks: the loop ends after it
  } else {
    thread_.join();
  }
  // Drops the reference Start gave g_context.
  if (registered) g_main_context_unref(registered);
  g_main_loop_unref(std::exchange(loop_, nullptr));
  g_main_context_unref(std::exchange(context_, nullptr));  // the last reference destroys the sources
}

}  // namespace toolkit
