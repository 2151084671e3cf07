// The display parameters: level range setters and their ticks, stepping,
// axis ranges, Autoscale, get/set dispatch and the registration records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "AnalyzerRig.h"
#include "analysis/ParamDescriptor.h"

using tamrisk::ParamDescriptor;
using tamrisk::test::AnalyzerRig;
using tamrisk::test::HostCall;
using tamrisk::test::changed;
using tamrisk::test::enabled;

namespace {

using namespace tamrisk::protocol;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pointer leads to this function's own copy of v, so a value the setter writes back lands in
// the copy and the caller's number stays as it was.
void set(AnalyzerRig& rig, int32_t index, double v) { rig.analyzer.setParameter(index, &v); }

// Copies the ticks by value, so that two sets compare element by element. Comparing the graph's
// pointers would tell only whether the array is still the same one.
std::vector<double> zTicks(const AnalyzerRig& rig) {
    return std::vector<double>(rig.graph.zTicks(), rig.graph.zTicks() + rig.graph.zTickCount());
}

// The expected ticks, 10 apart with both ends included: ticksFrom(-90, 10) runs from -90 to 0.
// Each is computed from lo instead of being summed up, and multiples of ten are exact in a double,
// so the tests can compare for equality.
std::vector<double> ticksFrom(double lo, int count) {
    std::vector<double> t;
    for (int i = 0; i < count; ++i) t.push_back(lo + 10.0 * i);
    return t;
}

// Writes a straight ramp into the first 150 values: c = 0 gives lo and c = 149 gives hi. The
// product is formed before the division, so with the whole numbers used here the last value is
// exactly hi, and autoscale meets exactly these two extremes.
void writeRow0(AnalyzerRig& rig, double lo, double hi) {
    tamrisk::DataSet* d = rig.analyzer.dataSet();
    for (int c = 0; c < 150; ++c) d->values[c] = lo + (hi - lo) * c / 149.0;
}

}  // namespace

TEST(LevelRange, ZMinClampsAndRoundsAgainstZMax) {
    // zMin goes to the nearest multiple of ten, with halves going up: -95 gives -90 but -95.1
    // gives -100. It stays between -200 and 10 below zMax, which is 0 in a new rig, so -5 and
    // +infinity both end at -10.
    const std::pair<double, double> cases[] = {{-95, -90},  {-95.1, -100}, {-94.9, -90},
                                               {-250, -200}, {-5, -10},    {-86, -90},
                                               {-kInf, -200}, {kInf, -10}, {-120, -120}};
    for (auto [request, expected] : cases) {
        // A new rig for each request, since the upper limit depends on zMax and the notices of an
        // earlier request would mix with this one's.
        AnalyzerRig rig;
        set(rig, kParamZMin, request);
        EXPECT_EQ(rig.analyzer.zMin(), expected) << request;
        // One accepted request must reach four places that have to agree: the analyzer's own
        // value, the level axis of parameter 1 (entries 4 and 5), the graph's data range and its
        // ticks.
        EXPECT_EQ(rig.axisRange(4), expected);
        EXPECT_EQ(rig.graph.zDataMin(), expected);
        // zMax is 0 here, so the span is -expected. For -90 that makes 9 steps of ten and, with
        // the tick at the start, 10 ticks.
        const int count = static_cast<int>(std::ceil(-expected / 10.0)) + 1;
        EXPECT_EQ(zTicks(rig), ticksFrom(expected, count)) << request;
        EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamZMin)})) << request;
        // The notice has to go out after the lock is given up; the rig counts host calls made
        // while it is held.
        EXPECT_EQ(rig.host.callsUnderLock.load(), 0);
    }
}

TEST(LevelRange, ZMaxClampsAndRoundsAgainstZMin) {
    // The same rounding as for zMin, halves up: 4.9 gives 0, 5 gives 10 and -35 gives -30. The
    // limits are 10 at the top and 10 above zMin at the bottom, so with zMin at -90 a request of
    // -100 ends at -80.
    const std::pair<double, double> cases[] = {{3, 0},    {4.9, 0},       {5, 10},  {50, 10},
                                               {-100, -80}, {kInf, 10}, {-kInf, -80}, {-35, -30}};
    for (auto [request, expected] : cases) {
        AnalyzerRig rig;
        set(rig, kParamZMax, request);
        EXPECT_EQ(rig.analyzer.zMax(), expected) << request;
        EXPECT_EQ(rig.axisRange(5), expected);
        EXPECT_EQ(rig.graph.zDataMax(), expected);
        // The span starts at the default zMin of -90: a zMax of 10 gives 10 steps and 11 ticks,
        // the lowest possible -80 gives 1 step and 2 ticks.
        EXPECT_EQ(rig.graph.zTickCount(), static_cast<int>(std::ceil((expected + 90) / 10.0)) + 1);
        EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamZMax)})) << request;
    }
}

