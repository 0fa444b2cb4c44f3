/*
 * Turns each cancelable timer into a GLib timeout source whose callback data is a heap
 * TimerRecord. The destroy notify deletes the record when GLib drops the source, whether the
 * source ends itself or is never attached.
 */
#include "toolkit/timer.h"

#include "core/log.h"
#include "toolkit/ui_source.h"

namespace toolkit {

namespace {

struct TimerRecord : UiSourceData {
  TimerRecord(std::weak_ptr<detail::WeakFlagState> f, Task t, int r) : flag(std::move(f)), task(std::move(t)), remaining(r) {}
  std::weak_ptr<detail::WeakFlagState> flag;
  Task task;
  int remaining;  // kRepeatForever or the runs left
};

gboolean FireTimer(gpointer data) {
  auto* timer = static_cast<TimerRecord*>(data);
  TakeOverUiSourceData(timer);
  // A source left from an earlier browser UI thread ends here without running.
  if (!timer->Current()) return G_SOURCE_REMOVE;
  {
    detail::WeakRunScope scope(timer->flag.lock());
    if (!scope.entered()) return G_SOURCE_REMOVE;
    RunUiTask(timer->task);
  }
  // With repeat 3, remaining goes to 2, 1 and 0 over three runs, and the third run ends the
  // source.
  if (timer->remaining != TimerManager::kRepeatForever && --timer->remaining <= 0) return G_SOURCE_REMOVE;
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool TimerManager::AddCancelableTimer(const WeakCallbackFlag& flag, Task task, uint32_t interval_ms,
                                      int repeat) {
  // Zero, and any negative other than kRepeatForever, is refused before a source exists.
  if (repeat <= 0 && repeat != kRepeatForever) {
    LOG(WARNING) << "AddCancelableTimer: invalid repeat count " << repeat;
    return false;
  }
  GSource* source = g_timeout_source_new(interval_ms);
  auto* timer = new TimerRecord(flag.Token(), std::move(task), repeat);
  g_source_set_callback(source, FireTimer, timer, [](gpointer data) {
    TakeOverUiSourceData(static_cast<TimerRecord*>(data));
    delete static_cast<TimerRecord*>(data);
  });
  if (!AttachUiSource(source, timer)) {
    LOG(WARNING) << "AddCancelableTimer: no browser UI thread";
    return false;
  }
  return true;
}

}  // namespace toolkit
