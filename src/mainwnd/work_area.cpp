/*
 * Reads a monitor's work area through GDK and clamps a wanted window size into an area.
 */
#include "mainwnd/work_area.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace mainwnd {

bool PrimaryWorkArea(AreaSize* area) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle rect;
  gdk_monitor_get_workarea(monitor, &rect);
  if (rect.width <= 0 || rect.height <= 0) return false;
  area->width = rect.width;
  area->height = rect.height;
  return true;
}

AreaSize FitInto(AreaSize wanted, AreaSize area) {
  // max keeps each upper bound at least 1, so an empty area gives 1x1. For example, 2000x900
  // fitted into 1920x1040 gives 1920x900.
  return {std::clamp(wanted.width, 1, std::max(area.width, 1)), std::clamp(wanted.height, 1, std::max(area.height, 1))};
}

}  // namespace mainwnd
