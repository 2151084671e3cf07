// The graph's data model: rounding, axis limits and bounds, DataSet
// construction and the decimation of a source into row 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"

using tamrisk::Axis;
using tamrisk::DataSet;
using tamrisk::Graph3D;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every field setDataLimits may write, to check a refusal leaves all alone.
std::vector<double> limitFields(const Graph3D& g) {
    const tamrisk::AxisLayout& x = g.axis(Axis::X);
    const tamrisk::AxisLayout& y = g.axis(Axis::Y);
    const tamrisk::AxisLayout& z = g.axis(Axis::Z);
    return {x.dataMin,      x.dataMax,     y.dataMin,      y.dataMax,      z.dataMin,      z.dataMax,
            x.axisMin,      x.axisMax,     x.axisCenter,   y.axisMin,      y.axisMax,      y.axisCenter,
            z.axisMin,      z.axisMax,     z.axisCenter,   g.colorTop(),   g.colorBottom(), g.camera.eyeDistance,
            x.tickEdge[1],  x.tickEdge[2], y.tickEdge[0],  y.tickEdge[1],  z.tickEdge[0],  z.tickEdge[2]};
}

}  // namespace

TEST(RoundHalfUp, HalvesGoTowardsPlusInfinity) {
    const std::pair<double, double> cases[] = {{2.5, 3.0},    {-2.5, -2.0}, {2.4999, 2.0},
                                               {0.69897, 1.0}, {1.954, 2.0}, {2.255, 2.0}};
    for (auto [x, expected] : cases) EXPECT_EQ(tamrisk::roundHalfUp(x), expected) << x;
    EXPECT_TRUE(std::isnan(tamrisk::roundHalfUp(kNaN)));
}

TEST(SetDataLimits, PlugInRangesWithLogarithmicFrequency) {
    Graph3D g("G", 400, 300);
    g.setLogScale(Axis::Y, true);
    g.camera.zoom = std::sqrt(2.0);
    ASSERT_EQ(g.setDataLimits(0, 5, 20, 24000, -90, 0), 0);
    EXPECT_DOUBLE_EQ(g.axis(Axis::X).axisMin, 0.0);
    EXPECT_DOUBLE_EQ(g.axis(Axis::X).axisMax, 5.0);
    EXPECT_DOUBLE_EQ(g.axis(Axis::X).axisCenter, 2.5);
    EXPECT_DOUBLE_EQ(g.axis(Axis::Y).axisMin, 1.3010299956639813);
    EXPECT_DOUBLE_EQ(g.axis(Axis::Y).axisMax, 4.380211241711606);
    EXPECT_DOUBLE_EQ(g.axis(Axis::Y).axisCenter, 2.840620618687794);
    EXPECT_DOUBLE_EQ(g.axis(Axis::Z).axisMin, -90.0);
    EXPECT_DOUBLE_EQ(g.axis(Axis::Z).axisMax, 0.0);
    EXPECT_DOUBLE_EQ(g.axis(Axis::Z).axisCenter, -45.0);
    EXPECT_EQ(g.colorBottom(), -90.0f);
    EXPECT_EQ(g.colorTop(), 0.0f);
    EXPECT_DOUBLE_EQ(g.camera.eyeDistance, 2.2638462845343543);
    EXPECT_DOUBLE_EQ(g.yDataMax(), 24000.0);
}

// A client area without width or height has a flat box: the eye distance
// stays finite (zoom times the floor's diagonal), so that the projection
// built from it when the size comes back is a real one.
TEST(SetDataLimits, ClientAreaWithoutWidthOrHeightKeepsTheCameraFinite) {
    struct Case {
        int32_t w, h;
    } cases[] = {{0, 0}, {0, 300}, {400, 0}};
    for (const Case& c : cases) {
        Graph3D g("G", c.w, c.h);
        g.camera.zoom = std::sqrt(2.0);
        ASSERT_EQ(g.setDataLimits(0, 5, 20, 24000, -90, 0), 0);
        EXPECT_DOUBLE_EQ(g.camera.eyeDistance, 2.0) << c.w << " x " << c.h;
        EXPECT_EQ(g.axis(Axis::Z).boxMin, 0.0) << c.w << " x " << c.h;
        EXPECT_EQ(g.axis(Axis::Z).boxMax, 0.0) << c.w << " x " << c.h;
        // And back to a real size: the ordinary box again.
        g.width = 400;
        g.height = 300;
        ASSERT_EQ(g.setDataLimits(0, 5, 20, 24000, -90, 0), 0);
        EXPECT_DOUBLE_EQ(g.camera.eyeDistance, 2.2638462845343543);
    }
}

