// tamrisk-render's file views read levels truly, end to end: each window
// leaves the side lobes its shape gives (the default is Hann), DC and
// Nyquist read at their level, a smoothed level follows the plug-in's rule
// in dB, and a short burst in a long file loses little wherever it falls
// between two frames.
#define STB_IMAGE_IMPLEMENTATION
#include "tests/render/RenderToolSupport.h"

using namespace rendertest;

namespace {

class RenderLevels : public ToolTest {};

size_t rowNearest(const Csv& c, double hz) {
    size_t best = 0;
    for (size_t j = 0; j < c.freqs.size(); ++j)
        if (std::fabs(c.freqs[j] - hz) < std::fabs(c.freqs[best] - hz)) best = j;
    return best;
}

double cell(const Csv& c, size_t x, size_t j) { return c.rows.at(x).at(j + 1); }

// The loudest level of a frequency row over the whole file.
double rowLoudest(const Csv& c, size_t j) {
    double best = -1e300;
    for (size_t x = 0; x < c.rows.size(); ++x) best = std::max(best, cell(c, x, j));
    return best;
}

double db(double amplitude) { return 20 * std::log10(amplitude); }

}  // namespace

// A -6 dBFS 1 kHz tone: 300 Hz to either side, what is left is the
// window's far side lobes. Without --window the file views use Hann.
TEST_F(RenderLevels, EachWindowLeavesItsOwnSideLobesAndHannIsTheDefault) {
    std::vector<double> s(3 * 48000);
    for (size_t n = 0; n < s.size(); ++n) s[n] = 0.5 * std::sin(2 * kPi * 1000.0 * n / 48000);
    writeSamples(path("tone.wav"), s);
    struct Case {
        std::string args, name;
        double lobes, tolerance;  // dBFS at 700 Hz and 1.3 kHz
    } cases[] = {{"", "hann", -101, 3},
                 {"--window hann", "hann", -101, 3},
                 {"--window hamming", "hamming", -62, 3},
                 {"--window blackman-harris", "blackman-harris", -135, 15}};  // at the 24-bit floor
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        const ToolRun r = tool("--overview --view spectrogram " + k.args + " --csv w.csv --json w.json tone.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(slurp(path("w.json")).find("\"window\": \"" + k.name + "\""), std::string::npos);
        const Csv c = readCsv(path("w.csv"));
        ASSERT_GT(c.rows.size(), 10u);
        const size_t mid = c.rows.size() / 2;
        EXPECT_NEAR(cell(c, mid, rowNearest(c, 1000.0)), -6.0, 1.0);
        for (const double hz : {700.0, 1300.0}) {
            SCOPED_TRACE(hz);
            EXPECT_NEAR(cell(c, mid, rowNearest(c, hz)), k.lobes, k.tolerance);
        }
    }
}

