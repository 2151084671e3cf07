/*
 * Paints a grid of levels over time and frequency as an RGB picture with axes, labels and a colour
 * bar, in plain memory. Everything lands in one Canvas, whose bounds checks let text and lines run
 * past an edge. The font size follows from the picture size, the margins follow from the font, and
 * the plot gets what is left. Data goes in first, then frame, ticks and bar over it, with one
 * level-to-colour mapping shared by plot and bar. A caller can ask for the plot box alone, which
 * comes from the same margin code and so needs no grid.
 */
#include "programs/tamrisk-render/Spectrogram.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "graph3d/ColorMap.h"
#include "graph3d/FontFace_native.h"
#include "graph3d/Frame.h"

namespace render {

namespace {

constexpr uint8_t kBackground = 12;  // the graph's background grey

// Rows run top to bottom, three bytes a pixel without padding. Sizes and offsets are computed as
// size_t, since width * height * 3 can exceed 32 bits in a large picture.
struct Canvas {
    int32_t w, h;
    std::vector<uint8_t> rgb;
    Canvas(int32_t width, int32_t height)
        : w(width), h(height), rgb(static_cast<size_t>(width) * height * 3, kBackground) {}
    void put(int32_t x, int32_t y, const uint8_t c[3]) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
    }
    // White blended in with coverage a (0 ... 255).
    void blendWhite(int32_t x, int32_t y, int a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        // Moves each channel towards 255 by a/255 of the distance left: background 12 at a = 128
        // gives 12 + 243 * 128 / 255 = 133. The result cannot pass 255, so it needs no clamp.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] + (255 - p[k]) * a / 255);
    }
    // Both ends are inclusive, here and in vline; a reversed pair draws nothing.
    void hline(int32_t x0, int32_t x1, int32_t y) {
        for (int32_t x = x0; x <= x1; ++x) blendWhite(x, y, 255);
    }
    void vline(int32_t x, int32_t y0, int32_t y1) {
        for (int32_t y = y0; y <= y1; ++y) blendWhite(x, y, 255);
    }
};

// Anti-aliased label text in one face and size.
class Font {
public:
    // The members are initialised in the order they are declared, so font_ has to stay above
    // face_, which is taken from it.
    explicit Font(int32_t pixels) : pixels_(pixels), font_("Liberation Sans", pixels), face_(font_.face()) {}
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int32_t pixels() const { return pixels_; }
    // Height of digits and capitals above the baseline.
    int32_t ascent() const { return static_cast<int32_t>(std::lround(pixels_ * 0.72)); }

    int32_t width(const std::string& text) {
        // Without a face, width is guessed as half the pixel size per byte, so "20k" at 13 pixels
        // counts as 19. The margins then keep a usable size although draw() writes nothing.
        if (!face_) return static_cast<int32_t>(text.size()) * pixels_ / 2;
        int32_t x = 0;
        for (unsigned code : decode(text)) {
            if (FT_Load_Char(face_, code, FT_LOAD_DEFAULT) != 0) continue;
            // FreeType advances are in 1/64 pixel. Dropping the fraction per glyph, exactly as
            // draw() does, keeps measured and drawn widths equal.
            x += static_cast<int32_t>(face_->glyph->advance.x >> 6);
        }
        return x;
    }