TEST(LevelRange, UnchangedAndNaNValuesAreNoChange) {
    AnalyzerRig rig;
    // Kept as a pointer on purpose: the check below is that the tick array was not replaced, which
    // equal contents would not show.
    const double* ticksBefore = rig.graph.zTicks();
    // -90 and 0 are the values a new rig already has. NaN compares unequal to everything, itself
    // included, so a plain test for a different value would let it through; it has to count as no
    // change.
    for (double v : {-90.0, kNaN}) set(rig, kParamZMin, v);
    for (double v : {0.0, kNaN}) set(rig, kParamZMax, v);
    EXPECT_EQ(rig.analyzer.zMin(), -90.0);
    EXPECT_EQ(rig.analyzer.zMax(), 0.0);
    EXPECT_EQ(rig.graph.zTicks(), ticksBefore);
    EXPECT_TRUE(rig.host.take().empty());
    // A request that rounds back to the current value still counts.
    set(rig, kParamZMin, -94.0);
    // The request is compared before it is rounded: -94 differs from -90, so the host is told
    // although the rounded result is -90 again.
    EXPECT_EQ(rig.analyzer.zMin(), -90.0);
    EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamZMin)}));
}

TEST(LevelRange, TickCountsFollowTheRange) {
    AnalyzerRig rig;
    EXPECT_EQ(zTicks(rig), ticksFrom(-90, 10));
    AnalyzerRig wide(512, 44100, tamrisk::kSampleFormat32Bit);
    // The 32-bit format starts with a deeper range, -180 to 0: 18 steps of ten and so 19 ticks.
    EXPECT_EQ(zTicks(wide), ticksFrom(-180, 19));
    set(rig, kParamZMax, 10.0);
    set(rig, kParamZMin, -250.0);
    // Both limits reached, -200 to 10: the span of 210 makes 21 steps and 22 ticks.
    EXPECT_EQ(zTicks(rig), ticksFrom(-200, 22));
    EXPECT_EQ(rig.graph.zDataMin(), -200.0);
    EXPECT_EQ(rig.graph.zDataMax(), 10.0);
}

// The value is both input and output: it carries a step in and, for an answered query, the
// neighbouring level out. A query that is not answered returns 0 and leaves the value untouched.
TEST(StepParameter, AnswersOnlyTheLevelQueries) {
    struct Case {
        int32_t a, b, index;
        double step, answer;
        int32_t result;
    };
    // Only the sign of the step counts: from -90, steps of 1 and of +infinity both answer -80, and
    // -0.5 answers -100. A zero step is answered with 0.0, not with the current level. A wrong
    // first or second code, a parameter that is no level, or a NaN step gets no answer.
    const Case cases[] = {
        {kStepQueryA, kStepQueryB, kParamZMin, 1.0, -80.0, 1},
        {kStepQueryA, kStepQueryB, kParamZMin, -0.5, -100.0, 1},
        {kStepQueryA, kStepQueryB, kParamZMin, 0.0, 0.0, 1},
        {kStepQueryA, kStepQueryB, kParamZMax, 2.0, 10.0, 1},
        {kStepQueryA, kStepQueryB, kParamZMax, -1.0, -10.0, 1},
        {kStepQueryA, kStepQueryB, kParamZMin, kInf, -80.0, 1},
        {1, kStepQueryB, kParamZMin, 1.0, 1.0, 0},
        {kStepQueryA, 0, kParamZMin, 1.0, 1.0, 0},
        {kStepQueryA, kStepQueryB, kParamAutoscale, 1.0, 1.0, 0},
        {kStepQueryA, kStepQueryB, kParamZMin, kNaN, kNaN, 0},
    };
    for (const Case& c : cases) {
        AnalyzerRig rig;
        double value = c.step;
        EXPECT_EQ(rig.analyzer.stepParameter(c.a, c.b, c.index, &value), c.result);
        // NaN is not equal to itself, so EXPECT_EQ could never pass for the row that expects it.
        if (std::isnan(c.answer)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(value, c.answer) << c.a << " " << c.b << " " << c.index << " " << c.step;
        }
        EXPECT_EQ(rig.analyzer.zMin(), -90.0);  // a query changes nothing
    }
    // A result within 1e-6 of zero is exactly zero.
    AnalyzerRig rig;
    set(rig, kParamZMax, 10.0);
    set(rig, kParamZMin, -10.0);
    // One step up from zMin = -10 lands on 0, which is allowed because zMax was first raised to
    // 10.
    double value = 1.0;
    ASSERT_EQ(rig.analyzer.stepParameter(kStepQueryA, kStepQueryB, kParamZMin, &value), 1);
    EXPECT_EQ(value, 0.0);
    // -0.0 equals 0.0, so the comparison above cannot tell them apart; the sign bit can.
    EXPECT_FALSE(std::signbit(value));
}

