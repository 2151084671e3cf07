// The graph's colour map: `count` RGB triples from dark blue to dark red.
#pragma once

#include <cstdint>
#include <memory>

namespace tamrisk {

struct ColorMap {
    int32_t count = 0;
    // count pointers, each to its own RGB triple.
    std::unique_ptr<std::unique_ptr<float[]>[]> entries;

    ColorMap() = default;
    ~ColorMap() = default;
    ColorMap(const ColorMap&) = delete;
    ColorMap& operator=(const ColorMap&) = delete;

    // Frees any previous entries and builds `count` of them; returns 0.
    int buildColorMap(int32_t count);
    // Entry for index, clamped to 0 ... count - 1. Requires count >= 1.
    const float* colorMapEntry(int32_t index) const;
};

// Frees every entry, the entry array and the map itself.
void destroyColorMap(ColorMap* map);

}  // namespace tamrisk