TEST(SetDataLimits, LinearBoundsWidenToTheStep) {
    struct Case {
        double lo, hi, axisMin, axisMax;
    };
    const Case cases[] = {{-180, 0, -180, 0},     {-47, -3, -50, 0},   {-65.2, -12.9, -70, -10},
                          {0.13, 0.5, 0.1, 0.5},  {-30, -30, -30, -30}, {0, 24000, 0, 24000},
                          {3, 8, 3, 8}};
    for (const Case& c : cases) {
        Graph3D g("G", 400, 300);
        ASSERT_EQ(g.setDataLimits(0, 5, 20, 24000, c.lo, c.hi), 0);
        EXPECT_NEAR(g.axis(Axis::Z).axisMin, c.axisMin, 1e-12) << c.lo << " " << c.hi;
        EXPECT_NEAR(g.axis(Axis::Z).axisMax, c.axisMax, 1e-12) << c.lo << " " << c.hi;
        EXPECT_NEAR(g.axis(Axis::Z).axisCenter, (c.axisMin + c.axisMax) / 2, 1e-12);
        // The colours span the rounded bounds, not the data: the bottom and
        // top colours sit on the box's floor and lid.
        EXPECT_FLOAT_EQ(g.colorBottom(), static_cast<float>(c.axisMin)) << c.lo << " " << c.hi;
        EXPECT_FLOAT_EQ(g.colorTop(), static_cast<float>(c.axisMax)) << c.lo << " " << c.hi;
    }
}

TEST(SetDataLimits, LogarithmicFallbacksBelowOne) {
    Graph3D g("G", 400, 300);
    g.setLogScale(Axis::X, true);
    g.setLogScale(Axis::Y, true);
    ASSERT_EQ(g.setDataLimits(0.5, 0.8, 0.5, 0.8, -90, 0), 0);
    EXPECT_EQ(g.axis(Axis::X).axisMin, 1.0);
    EXPECT_EQ(g.axis(Axis::X).axisMax, 1.0);
    EXPECT_EQ(g.axis(Axis::Y).axisMin, 1.0);
    EXPECT_EQ(g.axis(Axis::Y).axisMax, 0.0);
}

// Inverted or missing limits, and limits whose bounds, span, centre or
// single-precision colours would overflow or whose ticks would vanish:
// beyond +-1e30, infinite, or a span below 1e-30.
TEST(SetDataLimits, RefusalChangesNoField) {
    const double big = 2e30, dmax = std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double bad[][6] = {
        {6, 5, 20, 24000, -90, 0},    {0, 5, 30, 20, -90, 0},      {0, 5, 20, 24000, 1, 0},
        {kNaN, 5, 20, 24000, -90, 0}, {0, 5, 20, kNaN, -90, 0},    {0, 5, 20, 24000, -90, kNaN},
        {-inf, inf, 20, 24000, -90, 0}, {0, inf, 20, 24000, -90, 0}, {0, 1e308, 20, 24000, -90, 0},
        {-1e308, 1e308, 20, 24000, -90, 0}, {0, 5, 0, 1e308, -90, 0}, {0, 5, -inf, 1000, -90, 0},
        {0, 5, 20, 24000, -1e300, 1e300}, {0, 5, 20, 24000, -dmax, dmax}, {0, 5, 20, 24000, 0, tiny},
        {0, big, 20, 24000, -90, 0},  {-big, 5, 20, 24000, -90, 0}, {0, 5, 20, big, -90, 0},
        {0, 5, 20, 24000, -big, 0},   {0, 5, 20, 24000, -90, big},  {0, 5, 20, 24000, 0, 0.5e-30},
        {0, 1e-31, 20, 24000, -90, 0},
    };
    for (const auto& limits : bad) {
        SCOPED_TRACE(::testing::Message() << limits[0] << " " << limits[1] << " " << limits[2] << " "
                                          << limits[3] << " " << limits[4] << " " << limits[5]);
        Graph3D g("G", 400, 300);
        g.setLogScale(Axis::Y, true);
        ASSERT_EQ(g.setDataLimits(0, 4, 30, 20000, -180, 0), 0);
        const std::vector<double> before = limitFields(g);
        EXPECT_EQ(g.setDataLimits(limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]), -1);
        EXPECT_EQ(limitFields(g), before);
        g.setDataLimits(limits);  // the array form refuses silently
        EXPECT_EQ(limitFields(g), before);
    }
}