TEST(ParameterDispatch, UnknownIndicesAreIgnored) {
    AnalyzerRig rig;
    unsigned char buffer[64];
    // A pattern that no parameter here would produce, so that even a single byte written for an
    // unknown index shows up.
    std::memset(buffer, 0xAB, sizeof buffer);
    for (int32_t index : {2, 6, -1, 100}) {
        EXPECT_EQ(rig.analyzer.getParameter(index, buffer), 0);
        for (unsigned char b : buffer) ASSERT_EQ(b, 0xAB);
        // Six doubles are as much as the largest parameter, the axis ranges, takes. A first value
        // of 1 would show in axisRange(0), which must still be 0, if an unknown index were taken
        // for that parameter.
        double six[6] = {1, 2, 3, 4, 5, 6};
        rig.analyzer.setParameter(index, six);
    }
    EXPECT_TRUE(rig.host.take().empty());
    EXPECT_EQ(rig.axisRange(0), 0.0);
    EXPECT_EQ(rig.analyzer.zMin(), -90.0);

    // The caller's storage must match the parameter: an int32_t for the FFT length and autoscale,
    // a double for each level, six doubles for the axis ranges.
    int32_t i32 = 0;
    double d = 0;
    EXPECT_EQ(rig.analyzer.getParameter(kParamFftLength, &i32), 1);
    EXPECT_EQ(i32, 4096);
    EXPECT_EQ(rig.analyzer.getParameter(kParamZMin, &d), 1);
    EXPECT_EQ(d, -90.0);
    EXPECT_EQ(rig.analyzer.getParameter(kParamZMax, &d), 1);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(rig.analyzer.getParameter(kParamAutoscale, &i32), 1);
    EXPECT_EQ(i32, 0);
    // A null destination is answered with 0 instead of being written through.
    EXPECT_EQ(rig.analyzer.getParameter(kParamAxisRanges, nullptr), 0);
}

class AxisRanges : public ::testing::Test {
protected:
    AnalyzerRig rig;
    // Reads parameter 1 as the host does: six doubles, a minimum and a maximum for x, y and z in
    // that order, where y is the frequency and z the level.
    std::vector<double> stored() {
        double r[6];
        rig.analyzer.getParameter(kParamAxisRanges, r);
        return std::vector<double>(r, r + 6);
    }
};

TEST_F(AxisRanges, ChangedValuesAreStoredAndTheGraphFollows) {
    // Differs from the starting ranges of 0 to 5, 20 to 22050 and -90 to 0 in x and in the
    // frequency, while the levels stay; one notice covers the whole set.
    double v[6] = {0.0, 3.0, 50.0, 20000.0, -90.0, 0.0};
    rig.analyzer.setParameter(kParamAxisRanges, v);
    EXPECT_EQ(stored(), std::vector<double>(v, v + 6));
    EXPECT_EQ(rig.graph.xDataMax(), 3.0);
    EXPECT_EQ(rig.graph.yDataMin(), 50.0);
    EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamAxisRanges)}));
    EXPECT_EQ(rig.host.callsUnderLock.load(), 0);
    // Level bounds move the axis alone: zMin, zMax and ticks stay.
    double levels[6] = {0.0, 3.0, 50.0, 20000.0, -150.0, -20.0};
    rig.analyzer.setParameter(kParamAxisRanges, levels);
    EXPECT_EQ(rig.graph.zDataMin(), -150.0);
    EXPECT_EQ(rig.analyzer.zMin(), -90.0);
    // Still the 10 ticks of -90 to 0; ticks made for the axis range of -150 to -20 would be 14.
    EXPECT_EQ(rig.graph.zTickCount(), 10);
    // The same values again: no change, no notice.
    rig.host.take();
    rig.analyzer.setParameter(kParamAxisRanges, levels);
    EXPECT_TRUE(rig.host.take().empty());
}

