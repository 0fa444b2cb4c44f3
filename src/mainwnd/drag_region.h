// The page's drag areas. The page marks elements with the CSS custom property "--app-region" ("drag" or
// "no-drag"); a script in the page's top frame reports their rectangles in document order, and the window
// combines them: a draggable rectangle is added to the region, a non-draggable one cut out of it, in order.
#pragma once

#include <string>
#include <vector>

// One reported rectangle, in client pixels.
struct DraggableRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool draggable = false;
};

// The union and difference of the reported rectangles, in report order. Pure value type.
class DraggableRegionSet {
 public:
  DraggableRegionSet() = default;
  explicit DraggableRegionSet(std::vector<DraggableRegion> regions);

  // True when the point lies in the combined region: the last rectangle holding it decides (added or
  // cut out); a rectangle holds its left and top edges, not its right and bottom ones.
  bool Contains(int x, int y) const;
  bool empty() const { return regions_.empty(); }
  const std::vector<DraggableRegion>& regions() const { return regions_; }

  // Reads the page's report: a JSON array of {"x","y","width","height","draggable"}. False, and no
  // change, for anything else; entries with a negative size are refused with the whole report.
  static bool ParseReport(const std::string& json, std::vector<DraggableRegion>* regions);

 private:
  std::vector<DraggableRegion> regions_;
};
