// Internal to the toolkit: attaching GLib sources to the browser UI thread.
#pragma once

#include <glib.h>

#include <cstdint>

#include "toolkit/framework_thread.h"

namespace toolkit {

// Callback data of the toolkit's sources. The generation changes whenever a browser UI thread stops, so a
// source left on the default main context by a stopped thread never runs on a later one.
struct UiSourceData {
  uint64_t generation = 0;
  bool Current() const;
};

// Attaches the source (whose callback data is `data`) to the running browser UI thread and drops the
// caller's reference; when no browser UI thread runs, destroys the source (its destroy notify runs) and
// returns false.
bool AttachUiSource(GSource* source, UiSourceData* data);
// Runs a task; an exception is logged, never passed on into GLib.
void RunUiTask(const Task& task);

}  // namespace toolkit
