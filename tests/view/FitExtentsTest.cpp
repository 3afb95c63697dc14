#include "view/FitExtents.h"

#include <gtest/gtest.h>

#include <limits>

namespace fw {
namespace {

struct FitCase {
  double w, h, W, H;
  float inset;
  float x, y;
};

// Exact float comparisons on purpose: the rule fixes where values are rounded to 32 bits.
TEST(ViewFitExtents, GivesTheExactRoundedExtents) {
  const FitCase cases[] = {
      {1920, 1080, 800, 600, 1.0f, 1.0f, 0.75f},
      {800, 600, 800, 600, 1.0f, 1.0f, 1.0f},
      {1280, 720, 1280, 720, 1.0f, 1.0f, 1.0f},
      // The 32-bit ratio makes the limiting direction one pixel larger than the target.
      {1, 1, 100, 100, 1.0f, 1.0f, 1.01f},
      {1280, 720, 800, 800, 1.0f, 1.0f, 0.5625f},
      // Taller than the target: the height limits.
      {600, 1200, 800, 600, 1.0f, 0.375f, 1.0f},
      // The splash text: both quotients scaled by the inset before rounding.
      // Y is the float nearest 200 / 600 x 0.8, about 0.2666667.
      {400, 100, 800, 600, 0.8f, 0.8f, 0.26666668f},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.W << "x" << c.H << " inset "
                                    << c.inset);
    const FitExtents e = fitExtents(c.w, c.h, c.W, c.H, c.inset);
    EXPECT_EQ(e.x, c.x);
    EXPECT_EQ(e.y, c.y);
  }
}

TEST(ViewFitExtents, DegenerateSizesDrawNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double cases[][4] = {{0, 100, 800, 600},  {100, 0, 800, 600},   {100, 100, 0, 600},
                             {100, 100, 800, -1}, {nan, 100, 800, 600}, {100, 100, inf, 600}};
  for (const auto& c : cases) {
    const FitExtents e = fitExtents(c[0], c[1], c[2], c[3]);
    EXPECT_EQ(e.x, 0.0f);
    EXPECT_EQ(e.y, 0.0f);
  }
}

}  // namespace
}  // namespace fw
