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

// GLib hands a source's data from the attaching thread to the UI thread under locks of its own, which
// ThreadSanitizer cannot see (GLib is not instrumented); these tell it. Nothing in other builds.
// AttachUiSource hands the data over; a source's callback and destroy notify take it over first thing.
void HandOverUiSourceData(const UiSourceData* data);
void TakeOverUiSourceData(const UiSourceData* data);

// Attaches the source (whose callback data is `data`) to the running browser UI thread and drops the
// caller's reference; when no browser UI thread runs, destroys the source (its destroy notify runs) and
// returns false.
bool AttachUiSource(GSource* source, UiSourceData* data);
// Runs a task; an exception is logged, never passed on into GLib.
void RunUiTask(const Task& task);

}  // namespace toolkit
