/*
 * Points sit in an ordered set, so the lowest is always at begin() and passed ones are taken from
 * the front.
 */
#include "mainwnd/progress_notifier.h"

void ProgressNotifier::Reset(const std::vector<int>& points, Callback callback) {
  m_callback = std::move(callback);
  m_points.clear();
  m_points.insert(points.begin(), points.end());
}

void ProgressNotifier::SkipPassed(int percent) {
  if (m_points.empty()) return;
  int last = 0;
  while (!m_points.empty() && *m_points.begin() <= percent) {
    last = *m_points.begin();
    m_points.erase(m_points.begin());
  }
  // Points {10, 50, 90} at 60 leave {50, 90}, and the next FirePassed fires 50. A highest passed
  // point of 0 or below is dropped.
  if (last > 0) m_points.insert(last);
}

void ProgressNotifier::FirePassed(int percent) {
  while (!m_points.empty() && *m_points.begin() <= percent) {
    const int point = *m_points.begin();
    m_points.erase(m_points.begin());
    if (m_callback) m_callback(point);
  }
}
