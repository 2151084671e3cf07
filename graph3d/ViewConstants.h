// The numbers that make the graph's look and feel: where the camera starts,
// how a drag turns it and the wheel moves it, the perspective, the colour
// map's size. Named here so that whatever draws the graph elsewhere (the
// render tool's page) takes them from the graph instead of keeping copies.
#pragma once

#include <cstdint>

namespace tamrisk {

// The camera of a new window: 45 degrees round from the front, 15 degrees
// up, the square root of two box diagonals away.
constexpr double kInitialAzimuth = -0.7853981633974483;
constexpr double kInitialElevation = 0.2617993877991494;
constexpr double kInitialZoom = 1.4142135623730951;

// A drag across the whole width turns the camera once round; across the
// whole height, from below to above (half a turn).
constexpr double kDragTurnAcrossWidth = 6.283185307179586;
constexpr double kDragTurnAcrossHeight = 3.141592653589793;

// Each wheel notch moves the eye by a tenth of the box's diagonal, never
// into the box's centre nor further than five diagonals.
constexpr double kZoomStep = 0.1;
constexpr double kZoomMin = 0.001;
constexpr double kZoomMax = 5.0;

// The perspective: 45 degrees of vertical field (half of it here), the
// near and far planes a tenth and ten times the eye's distance.
constexpr double kHalfFieldOfView = 0.39269908169872414;
constexpr double kNearPlaneFactor = 0.1;
constexpr double kFarPlaneFactor = 10.0;

// The entries of the graph's colour map.
constexpr int32_t kColorMapSize = 64;

}  // namespace tamrisk
