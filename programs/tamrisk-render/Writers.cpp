// The CSV, JSON and PNG writers of tamrisk-render.
#include "programs/tamrisk-render/Writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace render {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0: overlong
// forms, surrogates and code points above U+10FFFF are not UTF-8.
size_t utf8Length(const std::string& s, size_t i) {
    // The cast matters where char is signed: byte 0xC3 would otherwise be negative and pass the
    // test for ASCII below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; together
    // with stray continuation bytes and 0xF5 upwards they end in the return of 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which has a
        // shorter form; after 0xED one above 0x9F would reach the surrogates from U+D800.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // The same narrowing for four bytes: 0xF0 0x8F would stay below U+10000, and 0xF4 0x90
        // would be U+110000, past the last code point.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below: a sequence cut off by the end of the string counts as
    // malformed and is not read past its end.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// A JSON string of text that may not be UTF-8 (a file name is any bytes):
// each byte that is not part of a well-formed sequence becomes U+FFFD, so
// the document stays valid JSON.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8Length(s, i);
        // Only one byte is skipped, so decoding picks up again at the very next one: E2 82 41
        // gives two replacement characters and then "A".
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (n > 1) {
            out.append(s, i, n);
            i += n;
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same double.
std::string jsonNumber(double v) {
    // JSON has no literal for infinity or NaN.
    if (!std::isfinite(v)) return "null";
    char text[40];
    // 0.1 is done at 15 digits, while 0.1 + 0.2 needs all 17 (0.30000000000000004). Since 17
    // digits identify any IEEE double, the last pass leaves a correct text even without the break.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

}  // namespace

namespace {

void csvHeader(OutputFile& out, const Grid& grid, bool channelColumn) {
    std::string text = std::string(channelColumn ? "channel," : "") + (grid.fileTime ? "time_s" : "age_s");
    char cell[40];
    for (int32_t j = 0; j < grid.cols; ++j) {
        std::snprintf(cell, sizeof cell, ",%.17g", grid.freqs[j]);
        text += cell;
    }
    text += '\n';
    out.write(text);
}

// Each line begins with `lead` (a channel's name and a comma, or nothing).
void csvLines(OutputFile& out, const Grid& grid, const std::string& lead) {
    std::string text;
    char cell[40];
    // Runs over all rows of the grid, whereas the summary looks only at the first rowsWithData.
    for (int32_t r = 0; r < grid.rows; ++r) {
        text = lead;
        // The choice must match the one in csvHeader, or the first column would be labelled as the
        // wrong quantity.
        std::snprintf(cell, sizeof cell, "%.17g", grid.fileTime ? grid.starts[r] : grid.ages[r]);
        text += cell;
        const double* row = &grid.values[static_cast<size_t>(r) * grid.cols];
        for (int32_t j = 0; j < grid.cols; ++j) {
            std::snprintf(cell, sizeof cell, ",%.17g", row[j]);
            text += cell;
        }
        text += '\n';
        out.write(text);
    }
}

}  // namespace

void writeCsv(OutputFile& out, const Grid& grid) {
    csvHeader(out, grid, false);
    csvLines(out, grid, "");
}

void writeCsv(OutputFile& out, const std::vector<Grid>& grids, const std::vector<std::string>& names) {
    // No grids means no output at all, not even a header, as the header is taken from the first
    // grid.
    if (grids.empty()) return;
    csvHeader(out, grids[0], true);
    // names needs an entry for each grid; at() throws if it is shorter.
    for (size_t k = 0; k < grids.size(); ++k) csvLines(out, grids[k], names.at(k) + ",");
}

std::string jsonSummary(const Summary& s, const Grid& g) {
    // The search starts from the infinities so that the first finite level replaces both. NaN
    // fails both comparisons and is ignored; at stays -1 if no level exceeds minus infinity, and
    // the level fields below then become null.
    double lo = INFINITY, hi = -INFINITY;
    int32_t at = -1;
    for (int32_t r = 0; r < g.rowsWithData; ++r)
        for (int32_t j = 0; j < g.cols; ++j) {
            const double v = g.values[static_cast<size_t>(r) * g.cols + j];
            lo = std::min(lo, v);
            if (v > hi) {
                hi = v;
                at = r * g.cols + j;
            }
        }
    std::string o = "{\n";
    // The value goes in as it is, so callers pass finished JSON: text through jsonString, numbers
    // through jsonNumber or to_string. Every field but the one marked last ends in a comma, so
    // exactly one call, the final one, may set it.
    auto field = [&](const char* name, const std::string& value, bool last = false) {
        o += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
    };
    field("input", jsonString(s.input));
    field("format", jsonString(s.format));
    field("sample_rate_hz", std::to_string(s.rate));
    field("channels", std::to_string(s.channels));
    field("channel", s.channel > 0 ? std::to_string(s.channel) : s.panels.empty() ? "\"mix\"" : "\"each\"");
    if (!s.panels.empty()) {
        std::string names = "[";
        for (size_t k = 0; k < s.panels.size(); ++k) names += (k ? ", " : "") + jsonString(s.panels[k]);
        field("channel_names", names + "]");
    }
    field("samples", std::to_string(s.samples));
    field("duration_s", jsonNumber(s.rate > 0 ? static_cast<double>(s.samples) / s.rate : 0.0));
    field("fft_length", std::to_string(s.fft));
    field("frames", std::to_string(s.spectra));
    // A hop of 0 means there was no file analysis, and both fields are left out.
    if (s.hop > 0) {
        field("hop", std::to_string(s.hop));
        field("window", jsonString(s.window));
    }
    field("smoothing", jsonNumber(s.peak ? 0.0 : s.smoothing));
    field("peak", s.peak ? "true" : "false");
    field("overview", s.overview ? "true" : "false");
    field("view", jsonString(s.view));
    // The flat view's grid is time across and frequency up: its counts go
    // by those names, as the picture shows them. A waterfall's rows are
    // its time rows and its columns the history's.
    const bool flat = g.fileTime && s.view == "spectrogram";
    field(flat ? "time_columns" : "rows", std::to_string(g.rows));
    field(flat ? "frequency_rows" : "columns", std::to_string(g.cols));
    // Rows run newest first in the history, oldest first in a file view.
    const int32_t oldest = g.fileTime ? 0 : g.rowsWithData - 1, newest = g.fileTime ? g.rowsWithData - 1 : 0;
    field("time_range_s", g.rowsWithData > 0 ? "[" + jsonNumber(std::max(0.0, g.starts[oldest])) + ", " +
                                                   jsonNumber(g.times[newest]) + "]"
                                             : "null");
    field("frequency_range_hz",
          "[" + jsonNumber(g.fileTime && !g.freqEdges.empty() ? g.freqEdges[0] : g.cols ? g.freqs[0] : 0.0) + ", " +
              jsonNumber(s.rate * 0.5) + "]");
    field("display_range_dbfs", "[" + jsonNumber(s.zMin) + ", " + jsonNumber(s.zMax) + "]");
    // hi also becomes the level of "loudest" below, while its row and column come from this grid
    // alone: the two agree only if g is the loudest panel's grid.
    if (!s.panels.empty() && at >= 0) lo = std::min(lo, s.levelLow), hi = std::max(hi, s.levelHigh);
    field("level_range_dbfs", at >= 0 ? "[" + jsonNumber(lo) + ", " + jsonNumber(hi) + "]" : "null");
    if (at >= 0) {
        // Undoes r * cols + j: with 100 columns, 250 is row 2, column 50.
        const int32_t r = at / g.cols, j = at % g.cols;
        // A history column is named by the middle of its span: first bins at 1000 and 1100 Hz give
        // 1050. The last column has no successor and ends at half the sample rate.
        const double hiFreq = j + 1 < g.cols ? g.freqs[j + 1] : s.rate * 0.5;
        // A file view's row is narrow and named by its centre; the loudest
        // bin of the analysis names it better still when it lies in it.
        double hz = 0.5 * (g.freqs[j] + hiFreq);
        if (g.fileTime) {
            hz = g.freqs[j];
            // The half-open test gives a bin on an edge to one row only; freqEdges must hold one
            // more entry than there are columns.
            if (s.hasLoudestBin && s.loudestBin.hz >= g.freqEdges[j] && s.loudestBin.hz < g.freqEdges[j + 1])
                hz = s.loudestBin.hz;
        }
        field("loudest", "{\"level_dbfs\": " + jsonNumber(hi) + ", \"time_s\": " +
                             jsonNumber(0.5 * (std::max(0.0, g.starts[r]) + g.times[r])) +
                             ", \"age_s\": " + jsonNumber(g.ages[r]) + ", \"frequency_hz\": " +
                             jsonNumber(hz) + (flat ? ", \"time_column\": " : ", \"row\": ") + std::to_string(r) +
                             (flat ? ", \"frequency_row\": " : ", \"column\": ") + std::to_string(j) +
                             (s.panels.empty() ? std::string()
                                               : ", \"channel\": " + jsonString(s.panels.at(static_cast<size_t>(s.panel)))) +
                             "}");
    } else {
        field("loudest", "null");
    }
    std::string w = "[";
    for (size_t i = 0; i < s.warnings.size(); ++i) w += (i ? ", " : "") + jsonString(s.warnings[i]);
    if (s.hasPlot)
        field("plot_px", "{\"left\": " + std::to_string(s.plot.left) + ", \"top\": " + std::to_string(s.plot.top) +
                             ", \"width\": " + std::to_string(s.plot.width) + ", \"height\": " +
                             std::to_string(s.plot.height) + "}");
    if (!s.panels.empty()) {
        std::string p = "[";
        // Names are looked up by the plot's index, so panelPlots must not be longer than panels.
        for (size_t k = 0; k < s.panelPlots.size(); ++k) {
            const PlotBox& b = s.panelPlots[k];
            p += std::string(k ? "," : "") + "\n    {\"channel\": " + jsonString(s.panels[k]) + ", \"left\": " +
                 std::to_string(b.left) + ", \"top\": " + std::to_string(b.top) + ", \"width\": " +
                 std::to_string(b.width) + ", \"height\": " + std::to_string(b.height) + "}";
        }
        field("panels_px", p + "\n  ]");
    }
    // Closes the object when there are no labels; otherwise the labels do, so a new field belongs
    // above this one.
    field("warnings", w + "]", s.labels.empty());
    if (!s.labels.empty()) {
        // Picture pixels, top left (0, 0): left, top, right, bottom.
        std::string l = "[";
        for (size_t i = 0; i < s.labels.size(); ++i) {
            const LabelBox& b = s.labels[i];
            // Rounded outwards so that the box covers the whole text: 10.4 to 20.2 becomes 10 to
            // 21.
            l += std::string(i ? "," : "") + "\n    {\"axis\": " + jsonString(b.axis) + ", \"text\": " + jsonString(b.text) +
                 ", \"box\": [" + jsonNumber(std::floor(b.x0)) + ", " + jsonNumber(std::floor(b.y0)) + ", " +
                 jsonNumber(std::ceil(b.x1)) + ", " + jsonNumber(std::ceil(b.y1)) + "]}";
        }
        field("labels", l + "\n  ]", true);
    }
    return o + "}\n";
}

void writePng(OutputFile& out, const std::vector<uint8_t>& rgb, int width, int height, int threads) {
    // The file is encoded whole in memory and handed over in a single write.
    const std::vector<uint8_t> bytes = encodePng(rgb, width, height, threads);
    out.write(bytes.data(), bytes.size());
}

}  // namespace render
