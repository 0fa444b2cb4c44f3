// Milestones of a running download: percentages that fire once each as the page's progress polls pass
// them. Used on toolkit thread 0 only.
#pragma once

#include <functional>
#include <set>
#include <vector>

class ProgressNotifier {
 public:
  using Callback = std::function<void(int percent)>;

  // New points and callback; whether earlier points were skipped is kept.
  void Reset(const std::vector<int>& points, Callback callback);
  // Drops the points at or below percent except the highest of them, which is left to fire at once.
  void SkipPassed(int percent);
  // Fires, in ascending order, every point at or below percent and forgets it.
  void FirePassed(int percent);

  // Set by the first poll that knows a total; stays set for the window's life.
  bool skipped() const { return m_skipped; }
  void set_skipped() { m_skipped = true; }
  const std::set<int>& points() const { return m_points; }

 private:
  std::set<int> m_points;
  Callback m_callback;
  bool m_skipped = false;
};
