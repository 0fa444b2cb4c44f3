// The browser UI thread: the thread that owns every window and fires every toolkit timer. It runs a GLib
// main loop; once windows exist, GTK runs on it too (GTK uses the process's default main context, so the
// launcher starts it with ContextKind::kDefault and initialises GTK in a task posted to it).
//
//   toolkit::BrowserUiThread ui;                 // a private context: what tests and tools want
//   ui.Start();
//   toolkit::PostToBrowserUiThread([] { ... });  // from any thread
//   ui.Stop();                                   // quits the loop, joins; pending tasks and timers go
//
// At most one browser UI thread runs at a time.
#pragma once

#include <glib.h>

#include <thread>

#include "toolkit/framework_thread.h"

namespace toolkit {

class BrowserUiThread {
 public:
  enum class ContextKind {
    kOwn,      // a fresh GMainContext; everything attached to it is destroyed at Stop()
    kDefault,  // the process's default GMainContext (needed for GTK)
  };

  explicit BrowserUiThread(ContextKind kind = ContextKind::kOwn) : kind_(kind) {}
  ~BrowserUiThread() { Stop(); }
  BrowserUiThread(const BrowserUiThread&) = delete;
  BrowserUiThread& operator=(const BrowserUiThread&) = delete;

  // Starts the thread and makes it the process's browser UI thread; false when one already runs.
  bool Start();
  // Quits the loop and joins the thread (called from one of its own tasks, it only ends the loop).
  void Stop();
  bool IsRunning() const { return thread_.joinable(); }

 private:
  ContextKind kind_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// Runs the task on the browser UI thread, in posting order; false (task dropped) when none runs.
bool PostToBrowserUiThread(Task task);
// True on the browser UI thread.
bool IsBrowserUiThread();

// For code that attaches its own GLib sources: the running browser UI thread's context with a reference
// taken (g_main_context_unref it), or nullptr.
GMainContext* RefBrowserUiContext();

}  // namespace toolkit