// The edges of what is refused are still taken: limits of +-1e30, a span
// of 1e-30, a single value.
TEST(SetDataLimits, LimitsAtTheEdgesAreTaken) {
    const double good[][6] = {
        {-1e30, 1e30, 20, 24000, -90, 0}, {0, 5, 20, 1e30, -90, 0}, {0, 5, 20, 24000, -1e30, 1e30},
        {0, 5, 20, 24000, 0, 1e-30},      {0, 5, 20, 24000, -30, -30}, {1e30, 1e30, 20, 24000, -90, 0},
    };
    for (const auto& limits : good) {
        Graph3D g("G", 400, 300);
        g.setLogScale(Axis::Y, true);
        EXPECT_EQ(g.setDataLimits(limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]), 0)
            << limits[0] << " " << limits[1] << " " << limits[2] << " " << limits[3] << " " << limits[4] << " "
            << limits[5];
        EXPECT_EQ(g.zDataMax(), limits[5]);
        EXPECT_TRUE(std::isfinite(g.camera.eyeDistance)) << limits[1];
        EXPECT_TRUE(std::isfinite(g.colorTop()) && std::isfinite(g.colorBottom())) << limits[5];
    }
}

// A unit label is a bounded copy, at most 254 characters; one set from the
// graph's own text (a caller handing back what it read) stays as it was.
TEST(SetUnit, CopiesAtMost254CharactersAndKeepsItsOwnText) {
    Graph3D g("UNIT", 100, 100);
    const std::string longest(300, 'u');
    auto unitOf = [&g](Axis a) {
        return std::string(a == Axis::X ? g.xUnit() : a == Axis::Y ? g.yUnit() : g.zUnit());
    };
    struct Case {
        const char* what;
        Axis axis;
        std::function<void()> set;
        std::string expected;
    };
    const Case cases[] = {
        {"a short unit", Axis::X, [&] { g.setUnit(Axis::X, "s"); }, "s"},
        {"a unit longer than the field", Axis::Y, [&] { g.setUnit(Axis::Y, longest.c_str()); },
         std::string(254, 'u')},
        {"no unit", Axis::Z, [&] { g.setUnit(Axis::Z, nullptr); }, ""},
        {"the graph's own unit again", Axis::Z,
         [&] {
             g.setUnit(Axis::Z, "dBFS");
             g.setUnit(Axis::Z, g.zUnit());
         },
         "dBFS"},
        {"a tail of the graph's own unit", Axis::X,
         [&] {
             g.setUnit(Axis::X, "seconds");
             g.setUnit(Axis::X, g.xUnit() + 3);
         },
         "onds"},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(unitOf(c.axis), c.expected) << c.what;
    }
}

TEST(DataSetConstruction, UnnamedWithoutRows) {
    DataSet d(nullptr, 0);
    EXPECT_STREQ(d.name, "UNNAMED_SET");
    EXPECT_EQ(d.nameSize, 12);
    EXPECT_EQ(d.rows, 0);
    EXPECT_EQ(d.cols, 150);
    EXPECT_EQ(d.rowCoords, nullptr);
    EXPECT_EQ(d.values, nullptr);
    ASSERT_NE(d.colCoords, nullptr);
    for (int j = 0; j < 150; ++j) EXPECT_EQ(d.colCoords[j], j);

    DataSet negative("X", -4);
    EXPECT_EQ(negative.values, nullptr);
    EXPECT_EQ(negative.rowCoords, nullptr);
}