TEST_F(AxisRanges, AChangedMaximumBelowItsMinimumIsRaisedAndWrittenBack) {
    double v[6] = {0.0, 5.0, 20.0, 10.0, -90.0, 0.0};  // freqMax below freqMin
    // A pointer to writable memory selects the form that corrects the caller's array, so a host
    // sees the value that was really stored.
    rig.analyzer.setParameter(kParamAxisRanges, static_cast<void*>(v));
    EXPECT_EQ(v[3], 20.0);
    EXPECT_EQ(stored()[3], 20.0);
    EXPECT_EQ(rig.graph.yDataMax(), 20.0);
    EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamAxisRanges)}));

    // Through a read-only pointer nothing is written back.
    const double ro[6] = {0.0, -1.0, 20.0, 20.0, -90.0, 0.0};
    // The maximum of -1 is below its minimum of 0, so 0 is stored, but the caller's array keeps
    // its -1.
    rig.analyzer.setParameterWithoutWriteBack(kParamAxisRanges, static_cast<const void*>(ro));
    EXPECT_EQ(ro[1], -1.0);
    EXPECT_EQ(stored()[1], 0.0);
}

TEST_F(AxisRanges, RangesTheGraphWouldRefuseChangeNothing) {
    const std::vector<double> before = stored();
    const double xMax = rig.graph.xDataMax();
    // A maximum is raised only if it is the value that changed. In the first row the minimum moves
    // to 6 and the maximum stays at 5, so nothing is corrected and the whole set is refused.
    // Refused rows leave no trace, which lets one rig serve them all.
    const double bad[][6] = {
        {6.0, 5.0, 20.0, 22050.0, -90.0, 0.0},      // changed minimum above unchanged maximum
        {0.0, 5.0, 20.0, 22050.0, 10.0, 0.0},
        {kNaN, 5.0, 20.0, 22050.0, -90.0, 0.0},
        {0.0, kNaN, 20.0, 22050.0, -90.0, 0.0},
        {0.0, 5.0, 20.0, 22050.0, -90.0, kNaN},
        // Ranges whose bounds, span or colours would overflow, or whose span
        // is too small for a tick step: the rows the Windows build's
        // floating-point test refuses, here without trapping exceptions.
        {-kInf, kInf, 20.0, 22050.0, -90.0, 0.0},
        {0.0, kInf, 20.0, 22050.0, -90.0, 0.0},
        {0.0, 1e308, 20.0, 22050.0, -90.0, 0.0},
        {-1e308, 1e308, 20.0, 22050.0, -90.0, 0.0},
        {0.0, 5.0, 0.0, 1e308, -90.0, 0.0},
        {0.0, 5.0, -kInf, 1000.0, -90.0, 0.0},
        {0.0, 5.0, 20.0, 22050.0, -1e300, 1e300},
        {0.0, 5.0, 20.0, 22050.0, -90.0, 2e30},
        {0.0, 5.0, 20.0, 22050.0, -2e30, 0.0},
        {0.0, 5.0, 20.0, 22050.0, 0.0, std::numeric_limits<double>::denorm_min()},
    };
    for (const auto& row : bad) {
        double v[6];
        // A writable copy, so that the form with write-back is used and a wrongly corrected value
        // would show.
        std::memcpy(v, row, sizeof v);
        rig.analyzer.setParameter(kParamAxisRanges, static_cast<void*>(v));
        EXPECT_EQ(stored(), before);
        // Compared as bytes because some rows hold NaN, which would differ from itself as a
        // number.
        EXPECT_EQ(std::memcmp(v, row, sizeof v), 0) << "nothing written back";
    }
    EXPECT_EQ(rig.graph.xDataMax(), xMax);
    EXPECT_TRUE(rig.host.take().empty());
}