    // Draws text with its baseline at y, starting at x.
    void draw(Canvas& c, int32_t x, int32_t y, const std::string& text) {
        if (!face_) return;
        for (unsigned code : decode(text)) {
            // Each load overwrites the face's single glyph slot, so the bitmap has to be blended
            // before the next character is loaded. A glyph that fails to load takes no room, in
            // width() as well.
            if (FT_Load_Char(face_, code, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            const FT_Bitmap& bm = g->bitmap;
            // The bitmap holds one coverage byte per pixel. bitmap_top counts upwards from the
            // baseline while y grows downwards, hence the minus; rows lie pitch bytes apart, which
            // may differ from the width.
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned col = 0; col < bm.width; ++col)
                    c.blendWhite(x + g->bitmap_left + static_cast<int32_t>(col),
                                 y - g->bitmap_top + static_cast<int32_t>(r),
                                 bm.buffer[static_cast<ptrdiff_t>(r) * bm.pitch + col]);
            x += static_cast<int32_t>(g->advance.x >> 6);
        }
    }

private:
    // UTF-8 to code points; a broken sequence shows as '?'.
    static std::vector<unsigned> decode(const std::string& s) {
        std::vector<unsigned> out;
        for (size_t i = 0; i < s.size();) {
            const unsigned char b = static_cast<unsigned char>(s[i]);
            // How many continuation bytes the lead byte announces; -1 for a byte that cannot start
            // a sequence.
            int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
            // A sequence cut off by the end of the string is caught here, before s[i + k] would
            // read past it: a lone 0xC3 as last byte gives i + 1 == size and becomes '?'.
            if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
                out.push_back('?');
                ++i;
                continue;
            }
            // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 further bytes.
            // For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
            unsigned code = extra == 0 ? b : b & (0x3F >> extra);
            bool ok = true;
            for (int k = 1; k <= extra; ++k) {
                const unsigned char n = static_cast<unsigned char>(s[i + k]);
                if ((n >> 6) != 2) ok = false;
                code = (code << 6) | (n & 0x3F);
            }
            out.push_back(ok ? code : '?');
            // After a broken sequence only one byte is skipped, so a good character right behind
            // it still shows.
            i += ok ? static_cast<size_t>(extra) + 1 : 1;
        }
        return out;
    }