TEST(DataSetConstruction, NamedWithRows) {
    DataSet d("DATA0", 3);
    EXPECT_STREQ(d.name, "DATA0");
    EXPECT_EQ(d.nameSize, 6);
    ASSERT_EQ(d.rows, 3);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(d.rowCoords[r], r);
    for (int i = 0; i < 450; ++i) EXPECT_EQ(d.values[i], 0.0);
}

class Decimate : public ::testing::Test {
protected:
    DataSet set{"D", 2};

    void SetUp() override {
        for (int i = 0; i < 300; ++i) set.values[i] = 1000.0 + i;  // sentinel
    }
    // Source of n values, all 0 (no magnitude to win) except those given for
    // the front.
    std::vector<double> source(int n, std::vector<double> front) {
        std::vector<double> s(n, 0.0);
        std::copy(front.begin(), front.end(), s.begin());
        return s;
    }
};

TEST_F(Decimate, WindowsOfTheSpectrumLength) {
    // r = 2049 / 150 = 13.66: window 0 is [0, 14), 1 is [14, 27), 149 is
    // [2035, 2048). With rising values each keeps its window's last index.
    std::vector<double> s(2049);
    for (int i = 0; i < 2049; ++i) s[i] = i;
    s[2048] = 1e9;  // never examined
    set.decimateRow(s.data(), 2049);
    EXPECT_EQ(set.values[0], 13.0);
    EXPECT_EQ(set.values[1], 26.0);
    EXPECT_EQ(set.values[149], 2047.0);
    for (int i = 0; i < 150; ++i) EXPECT_LT(set.values[i], 1e9);
    for (int i = 150; i < 300; ++i) EXPECT_EQ(set.values[i], 1000.0 + i) << "row 1 untouched";
}

TEST_F(Decimate, BoundsOnAnExactHalfFollowDoubleArithmetic) {
    // Where n i / 150 is an exact half, r i + 0.5 is a whole number in
    // double arithmetic: 513 / 150 * 75 + 0.5 = 257. Kept in extended
    // precision (x87) or fused into one multiply-add it comes out just below
    // and the bound moves one bin down, so the bin before it would be
    // reduced into the next column (where the larger magnitude beside it
    // would hide it).
    struct Case {
        int n, column, bound;  // window `column` starts at `bound`
    };
    const Case cases[] = {{513, 75, 257}, {513, 25, 86}, {1025, 3, 21}, {1025, 147, 1005}, {4097, 75, 2049}};
    for (const Case& c : cases) {
        std::vector<double> s(c.n, 0.0);
        s[c.bound - 1] = -1.0;
        s[c.bound] = -2.0;
        set.decimateRow(s.data(), c.n);
        EXPECT_EQ(set.values[c.column - 1], -1.0) << "n " << c.n << " column " << c.column - 1;
        EXPECT_EQ(set.values[c.column], -2.0) << "n " << c.n << " column " << c.column;
    }
}

TEST_F(Decimate, KeepsTheValueOfLargestMagnitudeWithItsSign) {
    // n = 450: window 0 is [0, 3).
    struct Case {
        std::vector<double> window;
        double kept;
    };
    const Case cases[] = {
        {{-10, -60, -30}, -60},  // on levels in dB: the quietest
        {{3, -3, 0}, 3},         // equal magnitudes: the earliest
        {{-3, 3, 0}, -3},
        {{-5, 4, 0}, -5},        // a magnitude, not a signed comparison
        {{4, -5, 0}, -5},
        {{-5, kNaN, -7}, -7},    // a NaN never replaces a number
        {{-7, kNaN, -3}, -7},
        {{-0.0, 0.0, -1.0}, -1.0},
    };
    for (const Case& c : cases) {
        std::vector<double> s = source(450, c.window);
        set.decimateRow(s.data(), 450);
        EXPECT_EQ(set.values[0], c.kept) << c.window[0] << ", " << c.window[1] << ", " << c.window[2];
    }
    // The first value enters as it is: a NaN there is never replaced.
    std::vector<double> s = source(450, {kNaN, -5, -3});
    set.decimateRow(s.data(), 450);
    EXPECT_TRUE(std::isnan(set.values[0]));
    // A tie of the two zeros keeps the first, sign and all.
    s = source(450, {-0.0, 0.0, 0.0});
    set.decimateRow(s.data(), 450);
    EXPECT_EQ(set.values[0], 0.0);
    EXPECT_TRUE(std::signbit(set.values[0]));
}