// The frequency range follows the host's rate, but parameter 1 always
// reports the range the graph shows: where half the rate lies below the
// axis's start (a rate below 40 Hz, 0 or negative) the range closes at its
// start instead of being refused by the graph.
TEST(FrequencyRange, ReportedRangeIsTheGraphsAtEveryRate) {
    struct Case {
        int32_t rate;
        double top;
    };
    // The top is half the rate but at least the axis's start of 20: 39 gives 19.5 and so 20, 40
    // gives exactly 20, and 41 gives 20.5. Multiplying by 0.5 keeps the half that an integer
    // division would drop.
    const Case cases[] = {{0, 20.0},        {-48000, 20.0},    {1, 20.0},
                          {39, 20.0},       {40, 20.0},        {41, 20.5},
                          {44100, 22050.0}, {768000, 384000.0}, {INT32_MAX, INT32_MAX * 0.5}};
    for (const Case& c : cases) {
        // At construction ...
        AnalyzerRig made(512, c.rate);
        EXPECT_EQ(made.axisRange(2), 20.0) << c.rate;
        EXPECT_EQ(made.axisRange(3), c.top) << c.rate;
        const double madeLow = made.axisRange(2), madeHigh = made.axisRange(3);
        EXPECT_EQ(made.graph.yDataMin(), madeLow) << c.rate;
        EXPECT_EQ(made.graph.yDataMax(), madeHigh) << c.rate;
        // ... and when the host reports the rate later.
        AnalyzerRig changedRate(512, 48000);
        changedRate.analyzer.setSampleRate(c.rate, 1);
        EXPECT_EQ(changedRate.axisRange(3), c.top) << c.rate;
        const double changedLow = changedRate.axisRange(2), changedHigh = changedRate.axisRange(3);
        EXPECT_EQ(changedRate.graph.yDataMin(), changedLow) << c.rate;
        EXPECT_EQ(changedRate.graph.yDataMax(), changedHigh) << c.rate;
        // The rebuilt data set must also have arrived in the graph; had the graph refused the
        // range, it would still show the earlier one.
        EXPECT_EQ(changedRate.graph.currentDataSet(), changedRate.analyzer.dataSet()) << c.rate;
    }
    // A start the host moved above the new Nyquist frequency closes the
    // range there too.
    AnalyzerRig rig(512, 96000);
    // 30000 is valid at 96000 Hz, where the range ends at 48000. At 44100 Hz the end would be
    // 22050, below the start, so both bounds become 30000 and the start the host chose is kept.
    const double high[6] = {0.0, 5.0, 30000.0, 48000.0, -90.0, 0.0};
    rig.analyzer.setParameterWithoutWriteBack(kParamAxisRanges, high);
    rig.analyzer.setSampleRate(44100, 1);
    EXPECT_EQ(rig.axisRange(2), 30000.0);
    EXPECT_EQ(rig.axisRange(3), 30000.0);
    EXPECT_EQ(rig.graph.yDataMin(), 30000.0);
    EXPECT_EQ(rig.graph.yDataMax(), 30000.0);
}

TEST(Autoscale, SwitchingSeedsTheRangeAndMarksTheLevelParameters) {
    AnalyzerRig rig;
    const int32_t on = 1, off = 0, other = 2;
    rig.analyzer.setParameterWithoutWriteBack(kParamAutoscale, &on);
    EXPECT_EQ(rig.analyzer.autoscale(), 1);
    // Switching on seeds the narrowest range allowed, -90 to -80, so that later steps have only to
    // widen it.
    EXPECT_EQ(rig.analyzer.zMin(), -90.0);
    EXPECT_EQ(rig.analyzer.zMax(), -80.0);
    EXPECT_EQ(rig.axisRange(5), 0.0);  // axes and ticks wait for the step
    EXPECT_EQ(rig.graph.zTickCount(), 10);
    // The order is part of the check: both level parameters are marked first, then autoscale
    // itself is reported as changed.
    EXPECT_EQ(rig.host.take(),
              (std::vector<HostCall>{enabled(kParamZMin, false), enabled(kParamZMax, false),
                                     changed(kParamAutoscale)}));
    rig.analyzer.setParameterWithoutWriteBack(kParamAutoscale, &on);
    EXPECT_TRUE(rig.host.take().empty());

    rig.analyzer.setParameterWithoutWriteBack(kParamAutoscale, &off);
    // Switching off does not bring back the zMax of 0 from before; the levels stay where autoscale
    // left them.
    EXPECT_EQ(rig.analyzer.zMax(), -80.0);
    EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{enabled(kParamZMin, true), enabled(kParamZMax, true),
                                                      changed(kParamAutoscale)}));
    // Any other non-zero value autoscales but leaves the parameters enabled.
    rig.analyzer.setParameterWithoutWriteBack(kParamAutoscale, &other);
    EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{enabled(kParamZMin, true), enabled(kParamZMax, true),
                                                      changed(kParamAutoscale)}));
    EXPECT_EQ(rig.host.callsUnderLock.load(), 0);
}