    int32_t pixels_;
    tamrisk::FontFace font_;
    FT_Face face_;  // null: no text
};

// %g drops trailing zeros: 500 gives "500", 1500 gives "1.5k" and 20000 gives "20k".
std::string frequencyLabel(double f) {
    char text[32];
    if (f >= 1000.0)
        std::snprintf(text, sizeof text, "%gk", f / 1000.0);
    else
        std::snprintf(text, sizeof text, "%g", f);
    return text;
}

// A clock-like label for long spans, seconds with as many decimals as the
// step needs otherwise.
std::string timeLabel(double t, double step, bool clock) {
    char text[48];
    if (clock) {
        // Rounded once to whole seconds before splitting, so that the parts carry correctly: 59.7
        // becomes 1:00 and 3725 becomes 1:02:05.
        const long long total = std::llround(t);
        const long long hours = total / 3600, minutes = (total / 60) % 60, secs = total % 60;
        if (hours > 0)
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
        else
            std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
        return text;
    }
    // Counts up until step * 10^decimals is whole: 0.05 gives 0.05, 0.5, then 5, so two decimals.
    // Four are enough because the time axis asks for no step below 1e-4.
    int decimals = 0;
    while (decimals < 4 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    // A tick meant to be zero may come out as a tiny negative number after repeated adding, and
    // would print as "-0.0".
    if (std::fabs(t) < 0.5 * std::pow(10.0, -decimals)) t = 0.0;
    std::snprintf(text, sizeof text, "%.*f", decimals, t);
    return text;
}

// The smallest step of the series 1, 2, 5 x 10^k that is at least `least`;
// on a clock, whole seconds and minutes.
double niceStep(double least, bool clock) {
    if (clock) {
        for (double s : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0})
            if (s >= least) return s;
        // Past an hour the step is a whole number of hours: 5000 seconds become 7200.
        return std::ceil(least / 3600.0) * 3600.0;
    }
    // least must be above zero for the logarithm; the callers see to that with a lower limit. For
    // 0.03 the decade is 0.01, and 0.05 is the first multiple large enough. The slack below keeps
    // rounding from pushing an exact 0.02 up to 0.05.
    const double decade = std::pow(10.0, std::floor(std::log10(least)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= least * (1 - 1e-9)) return m * decade;
    return 10.0 * decade;
}

// left and top are the first plot pixels, right and bottom lie one past the last. The frame is
// drawn on right, bottom, left - 1 and top - 1, so it covers no data.
struct Layout {
    bool title;
    int32_t top, left, right, bottom, barWidth;
};

// Margins from the widest labels.
Layout layoutFor(Font& font, int32_t width, int32_t height, bool wantTitle) {
    const int32_t px = font.pixels();
    const int32_t pad = std::max(2, px / 2);
    const int32_t tick = std::max(3, px / 3);
    Layout l;
    // Fixed sample texts stand in for the real labels, so the margins depend on picture size and
    // title alone, never on the data.
    const int32_t levelLabelWidth = std::max(font.width("-200"), font.width("dBFS"));
    const int32_t freqLabelWidth = std::max(font.width("20k"), font.width("Hz"));
    l.title = wantTitle && height >= 8 * px;
    // Room for the unit names above the axes, clear of the top labels.
    l.top = pad + (l.title ? px + pad : 0) + px + pad + font.ascent() / 2;
    // From the left edge inwards: padding, label, tick and a small gap. drawSpectrogram places its
    // labels by the same sums, so a change here has to be made there too.
    l.left = pad + freqLabelWidth + tick + pad / 2;
    l.barWidth = std::max(6, px * 2 / 3);
    l.right = width - (pad + levelLabelWidth + tick + l.barWidth + 2 * pad);
    l.bottom = height - (pad + px + tick + pad / 2);
    return l;
}

// A colour map that grows steadily lighter from black through purple, red
// and orange to pale yellow, so that level reads as lightness in grey print
// as on screen and no two levels share a colour (t: 0 ... 1 over the range).
void inferno(double t, uint8_t out[3]) {
    static const uint8_t kStops[9][3] = {{0, 0, 4},      {31, 12, 72},   {85, 15, 109},
                                         {136, 34, 106}, {186, 54, 85},  {227, 89, 51},
                                         {249, 140, 10}, {249, 201, 50}, {252, 255, 164}};
    if (!(t > 0)) t = 0;  // also a NaN: the quietest
    if (t > 1) t = 1;
    const double at = t * 8;
    // Nine stops make eight segments. At t = 1 the position is 8, and the limit of 7 keeps i + 1
    // inside the table while f = 1 still gives the last stop exactly.
    const int i = std::min(7, static_cast<int>(at));
    const double f = at - i;
    for (int k = 0; k < 3; ++k) {
        // std::lround of a value from 0 to 255, without its call (a third
        // of a long file's drawing): the fraction of so small a double is
        // exact, so this rounds halves up as it does.
        const double v = kStops[i][k] + (kStops[i + 1][k] - kStops[i][k]) * f;
        const int whole = static_cast<int>(v);
        out[k] = static_cast<uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
    }
}

// A file view's grid into the plot: a grid row per pixel column, and per
// pixel row the frequency row that holds the frequency at its centre.
template <typename ColourOf>
void fillFileGrid(Canvas& c, const Grid& grid, const SpectrogramStyle& s, int32_t left, int32_t top, int32_t plotW,
                  int32_t plotH, ColourOf colourOf) {
    // Cell j spans freqEdges[j] to freqEdges[j + 1], hence one edge more than columns. A grid that
    // does not fit leaves the plot in background grey, and the axes are still drawn.
    if (grid.rows <= 0 || grid.cols <= 0 || grid.freqEdges.size() != static_cast<size_t>(grid.cols) + 1) return;
    const double a = s.logFrequency ? std::log10(s.freqMin) : s.freqMin;
    const double b = s.logFrequency ? std::log10(s.freqMax) : s.freqMax;
    // Found once per pixel row, as it is the same for every column. -1 marks a row whose frequency
    // the grid does not cover; it stays background.
    std::vector<int32_t> cellOfY(static_cast<size_t>(plotH), -1);
    for (int32_t y = 0; y < plotH; ++y) {
        const double v = b - (b - a) * (y + 0.5) / plotH;
        const double f = s.logFrequency ? std::pow(10.0, v) : v;
        // The first edge above f, less one, is the cell's lower edge: with edges 0, 10, 20 and f =
        // 10 the result is cell 1. This needs ascending edges. Below the first edge j is -1, from
        // the last edge on it is grid.cols, and both are refused.
        const auto it = std::upper_bound(grid.freqEdges.begin(), grid.freqEdges.end(), f);
        const int32_t j = static_cast<int32_t>(it - grid.freqEdges.begin()) - 1;
        if (j >= 0 && j < grid.cols) cellOfY[y] = j;
    }
    // More time columns than pixels (--rows): each pixel the loudest of its.
    for (int32_t x = 0; x < plotW; ++x) {
        // Rows run forward in time here. With 1000 rows on 400 pixels, x = 1 takes rows 2 to 4;
        // with 100 rows on 400 pixels, x = 5 repeats row 1. The product is 64-bit because x * rows
        // can overflow 32.
        const int32_t r0 = std::min(grid.rows - 1, static_cast<int32_t>(static_cast<int64_t>(x) * grid.rows / plotW));
        const int32_t r1 = std::max(r0, static_cast<int32_t>(static_cast<int64_t>(x + 1) * grid.rows / plotW) - 1);
        for (int32_t y = 0; y < plotH; ++y) {
            if (cellOfY[y] < 0) continue;
            double v = grid.values[static_cast<size_t>(r0) * grid.cols + cellOfY[y]];
            for (int32_t r = r0 + 1; r <= r1 && r < grid.rows; ++r)
                v = std::max(v, grid.values[static_cast<size_t>(r) * grid.cols + cellOfY[y]]);
            uint8_t rgb[3];
            colourOf(v, rgb);
            c.put(left + x, top + y, rgb);
        }
    }
}

}  // namespace

// The margins are taken as for a titled picture, so the box agrees with drawSpectrogram's when the
// style has a title. Both sides are at least 1, which lets a caller divide by them.
PlotBox spectrogramPlot(int32_t width, int32_t height) {
    Font font(labelPixels(width, height));
    const Layout l = layoutFor(font, width, height, true);
    PlotBox b;
    b.left = l.left;
    b.top = l.top;
    b.width = std::max(1, l.right - l.left);
    b.height = std::max(1, l.bottom - l.top);
    return b;
}

// Not monotonic: 1024 gives 1024, but 1025 gives 513, the half being rounded up.
int32_t spectrogramRows(int32_t height) { return height <= 1024 ? height : (height + 1) / 2; }

void drawCaption(std::vector<uint8_t>& rgb, int32_t width, int32_t height, const std::string& text) {
    if (text.empty() || rgb.size() != static_cast<size_t>(width) * height * 3) return;
    // The caller's buffer is moved into an empty canvas and back, which avoids copying the
    // picture. Width and height must be set by hand, since drawing clips against them.
    Canvas c(0, 0);
    c.w = width;
    c.h = height;
    c.rgb = std::move(rgb);
    Font font(labelPixels(width, height));
    const int32_t pad = std::max(2, font.pixels() / 2);
    font.draw(c, pad, pad + font.ascent(), text);
    rgb = std::move(c.rgb);
}

// The tighter side decides: 1920 x 1080 gives min(3.32, 2.62) * 13, or 34 pixels. The limits keep
// small pictures legible and large ones from being crowded out by text.
int32_t labelPixels(int32_t width, int32_t height) {
    const double scale = std::min(width / 579.0, height / 412.0);
    return std::clamp(static_cast<int32_t>(std::lround(13.0 * scale)), 9, 96);
}

std::vector<uint8_t> drawSpectrogram(const Grid& grid, const SpectrogramStyle& s) {
    Canvas c(s.width, s.height);
    Font font(labelPixels(s.width, s.height));
    // These three repeat the formulas in layoutFor and must change together with them, or labels
    // no longer fit their margins.
    const int32_t px = font.pixels();
    const int32_t pad = std::max(2, px / 2);
    const int32_t tick = std::max(3, px / 3);

    const double tMin = s.timeMin;
    // An empty or reversed span is widened to a millisecond, because the span is a divisor below.
    const double tMax = s.timeMax > s.timeMin ? s.timeMax : s.timeMin + 1e-3;
    const bool clock = tMax - tMin >= 120.0;

    const Layout l = layoutFor(font, s.width, s.height, !s.title.empty());
    const bool title = l.title;
    const int32_t top = l.top, left = l.left, right = l.right, bottom = l.bottom, barWidth = l.barWidth;
    const int32_t plotW = right - left, plotH = bottom - top;

    if (title) font.draw(c, pad, pad + font.ascent(), s.title);
    // Too small for a plot: the result is still a full-sized picture, with the title at most.
    if (plotW < 4 || plotH < 4) return c.rgb;

    tamrisk::ColorMap map;
    map.buildColorMap(64);
    const float bottomLevel = static_cast<float>(s.levelMin), topLevel = static_cast<float>(s.levelMax);
    auto colourOf = [&](double v, uint8_t out[3]) {
        if (s.colors == ColorScheme::Inferno) {
            inferno((v - s.levelMin) / (s.levelMax - s.levelMin), out);
            return;
        }
        const float* f = map.colorMapEntry(tamrisk::levelColorIndex(v, bottomLevel, topLevel, map.count));
        // Clamped before scaling, so that the conversion to a byte cannot wrap.
        for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::lround(std::clamp(f[k], 0.0f, 1.0f) * 255.0f));
    };