// A DC offset and a tone at the Nyquist frequency have one bin each, not
// two halves of a pair: at amplitude 0.5 each reads -6 dBFS on the linear
// axis's bottom and top rows (the Nyquist bin is the top row's) and as the
// loudest cell.
TEST_F(RenderLevels, DcAndNyquistReadAtTheirLevel) {
    struct Case {
        std::string name;
        double sign;  // sample n is 0.5 sign^n
        double hz;
        bool topRow;
    } cases[] = {{"dc", 1.0, 0.0, false}, {"nyquist", -1.0, 24000.0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> s(2 * 48000);
        for (size_t n = 0; n < s.size(); ++n) s[n] = 0.5 * (n % 2 && k.sign < 0 ? -1.0 : 1.0);
        writeSamples(path(k.name + ".wav"), s);
        const ToolRun r = tool("--overview --view spectrogram --freq-scale linear --csv e.csv --json e.json " +
                               k.name + ".wav");
        ASSERT_EQ(r.code, 0) << r.err;
        // The loudest cell: the first and last frames, half in silence,
        // see a step and spread it a little into the next bin.
        const std::string json = slurp(path("e.json"));
        EXPECT_NEAR(jsonNumber(json, "level_dbfs"), db(0.5), 1.0);
        EXPECT_NEAR(jsonNumber(json, "frequency_hz"), k.hz, 48000.0 / 4096 + 0.1);
        const Csv c = readCsv(path("e.csv"));
        ASSERT_GT(c.rows.size(), 10u);
        const size_t row = k.topRow ? c.freqs.size() - 1 : 0;
        EXPECT_NEAR(cell(c, c.rows.size() / 2, row), db(0.5), 0.1);
    }
}

// The smoothing is the plug-in's, in dB: level = a previous + (1 - a) own.
// One frame per time column (--hop = --fft, a column per frame) over a
// tone on a bin that steps from -26 to -6 dBFS between two frames.
TEST_F(RenderLevels, SmoothedLevelsFollowTheRuleInDecibels) {
    const int fft = 1024, frames = 192, stepFrame = 129;
    const double hz = 22 * 48000.0 / fft;  // on bin 22
    std::vector<double> s(static_cast<size_t>(frames) * fft);
    // Frame k spans k fft +- fft / 2: frame 128 is the last all quiet, 129
    // the first all loud.
    const size_t step = static_cast<size_t>(stepFrame) * fft - fft / 2;
    for (size_t n = 0; n < s.size(); ++n) s[n] = (n < step ? 0.05 : 0.5) * std::sin(2 * kPi * hz * n / 48000);
    writeSamples(path("step.wav"), s);
    const std::string common = "--overview --view spectrogram --freq-scale linear --fft 1024 --hop 1024 --rows " +
                               std::to_string(frames) + " step.wav --csv ";
    ToolRun r = tool(common + "own.csv --smoothing 0");
    ASSERT_EQ(r.code, 0) << r.err;
    const Csv own = readCsv(path("own.csv"));
    ASSERT_EQ(own.rows.size(), static_cast<size_t>(frames));
    const size_t row = rowNearest(own, hz);
    EXPECT_NEAR(cell(own, stepFrame - 1, row), db(0.05), 0.05);
    EXPECT_NEAR(cell(own, stepFrame, row), db(0.5), 0.05);
    for (const double a : {0.5, 0.8, 0.95}) {
        SCOPED_TRACE(a);
        r = tool(common + "smooth.csv --smoothing " + std::to_string(a));
        ASSERT_EQ(r.code, 0) << r.err;
        const Csv c = readCsv(path("smooth.csv"));
        ASSERT_EQ(c.rows.size(), static_cast<size_t>(frames));
        ASSERT_EQ(rowNearest(c, hz), row);
        // A steady tone, long after the start, reads its level.
        EXPECT_NEAR(cell(c, stepFrame - 1, row), db(0.05), 0.1);
        // One frame after the step.
        const double expected = a * cell(c, stepFrame - 1, row) + (1 - a) * cell(own, stepFrame, row);
        EXPECT_NEAR(cell(c, stepFrame, row), expected, 0.05);
        EXPECT_LT(cell(c, stepFrame, row), db(0.5) - 1.0);
    }
}

// In a file long enough that the hop reaches its cap (a quarter frame), a
// 20 ms burst midway between two frames' centres reads within the 1.4 dB
// that hop promises of its reading with frames every 256 samples.
TEST_F(RenderLevels, AShortBurstInALongFileReadsItsLevelBetweenFrames) {
    const size_t rate = 48000, burst = rate / 50;
    // Midway between frames 1024 apart (the cap of the default 4096), and
    // between frames 2048 apart.
    for (const size_t centre : {size_t{1201} * 1024 + 512, size_t{600} * 2048 + 1024}) {
        SCOPED_TRACE(centre);
        std::vector<double> s(30 * rate, 0.0);
        for (size_t n = centre - burst / 2; n < centre + burst / 2; ++n)
            s[n] = 0.5 * std::sin(2 * kPi * 3000.0 * n / rate);
        writeSamples(path("burst.wav"), s);
        ToolRun r = tool("--overview --view spectrogram --csv fine.csv --hop 256 burst.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        r = tool("--overview --view spectrogram --csv default.csv --json default.json burst.wav");
        ASSERT_EQ(r.code, 0) << r.err;
        const Csv fine = readCsv(path("fine.csv")), coarse = readCsv(path("default.csv"));
        const size_t row = rowNearest(fine, 3000.0);
        const double best = rowLoudest(fine, row), read = rowLoudest(coarse, row);
        EXPECT_NEAR(best, -13.2, 1.0);
        EXPECT_GT(read, best - 1.4) << "hop " << jsonNumber(slurp(path("default.json")), "hop");
    }
}