// Every non-zero value means on: it seeds the range and the step widens
// from it. Only the value 1 marks the level parameters disabled.
TEST(Autoscale, AnyNonZeroValueSeedsTheRangeAndSteps) {
    for (const int32_t on : {1, 2, -1, 255}) {
        AnalyzerRig rig;
        // Both differ from the seeds of -90 and -80, so the test can see that switching on
        // overwrites both.
        const double zMin = -120.0, zMax = -10.0;
        rig.analyzer.setParameterWithoutWriteBack(kParamZMin, &zMin);
        rig.analyzer.setParameterWithoutWriteBack(kParamZMax, &zMax);
        rig.host.take();
        rig.analyzer.setParameterWithoutWriteBack(kParamAutoscale, &on);
        EXPECT_EQ(rig.analyzer.zMin(), -90.0) << on;
        EXPECT_EQ(rig.analyzer.zMax(), -80.0) << on;
        EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{enabled(kParamZMin, on != 1), enabled(kParamZMax, on != 1),
                                                          changed(kParamAutoscale)}))
            << on;
        // The extremes go to multiples of ten that enclose them: -136 leads to -140 and -45 to
        // -40, both outside the seeded range.
        writeRow0(rig, -136.0, -45.0);
        rig.analyzer.autoscaleStep();
        EXPECT_EQ(rig.analyzer.zMin(), -140.0) << on;
        EXPECT_EQ(rig.analyzer.zMax(), -40.0) << on;
        EXPECT_EQ(rig.graph.zDataMin(), -140.0) << on;
        EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamZMin), changed(kParamZMax)})) << on;
    }
}

TEST(Autoscale, StepWidensToTheNewestSpectrum) {
    AnalyzerRig rig;
    const int32_t on = 1;
    writeRow0(rig, -200.0, -35.0);
    rig.analyzer.autoscaleStep();  // off: nothing
    EXPECT_EQ(rig.analyzer.zMin(), -90.0);
    EXPECT_TRUE(rig.host.take().empty());

    rig.analyzer.setParameterWithoutWriteBack(kParamAutoscale, &on);
    rig.host.take();
    rig.analyzer.autoscaleStep();
    // From the seeded -90 to -80 the range grows in one step to hold -200 to -35, which ends at
    // -30: a span of 170 and so 18 ticks.
    EXPECT_EQ(rig.analyzer.zMin(), -200.0);
    EXPECT_EQ(rig.analyzer.zMax(), -30.0);
    EXPECT_EQ(rig.graph.zDataMin(), -200.0);
    EXPECT_EQ(rig.graph.zDataMax(), -30.0);
    EXPECT_EQ(zTicks(rig), ticksFrom(-200, 18));
    EXPECT_EQ(rig.host.take(), (std::vector<HostCall>{changed(kParamZMin), changed(kParamZMax)}));

    // Only widening: a narrower spectrum changes nothing.
    writeRow0(rig, -100.0, -60.0);
    rig.analyzer.autoscaleStep();
    EXPECT_TRUE(rig.host.take().empty());
    EXPECT_EQ(rig.host.callsUnderLock.load(), 0);
}