    const double logMin = std::log10(s.freqMin), logMax = std::log10(s.freqMax);
    if (grid.fileTime) {
        fillFileGrid(c, grid, s, left, top, plotW, plotH, colourOf);
    } else {
        // Rows in time order: grid row r covers (times[r] - rowSeconds, times[r]].
        std::vector<int32_t> rowFrom(static_cast<size_t>(plotW)), rowTo(static_cast<size_t>(plotW));
        // For each pixel column, the run of grid rows whose time overlaps it; -1 means none, and
        // the column stays background.
        for (int32_t x = 0; x < plotW; ++x) {
            const double ta = tMin + (tMax - tMin) * x / plotW;
            const double tb = tMin + (tMax - tMin) * (x + 1) / plotW;
            int32_t from = -1, to = -1;
            // Newest first: row index grows as time falls.
            for (int32_t r = 0; r < grid.rows; ++r) {
                const double end = grid.times[r], start = grid.starts[r];
                // Later rows are older still, so none of them can reach this column either.
                if (end <= ta) break;
                if (start < tb && end > ta) {
                    if (from < 0) from = r;
                    to = r;
                }
            }
            rowFrom[x] = from;
            rowTo[x] = to;
        }
        std::vector<int32_t> colFrom(static_cast<size_t>(plotH)), colTo(static_cast<size_t>(plotH));
        // The same for pixel rows: fb is the upper edge and fa the lower. A grid column reaches
        // from its own frequency to the next one's, the last up to freqMax.
        for (int32_t y = 0; y < plotH; ++y) {
            const double fb = std::pow(10.0, logMax - (logMax - logMin) * y / plotH);
            const double fa = std::pow(10.0, logMax - (logMax - logMin) * (y + 1) / plotH);
            int32_t from = -1, to = -1;
            for (int32_t j = 0; j < grid.cols; ++j) {
                const double lo = grid.freqs[j];
                const double hi = j + 1 < grid.cols ? grid.freqs[j + 1] : s.freqMax;
                if (lo < fb && hi > fa) {
                    if (from < 0) from = j;
                    to = j;
                }
            }
            colFrom[y] = from;
            colTo[y] = to;
        }
        for (int32_t x = 0; x < plotW; ++x) {
            if (rowFrom[x] < 0) continue;
            for (int32_t y = 0; y < plotH; ++y) {
                if (colFrom[y] < 0) continue;
                // The maximum over the whole block of cells under a pixel keeps a short or narrow
                // peak visible when the grid is finer than the picture.
                double loudest = -1e300;
                for (int32_t r = rowFrom[x]; r <= rowTo[x]; ++r) {
                    const double* row = &grid.values[static_cast<size_t>(r) * grid.cols];
                    for (int32_t j = colFrom[y]; j <= colTo[y]; ++j) loudest = std::max(loudest, row[j]);
                }
                uint8_t rgb[3];
                colourOf(loudest, rgb);
                c.put(left + x, top + y, rgb);
            }
        }
    }

