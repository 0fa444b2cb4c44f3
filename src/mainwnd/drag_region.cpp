/*
 * Turns the page's JSON report into rectangles and tests points against them. Contains walks the
 * rectangles in report order, so a later rectangle overrides an earlier one. ParseReport builds
 * the whole list before it writes to the output, so a failed report leaves the output as it was.
 */
#include "mainwnd/drag_region.h"

#include <json/value.h>

#include <limits>

#include "base/json_text.h"

DraggableRegionSet::DraggableRegionSet(std::vector<DraggableRegion> regions) : regions_(std::move(regions)) {}

bool DraggableRegionSet::Contains(int x, int y) const {
  bool inside = false;
  for (const DraggableRegion& r : regions_) {
    // The sums are taken in long long so that x + width cannot overflow int. For example, x =
    // 2147483000 with width 1000 still gives a right edge past x.
    const long long right = static_cast<long long>(r.x) + r.width;
    const long long bottom = static_cast<long long>(r.y) + r.height;
    // There is no break: each later rectangle that holds the point overwrites the answer, which is
    // how a no-drag rectangle cuts into a drag one.
    if (x >= r.x && x < right && y >= r.y && y < bottom) inside = r.draggable;
  }
  return inside;
}

bool DraggableRegionSet::ParseReport(const std::string& json, std::vector<DraggableRegion>* regions) {
  Json::Value root;
  if (!ParseJsonText(json, &root) || !root.isArray()) return false;
  std::vector<DraggableRegion> parsed;
  for (const Json::Value& item : root) {
    if (!item.isObject()) return false;
    DraggableRegion region;
    int* fields[] = {&region.x, &region.y, &region.width, &region.height};
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const Json::Value& v = item[names[i]];
      // The range is checked before the cast, because converting a double outside int's range to
      // int is undefined.
      if (!v.isNumeric() || v.asDouble() < std::numeric_limits<int>::min() ||
          v.asDouble() > std::numeric_limits<int>::max())
        return false;
      *fields[i] = static_cast<int>(v.asDouble());
    }
    if (region.width < 0 || region.height < 0 || !item["draggable"].isBool()) return false;
    region.draggable = item["draggable"].asBool();
    parsed.push_back(region);
  }
  *regions = std::move(parsed);
  return true;
}
