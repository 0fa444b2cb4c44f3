// The part of the screen that windows may cover (the screen less its panels), and fitting a window into it.
// A window larger than that area opens with its edges, and the controls there, out of reach.
#pragma once

namespace mainwnd {

struct AreaSize {
  int width = 0;
  int height = 0;
};

// The work area of the monitor windows open on: the primary one, else the first. False when no display or
// monitor is known. GTK thread.
bool PrimaryWorkArea(AreaSize* area);

// The wanted size, each side made no larger than the area's (and at least 1).
AreaSize FitInto(AreaSize wanted, AreaSize area);

}  // namespace mainwnd