    // Box.
    c.hline(left - 1, right, top - 1);
    c.hline(left - 1, right, bottom);
    c.vline(left - 1, top - 1, bottom);
    c.vline(right, top - 1, bottom);

    // Frequency ticks: 1-2-5 per decade, then decades, then every other
    // decade, whichever first leaves room between the labels.
    const double spacing = 1.4 * px;
    if (!s.logFrequency) {
        // The label spacing turned into hertz: 18.2 pixels on a plot 300 high over 0 to 20000 Hz
        // need 1213 Hz, so the step is 2000.
        const double step = niceStep(std::max(spacing * (s.freqMax - s.freqMin) / plotH, 1e-3), false);
        // Starts at the first multiple of step not below freqMin; the slack at both ends keeps a
        // tick that rounding puts just outside.
        for (double f = std::ceil(s.freqMin / step - 1e-9) * step; f <= s.freqMax * (1 + 1e-9); f += step) {
            const int32_t y = bottom - static_cast<int32_t>(std::lround((f - s.freqMin) / (s.freqMax - s.freqMin) * plotH));
            c.hline(left - 1 - tick, left - 2, y);
            const std::string label = frequencyLabel(f);
            font.draw(c, left - 1 - tick - pad / 2 - font.width(label), y + font.ascent() / 2, label);
        }
    }
    // Over 20 to 20000 Hz with 18.2 pixels of spacing, a plot 300 high has 30 pixels between 1 and
    // 2, so the first list fits. At 150 that is 15, too tight, and 1-3 is taken with about 24.
    for (const std::vector<double>& mantissas :
         {std::vector<double>{1, 2, 5}, std::vector<double>{1, 3}, std::vector<double>{1}}) {
        std::vector<double> ticks;
        for (double decade = 1.0; decade <= s.freqMax * 10; decade *= 10)
            for (double m : mantissas) {
                const double f = m * decade;
                if (f >= s.freqMin * 0.9999 && f <= s.freqMax) ticks.push_back(f);
            }
        bool fits = true;
        for (size_t i = 1; i < ticks.size(); ++i)
            if ((std::log10(ticks[i]) - std::log10(ticks[i - 1])) / (logMax - logMin) * plotH < spacing) fits = false;
        // A linear axis already has its ticks from the block above.
        if (!s.logFrequency) break;
        if (!fits && mantissas.size() > 1) continue;
        double lastY = 1e9;
        for (double f : ticks) {
            const int32_t y = bottom - static_cast<int32_t>(std::lround((std::log10(f) - logMin) / (logMax - logMin) * plotH));
            // The last list is used even when it is too dense, so labels are thinned here. Ticks
            // ascend and y therefore falls; the huge starting value lets the first one through.
            if (lastY - y < spacing) continue;
            lastY = y;
            c.hline(left - 1 - tick, left - 2, y);
            const std::string label = frequencyLabel(f);
            font.draw(c, left - 1 - tick - pad / 2 - font.width(label), y + font.ascent() / 2, label);
        }
        break;
    }
    font.draw(c, left - 1 - tick - pad / 2 - font.width("Hz"), top - pad - font.ascent() / 2, "Hz");

