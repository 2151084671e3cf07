#include "graph3d/ColorMap.h"

#include <cmath>
#include <vector>

namespace tamrisk {

// Three overlapping ramps (red, green, blue), each rising over a quarter of
// the map, flat over half and falling over a quarter, shifted by a quarter
// against each other: dark blue, blue, cyan, yellow, red, dark red.
int ColorMap::buildColorMap(int32_t m) {
    entries.reset();
    count = 0;
    if (m <= 0) return 0;
    entries = std::make_unique<std::unique_ptr<float[]>[]>(static_cast<size_t>(m));
    count = m;
    for (int32_t i = 0; i < m; ++i) entries[i] = std::make_unique<float[]>(3);

    const int32_t n = static_cast<int32_t>(std::ceil(static_cast<float>(m) * 0.25f));
    const int32_t rampLength = 3 * n - 1;
    std::vector<float> u(static_cast<size_t>(rampLength));
    for (int32_t i = 0; i < n; ++i) u[i] = static_cast<float>(i + 1) / static_cast<float>(n);
    for (int32_t i = n; i < 2 * n; ++i) u[i] = 1.0f;
    for (int32_t i = 0; i < n; ++i)
        u[3 * n - 2 - i] = static_cast<float>(i + 1) / static_cast<float>(n);

    const int32_t c = (m % 4 == 1) ? 1 : 0;
    std::vector<int32_t> red, green, blue;
    for (int32_t i = 0; i < rampLength; ++i) {
        const int32_t g = (n + 1) / 2 - c + (i + 1);
        if (g <= m) green.push_back(g);
        if (g + n <= m) red.push_back(g + n);
        if (g - n >= 1) blue.push_back(g - n);
    }
    for (size_t t = 0; t < red.size(); ++t) entries[red[t] - 1][0] = u[t];
    for (size_t t = 0; t < green.size(); ++t) entries[green[t] - 1][1] = u[t];
    const size_t blueOffset = static_cast<size_t>(3 * n - 2) - blue.size();
    for (size_t t = 0; t < blue.size(); ++t) entries[blue[t] - 1][2] = u[blueOffset + t];
    return 0;
}

const float* ColorMap::colorMapEntry(int32_t index) const {
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    return entries[index].get();
}

void destroyColorMap(ColorMap* map) { delete map; }

}  // namespace tamrisk