TEST(Registration, RecordsAreByteExact) {
    // In a 32-bit process the list entries hold the addresses of these cells, so the array must
    // live as long as the records are used.
    const int32_t cells[4] = {1024, 2048, 4096, 8192};
    tamrisk::RegistrationRecords r;
    tamrisk::buildRegistrationRecords(r, cells);
    const auto* range = reinterpret_cast<const unsigned char*>(&r.range);
    const unsigned char rangeBytes[16] = {1, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(range, rangeBytes, 16), 0);
    double upper, lower;
    // Copied out of the bytes at fixed offsets, the upper bound before the lower one. They are the
    // same limits the level setters keep, 10 and -200.
    std::memcpy(&upper, range + 16, 8);
    std::memcpy(&lower, range + 24, 8);
    EXPECT_EQ(upper, 10.0);
    EXPECT_EQ(lower, -200.0);

    const auto* sw = reinterpret_cast<const unsigned char*>(&r.onOff);
    EXPECT_EQ(sw[0], 4);
    EXPECT_EQ(sw[4] | sw[5] << 8, 572);
    EXPECT_STREQ(reinterpret_cast<const char*>(sw + 8), "ON");
    EXPECT_STREQ(reinterpret_cast<const char*>(sw + 288), "OFF");
    // Starts behind the text and its terminator, which the string comparison has already covered;
    // the rest of each text field must be zero up to the next field or the end at 572.
    for (int i = 8 + 3; i < 288; ++i) ASSERT_EQ(sw[i], 0);
    for (int i = 288 + 4; i < 572; ++i) ASSERT_EQ(sw[i], 0);

    EXPECT_EQ(r.list.kind, 2);
    EXPECT_EQ(r.list.size, 16);
    EXPECT_EQ(r.list.count, 4);
    // The list runs from the longest length to the shortest, the reverse of the cells, so entry 0
    // belongs to cells[3].
    const char* texts[4] = {"8192", "4096", "2048", "1024"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(r.entries[i].text, texts[i]);
        EXPECT_EQ(r.entries[i].valueCell, tamrisk::hostAddress(&cells[3 - i]));
        EXPECT_EQ(r.entries[i].reserved, 0u);
    }
    // The records have room for 32-bit addresses only. Where pointers are wider the address fields
    // are 0, so the texts and sizes can still be checked there.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(r.list.entries, tamrisk::hostAddress(r.entries));
        EXPECT_NE(r.entries[0].valueCell, 0u);
    } else {
        EXPECT_EQ(r.list.entries, 0u);  // no usable 32-bit address here
        EXPECT_EQ(r.entries[0].valueCell, 0u);
    }
}

TEST(Registration, EachRecordPointsAtItsValueDescriptor) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "record addresses exist only in a 32-bit process";
    const int32_t cells[4] = {1024, 2048, 4096, 8192};
    tamrisk::RegistrationRecords r;
    tamrisk::buildRegistrationRecords(r, cells);
    const struct {
        const char* name;
        const void* descriptor;
    } expected[4] = {{"Z Min", &r.range}, {"Z Max", &r.range}, {"Autoscale", &r.onOff}, {"FFT len ", &r.list}};
    // Z Min and Z Max share one range record, and the trailing blank in "FFT len " is part of the
    // name.
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(r.params[i].name, expected[i].name);
        EXPECT_EQ(r.params[i].valueDescriptor, tamrisk::hostAddress(expected[i].descriptor))
            << expected[i].name;
    }
}

TEST(Registration, FourParametersInOrder) {
    AnalyzerRig rig;
    rig.analyzer.registerParameters();
    const std::vector<HostCall> calls = rig.host.take();
    // An ASSERT, because the loop below indexes four calls and must not run on a shorter list.
    ASSERT_EQ(calls.size(), 4u);
    struct Expected {
        const char* name;
        int32_t kind, size, index;
    };
    const Expected expected[4] = {
        {"Z Min", 7, 8, kParamZMin},
        {"Z Max", 7, 8, kParamZMax},
        {"Autoscale", 9, 4, kParamAutoscale},
        {"FFT len ", 4, 4, kParamFftLength}};
    for (int i = 0; i < 4; ++i) {
        const ParamDescriptor& d = calls[i].record;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
        EXPECT_EQ(calls[i].kind, HostCall::Register);
        EXPECT_STREQ(d.name, expected[i].name);
        // Begins at the terminator, so the name is followed by zeros up to byte 279; the next two
        // checks cover bytes 280 to 283.
        for (size_t b = std::strlen(expected[i].name); b < 280; ++b) ASSERT_EQ(bytes[b], 0);
        EXPECT_EQ(bytes[280], 1);
        EXPECT_EQ(bytes[281] | bytes[282] | bytes[283], 0);
        EXPECT_EQ(d.controlKind, expected[i].kind);
        // The size matches what getParameter and setParameter exchange for the index: 8 bytes for
        // a level's double, 4 for an int32_t.
        EXPECT_EQ(d.valueSize, expected[i].size);
        EXPECT_EQ(d.index, expected[i].index);
        if (sizeof(void*) != 4) {
            EXPECT_EQ(d.valueDescriptor, 0u);
        }
    }
}