    // Time ticks.
    {
        const std::string widest = timeLabel(tMax, 0.001, clock);
        // Label width plus two font sizes of air, turned into seconds: 40 + 26 pixels at 60 s over
        // 600 pixels are 6.6 s, which niceStep makes 10.
        const double least = (font.width(widest) + 2.0 * px) * (tMax - tMin) / plotW;
        const double step = niceStep(std::max(least, 1e-4), clock);
        const std::string unit = clock ? (tMax >= 3600 ? "h:mm:ss" : "m:ss") : "s";
        const int32_t unitWidth = font.width(unit);
        // The unit below the colour bar, right of the axis's last label. A
        // label that would run into it (a long "1:00:00" centred on the
        // axis's end) moves left as long as it still stands over its tick,
        // and is left out otherwise; so is one that would then touch the
        // label before it.
        const int32_t unitAt = std::min(right + 2 * pad, s.width - unitWidth);
        const int32_t gap = std::max<int32_t>(1, pad / 2);
        int32_t lastEnd = INT32_MIN / 2;
        for (double t = std::ceil(tMin / step - 1e-9) * step; t <= tMax + 1e-9 * step; t += step) {
            const int32_t x = left + static_cast<int32_t>(std::lround((t - tMin) / (tMax - tMin) * plotW));
            const std::string label = timeLabel(t, step, clock);
            const int32_t w = font.width(label);
            int32_t at = x - w / 2;
            at = std::clamp(at, 0, s.width - w);
            at = std::min(at, unitAt - gap - w);
            // For x = 600, w = 50 and gap 3, a unit at 612 moves the label to 559, ending at 609,
            // and it stays. A unit at 600 would end it at 597, short of its tick, so label and
            // tick mark are both left out.
            if (at + w < x || at < lastEnd + gap) continue;
            c.vline(x, bottom + 1, bottom + tick);
            font.draw(c, at, bottom + tick + pad / 2 + font.ascent(), label);
            lastEnd = at + w;
        }
        font.draw(c, unitAt, bottom + tick + pad / 2 + font.ascent(), unit);
    }

