#pragma once

namespace fw {

// Clip-space half-extents of a quad that shows a picture centred in a target with its aspect
// ratio kept.
struct FitExtents {
  float x = 0.0f;
  float y = 0.0f;
};

// The aspect-fit rule shared by the preview, the splash text and the output render. The picture
// (w, h) touches the target (W, H) in the limiting direction and its size in target pixels is
// rounded up to whole pixels. The ratios are deliberately rounded to 32-bit floats at fixed
// points, so the limiting direction can come out a little above 1.0 (1x1 in 100x100 gives
// Y = 1.01); clipping cuts the excess. `inset` scales both extents before their final rounding.
// A picture or target without a positive finite size gives (0, 0): nothing is drawn.
FitExtents fitExtents(double w, double h, double W, double H, float inset = 1.0f);

// A size in pixels, taken from a size in doubles, truncated toward zero as GL takes sizes; values
// out of int's range and non-finite ones saturate (NaN and negative ones give 0) instead of being
// undefined.
int truncatedPixels(double v);

}  // namespace fw