TEST_F(Decimate, EmptyLastWindowYieldsTheLastValue) {
    // n = 151: window 149 is clamped to [150, 150) and yields source[150].
    std::vector<double> s(151, -500.0);
    s[150] = -77.0;
    set.decimateRow(s.data(), 151);
    EXPECT_EQ(set.values[149], -77.0);
}

TEST_F(Decimate, ShortSourcesLeaveTheRowAlone) {
    for (int n : {150, 10, 0, -3}) {
        std::vector<double> s(150, -1.0);
        set.decimateRow(s.data(), n);
        for (int i = 0; i < 150; ++i) ASSERT_EQ(set.values[i], 1000.0 + i) << n;
    }
    DataSet empty("E", 0);
    std::vector<double> s(2049, -1.0);
    empty.decimateRow(s.data(), 2049);  // no rows: nothing to write
    EXPECT_EQ(empty.values, nullptr);
}

namespace {

// The history as a plain array moved one row on per push: what every
// reader of `values` expects to see.
class MovingHistory {
public:
    explicit MovingHistory(int32_t rows) : rows_(rows), v_(static_cast<size_t>(rows) * 150, 0.0) {}

    // A null row: row 0 keeps its values (and row 1 now holds the same).
    void push(const double* row) {
        std::memmove(v_.data() + 150, v_.data(), sizeof(double) * 150 * (rows_ - 1));
        if (row) std::copy(row, row + 150, v_.begin());
    }
    // Row 0 from the source, window by window: the value of largest
    // magnitude, the earliest of equals. The sources here hold no NaN.
    void decimate(const std::vector<double>& source) {
        const int32_t n = static_cast<int32_t>(source.size());
        const double r = static_cast<double>(n) / 150;
        for (int32_t i = 0; i < 150; ++i) {
            const int32_t s = std::min(n - 1, static_cast<int32_t>(r * i + 0.5));
            const int32_t e = std::min(n - 1, static_cast<int32_t>(r * (i + 1) + 0.5));
            int32_t at = s;
            for (int32_t j = s; j < e; ++j) {
                if (std::fabs(source[j]) > std::fabs(source[at])) at = j;
            }
            v_[i] = source[at];
        }
    }
    void fill(double x) { std::fill(v_.begin(), v_.end(), x); }
    const std::vector<double>& values() const { return v_; }

private:
    int32_t rows_;
    std::vector<double> v_;
};

}  // namespace

// Whatever the number of rows and however often the ring wraps, `values`
// reads exactly as a history moved row by row: row 0 newest, contiguous.
TEST(DataSetHistory, PushesReadAsAMovedHistoryBitForBit) {
    uint32_t lcg = 99;
    auto next = [&] {
        lcg = lcg * 1664525u + 1013904223u;
        return static_cast<double>(lcg >> 8) / (1 << 24);
    };
    for (int32_t rows : {1, 2, 3, 7, 58, 234}) {
        DataSet set("DATA0", rows);
        MovingHistory reference(rows);
        const int32_t steps = 3 * rows + 5;
        for (int32_t p = 0; p < steps; ++p) {
            if (p == rows + 1) {
                // A refill, as start does it.
                set.fill(-90.0);
                reference.fill(-90.0);
            }
            if (p % 13 == 6) {
                // decimateRow rewrites row 0 in place; later pushes (and the
                // ring's wrap) must carry that row on.
                std::vector<double> source(p % 2 ? 2049 : 513);
                for (double& x : source) x = -200.0 * next();
                set.decimateRow(source.data(), static_cast<int32_t>(source.size()));
                reference.decimate(source);
            } else if (p % 11 == 4) {
                set.pushRow(nullptr);
                reference.push(nullptr);
            } else {
                double row[150];
                for (double& x : row) x = -200.0 * next();
                set.pushRow(row);
                reference.push(row);
            }
            ASSERT_EQ(0, std::memcmp(set.values, reference.values().data(),
                                     sizeof(double) * reference.values().size()))
                << rows << " rows, after step " << p;
        }
    }
    DataSet empty("E", 0);
    double row[150] = {};
    empty.pushRow(row);
    empty.fill(3.0);
    EXPECT_EQ(empty.values, nullptr);
}