    // Colour bar with its level ticks.
    const int32_t barLeft = right + 2 * pad;
    // Each bar row takes the level at its centre through colourOf, so the bar matches the plot in
    // either colour scheme.
    for (int32_t y = 0; y < plotH; ++y) {
        const double v = s.levelMax - (s.levelMax - s.levelMin) * (y + 0.5) / plotH;
        uint8_t rgb[3];
        colourOf(v, rgb);
        for (int32_t x = 0; x < barWidth; ++x) c.put(barLeft + x, top + y, rgb);
    }
    c.hline(barLeft - 1, barLeft + barWidth, top - 1);
    c.hline(barLeft - 1, barLeft + barWidth, bottom);
    c.vline(barLeft - 1, top - 1, bottom);
    c.vline(barLeft + barWidth, top - 1, bottom);
    {
        const double range = s.levelMax - s.levelMin;
        // Tick distance in steps of 10 dB. With a range of 120 and 18.2 pixels of spacing, a plot
        // 300 high has 25 pixels per 10 dB and labels each; at 150 it has 12.5 and labels every
        // 20.
        int32_t every = 1;
        while (every < 100 && range > 0 && 10.0 * every / range * plotH < spacing) ++every;
        // Ticks counted down from the top, so that 0 dBFS is always labelled.
        for (double v = s.levelMax; v >= s.levelMin - 1e-9; v -= 10.0 * every) {
            const int32_t y = top + static_cast<int32_t>(std::lround((s.levelMax - v) / range * plotH));
            c.hline(barLeft + barWidth + 1, barLeft + barWidth + tick, y);
            char label[16];
            std::snprintf(label, sizeof label, "%.0f", v);
            font.draw(c, barLeft + barWidth + tick + pad / 2, y + font.ascent() / 2, label);
        }
        font.draw(c, barLeft, top - pad - font.ascent() / 2, "dBFS");
    }
    return c.rgb;
}

}  // namespace render
