#include "view/FitExtents.h"

#include <cmath>
#include <limits>

namespace fw {

namespace {

bool usable(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

FitExtents fitExtents(double w, double h, double W, double H, float inset) {
  if (!usable(w) || !usable(h) || !usable(W) || !usable(H)) return {};
  // The mixture of 32-bit and 64-bit steps below is part of the rule: peers and tests rely on
  // the exact values it gives.
  const float rx = static_cast<float>(w / W);
  const float ry = static_cast<float>(h / H);
  const float m = rx > ry ? rx : ry;
  const float pw = std::ceil(static_cast<float>(w / static_cast<double>(m)));
  const double ph = std::ceil(h / static_cast<double>(m));
  const double scale = static_cast<double>(inset);
  return {static_cast<float>(static_cast<double>(pw) / W * scale), static_cast<float>(ph / H * scale)};
}

int truncatedPixels(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace fw
