// The crowd of instances that the validator's crowd group and the Wine
// suite's many-instances test both show, and the memory it may take.
#pragma once

#include <cstdint>

namespace host::validate {

constexpr int kCrowdInstances = 16;
constexpr uint32_t kCrowdDrawMs = 10000;
// What 16 graphs at 192 kHz with the shortest FFT may add while they draw a
// new spectrum every frame: their histories, frame copies and vertex arrays
// (a few MB each) and the driver's contexts, whose binned slices wait
// longer for their turn the fewer cores there are (about 40 MB a graph on
// 15 cores, 55 MB on 2); not a whole frame of primitives binned per
// context, which took the process's 4 GB with 12 of them.
constexpr double kCrowdDrawingBoundMb = 1200.0;
// What may stay once they are all gone: the allocators' and the driver's
// caches, never the graphs' frames (about 200 MB on 15 cores, 400 MB on 2,
// where more of the driver's memory was in use at once).
constexpr double kCrowdAfterUnloadBoundMb = 600.0;

}  // namespace host::validate
