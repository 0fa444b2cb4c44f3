// The page's drag areas combined in report order: added when draggable, cut out when not.
#include <gtest/gtest.h>

#include "mainwnd/drag_region.h"

namespace {

// One point query: whether the set built from regions, in their order, contains (x, y).
struct PointCase {
  const char* name;
  std::vector<DraggableRegion> regions;
  int x, y;
  bool inside;
};

// Rectangles are half-open. bar covers x 0 to 299 and y 0 to 39, and button cuts out x 250 to 279
// and y 5 to 34. inner then adds back x 255 to 264 and y 10 to 19, so (258, 12) is draggable
// again. In the last row, x plus width exceeds the int range, yet 2147483600 is still expected
// inside.
TEST(DraggableRegionSetTest, UnionAndDifferenceInReportOrder) {
  const DraggableRegion bar{0, 0, 300, 40, true};
  const DraggableRegion button{250, 5, 30, 30, false};
  const DraggableRegion inner{255, 10, 10, 10, true};
  const PointCase cases[] = {
      {"no region", {}, 10, 10, false},
      {"inside a draggable rectangle", {bar}, 10, 10, true},
      {"left and top edges belong to it", {bar}, 0, 0, true},
      {"right edge does not", {bar}, 300, 10, false},
      {"bottom edge does not", {bar}, 10, 40, false},
      {"cut out by a later non-draggable one", {bar, button}, 260, 20, false},
      {"outside the cut stays draggable", {bar, button}, 240, 20, true},
      {"added again inside the cut", {bar, button, inner}, 258, 12, true},
      {"a cut before the area does not cut it", {button, bar}, 260, 20, true},
      {"a non-draggable rectangle alone adds nothing", {button}, 260, 20, false},
      {"empty rectangle holds nothing", {{5, 5, 0, 0, true}}, 5, 5, false},
      {"huge rectangle does not overflow", {{2147483000, 0, 2147483000, 10, true}}, 2147483600, 5, true},
  };
  for (const PointCase& c : cases) {
    EXPECT_EQ(DraggableRegionSet(c.regions).Contains(c.x, c.y), c.inside) << c.name;
  }
}

// Each parse starts from one seeded region. A refused report is expected to leave that single
// entry untouched. An accepted report is expected to leave exactly its own count, so it replaces
// the old contents rather than appending to them. Fractional numbers such as 1.5 are accepted,
// while 1e12, which is beyond int, refuses the whole report.
TEST(DraggableRegionSetTest, ReadsThePageReportWholeOrNotAtAll) {
  struct ReportCase {
    const char* name;
    const char* json;
    bool ok;
    size_t count;
  };
  const ReportCase cases[] = {
      {"two rectangles", R"([{"x":0,"y":0,"width":10,"height":5,"draggable":true},
                            {"x":1.5,"y":2,"width":3,"height":4,"draggable":false}])", true, 2},
      {"empty list", "[]", true, 0},
      {"not JSON", "[{", false, 0},
      {"not a list", R"({"x":0})", false, 0},
      {"missing member", R"([{"x":0,"y":0,"width":10,"draggable":true}])", false, 0},
      {"negative size", R"([{"x":0,"y":0,"width":-1,"height":5,"draggable":true}])", false, 0},
      {"flag not boolean", R"([{"x":0,"y":0,"width":1,"height":5,"draggable":"yes"}])", false, 0},
      {"number beyond int", R"([{"x":1e12,"y":0,"width":1,"height":5,"draggable":true}])", false, 0},
  };
  for (const ReportCase& c : cases) {
    std::vector<DraggableRegion> regions{{9, 9, 9, 9, true}};
    EXPECT_EQ(DraggableRegionSet::ParseReport(c.json, &regions), c.ok) << c.name;
    EXPECT_EQ(regions.size(), c.ok ? c.count : 1u) << c.name;
  }
}

}  // namespace
