#include "programs/tamrisk-render/HtmlPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "analysis/ParamTable.h"
#include "graph3d/ColorMap.h"
#include "graph3d/Graph3D.h"
#include "graph3d/ViewConstants.h"
#include "programs/tamrisk-render/PageResources.h"

namespace render {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the
// bytes there are not a well-formed sequence (overlong forms, surrogates
// and code points past U+10FFFF included).
size_t utf8Length(const std::string& s, size_t i, uint32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The text with every byte that is not part of a UTF-8 sequence replaced
// by U+FFFD: a file name may hold any bytes, a page only characters.
std::string wellFormed(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        const size_t n = utf8Length(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string number(double v, int digits = 7) {
    if (!std::isfinite(v)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64[v >> 18], out += kBase64[(v >> 12) & 63], out += kBase64[(v >> 6) & 63], out += kBase64[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t{bytes[i]} << 16;
        out += kBase64[v >> 18], out += kBase64[(v >> 12) & 63], out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
        out += kBase64[v >> 18], out += kBase64[(v >> 12) & 63], out += kBase64[(v >> 6) & 63], out += '=';
    }
    return out;
}

// Levels as little-endian int16 tenths of a dB: the colour map has 64
// steps over a range of at least 10 dB, so 0.1 dB loses nothing one can
// see or read, at a quarter of the size of a float. Not a number is the
// one value no level takes.
constexpr int16_t kNoLevel = -32768;

std::string packLevels(const std::vector<double>& values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        int16_t q = kNoLevel;
        if (!std::isnan(v)) q = static_cast<int16_t>(std::lround(std::clamp(v * 10.0, -32767.0, 32767.0)));
        const uint16_t u = static_cast<uint16_t>(q);
        bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return base64(bytes);
}

std::string numbers(const std::vector<double>& v, int digits) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        out += number(v[i], digits);
    }
    return out + "]";
}

// What the page's script draws and turns by, from the graph's and the
// parameter table's own numbers: the script keeps none of its own. The
// time ticks are the live view's, one a second up to the range's end.
std::string graphFacts(bool liveView, double timeMax) {
    tamrisk::ColorMap map;
    map.buildColorMap(tamrisk::kColorMapSize);
    std::string colors = "[";
    for (int32_t i = 0; i < map.count; ++i) {
        const float* rgb = map.colorMapEntry(i);
        colors += std::string(i ? "," : "") + "[" + number(rgb[0], 9) + "," + number(rgb[1], 9) + "," + number(rgb[2], 9) + "]";
    }
    colors += "]";
    std::vector<double> timeTicks;
    // A live history spans seconds; a range past hours is no live view's,
    // and its ticks would only fill the page.
    const double end = liveView && std::isfinite(timeMax) ? std::clamp(timeMax, 0.0, 1e4) : 0.0;
    for (int32_t i = 0; i < tamrisk::timeTicksFor(end); ++i) timeTicks.push_back(i);
    const std::vector<double> frequencyTicks(std::begin(tamrisk::kFrequencyTicks), std::end(tamrisk::kFrequencyTicks));

    std::string g = "{\"colorMap\":" + colors;
    g += ",\"topViewSnap\":" + number(tamrisk::kTopViewSnap, 17);
    g += ",\"zoomMin\":" + number(tamrisk::kZoomMin, 17) + ",\"zoomMax\":" + number(tamrisk::kZoomMax, 17) +
         ",\"zoomStep\":" + number(tamrisk::kZoomStep, 17);
    g += ",\"dragTurnAcrossWidth\":" + number(tamrisk::kDragTurnAcrossWidth, 17) +
         ",\"dragTurnAcrossHeight\":" + number(tamrisk::kDragTurnAcrossHeight, 17);
    g += ",\"halfFieldOfView\":" + number(tamrisk::kHalfFieldOfView, 17) +
         ",\"nearPlaneFactor\":" + number(tamrisk::kNearPlaneFactor, 17) +
         ",\"farPlaneFactor\":" + number(tamrisk::kFarPlaneFactor, 17);
    g += ",\"levelBottom\":" + number(tamrisk::kLevelBottom, 17) + ",\"levelTop\":" + number(tamrisk::kLevelTop, 17) +
         ",\"levelStep\":" + number(tamrisk::kLevelStep, 17) +
         ",\"mostLevelTicks\":" + std::to_string(tamrisk::kMostLevelTicks);
    g += ",\"frequencyTicks\":" + numbers(frequencyTicks, 17) + ",\"timeTicks\":" + numbers(timeTicks, 17);
    return g + "}";
}

std::string lengthText(double seconds) {
    char text[64];
    if (seconds >= 3600) {
        const long s = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else if (seconds >= 60) {
        const long ms = std::lround(seconds * 10);
        std::snprintf(text, sizeof text, "%ld:%04.1f", ms / 600, static_cast<double>(ms % 600) / 10.0);
    } else {
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    }
    return text;
}

// A library or script that held "</script" would end its element early;
// none does, and the page is not written if one ever did.
void checkEmbeddable(const std::string& code, const char* what) {
    std::string lower(code);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("</script") != std::string::npos || lower.find("<!--") != std::string::npos)
        throw std::runtime_error(std::string("the page's ") + what + " cannot be embedded in a script element");
}

}  // namespace

std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : wellFormed(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string scriptJsonString(const std::string& text) {
    const std::string s = wellFormed(text);
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        const size_t n = utf8Length(s, i, cp);
        char esc[8];
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(cp));
            out += esc;
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    return out + "\"";
}

std::string htmlPage(const Grid& grid, const PageInfo& info, const Pyramid* pyramid) {
    const std::string three = pageResource(PageResource::Three);
    const std::string script = pageResource(PageResource::Script);
    const std::string page = pageResource(PageResource::Template);
    checkEmbeddable(three, "library");
    checkEmbeddable(script, "script");

    const std::string shownName = info.name.empty() ? "demo signal" : info.name == "-" ? "standard input" : info.name;
    const std::string facts = std::to_string(info.rate) + " Hz, " + std::to_string(info.channels) +
                              (info.channels == 1 ? " channel, " : " channels, ") + lengthText(info.seconds);

    // The page takes its rows newest first, as the history holds them: a
    // file view's grid comes oldest first, its rows over file time placed
    // at their middles (as the overview's picture places them); the
    // history's over their ages, growing away from the viewer as in the
    // dialog. Columns go in by their lower edges, and the top edge of the
    // last one after them.
    const bool fileTime = grid.fileTime;
    const size_t rows = pyramid ? 0 : static_cast<size_t>(std::max(grid.rows, 0));
    const size_t cols = pyramid ? 0 : static_cast<size_t>(std::max(grid.cols, 0));
    std::vector<double> rowCoords(rows), rowStarts(rows), rowEnds(rows), values(rows * cols);
    for (size_t k = 0; k < rows; ++k) {
        const size_t r = fileTime ? rows - 1 - k : k;
        rowCoords[k] = fileTime ? 0.5 * (grid.starts[r] + grid.times[r]) : grid.ages[r];
        rowStarts[k] = std::max(0.0, grid.starts[r]);
        rowEnds[k] = grid.times[r];
        std::copy(grid.values.begin() + static_cast<ptrdiff_t>(r * cols),
                  grid.values.begin() + static_cast<ptrdiff_t>((r + 1) * cols), values.begin() + static_cast<ptrdiff_t>(k * cols));
    }
    const bool edges = fileTime && grid.freqEdges.size() == cols + 1 && !pyramid;
    std::vector<double> freqs;
    if (!pyramid)
        freqs.assign(edges ? grid.freqEdges.begin() : grid.freqs.begin(),
                     edges ? grid.freqEdges.begin() + static_cast<ptrdiff_t>(cols) : grid.freqs.end());
    const double freqTop = edges ? grid.freqEdges[cols] : info.rate * 0.5;
    // The rows that hold analysed frames, counted from the newest.
    const int32_t withData = std::clamp<int32_t>(grid.rowsWithData, 0, static_cast<int32_t>(rows));

    std::string data = "{";
    data += "\"name\":" + scriptJsonString(shownName);
    data += ",\"facts\":" + scriptJsonString(facts);
    data += ",\"rate\":" + std::to_string(info.rate);
    data += ",\"channels\":" + std::to_string(info.channels);
    data += ",\"seconds\":" + number(info.seconds, 10);
    data += ",\"fft\":" + std::to_string(info.fft);
    data += ",\"overview\":" + std::string(fileTime ? "true" : "false");
    data += ",\"rows\":" + std::to_string(rows);
    data += ",\"cols\":" + std::to_string(cols);
    data += ",\"rowsWithData\":" + std::to_string(withData);
    data += ",\"limits\":[" + number(info.timeMin, 10) + "," + number(info.timeMax, 10) + "," + number(info.freqMin, 10) +
            "," + number(info.freqMax, 10) + "," + number(info.zMin, 10) + "," + number(info.zMax, 10) + "]";
    data += ",\"camera\":{\"azimuth\":" + number(info.azimuthDeg, 10) + ",\"elevation\":" + number(info.elevationDeg, 10) +
            ",\"zoom\":" + number(info.zoom, 17) + "}";
    data += ",\"graph\":" + graphFacts(!fileTime, info.timeMax);
    data += ",\"noLevel\":" + std::to_string(kNoLevel);
    data += ",\"spectrogram\":" + std::string(info.spectrogramFirst ? "true" : "false");
    data += ",\"freqs\":" + numbers(freqs, 8);
    data += ",\"freqTop\":" + number(freqTop, 8);
    data += ",\"rowCoords\":" + numbers(rowCoords, 9);
    data += ",\"rowStarts\":" + numbers(rowStarts, 9);
    data += ",\"rowEnds\":" + numbers(rowEnds, 9);
    data += ",\"levels\":\"" + packLevels(values) + "\"";
    if (pyramid) {
        data += ",\"pyramid\":{\"start\":" + number(pyramid->start, 10) + ",\"end\":" + number(pyramid->end, 10);
        data += ",\"fft\":" + std::to_string(pyramid->fft) + ",\"hop\":" + std::to_string(pyramid->hop);
        data += ",\"edges\":" + numbers(pyramid->edges, 8) + ",\"levels\":[";
        for (size_t k = 0; k < pyramid->levels.size(); ++k) {
            const PyramidLevel& l = pyramid->levels[k];
            data += std::string(k ? "," : "") + "{\"columns\":" + std::to_string(l.columns) + ",\"levels\":\"" +
                    packLevels(l.values) + "\"}";
        }
        data += "]}";
    }
    data += "}";

    // One pass over the template: what is put in is never searched again.
    std::string out;
    out.reserve(page.size() + three.size() + script.size() + data.size() + 256);
    size_t at = 0;
    for (;;) {
        const size_t open = page.find("{{", at);
        if (open == std::string::npos) break;
        const size_t close = page.find("}}", open + 2);
        if (close == std::string::npos) break;
        out.append(page, at, open - at);
        const std::string key = page.substr(open + 2, close - open - 2);
        if (key == "TITLE")
            out += htmlEscape(shownName + " \xE2\x80\x94 " + facts);
        else if (key == "NAME")
            out += htmlEscape(shownName);
        else if (key == "FACTS")
            out += htmlEscape(facts);
        else if (key == "THREE")
            out += three;
        else if (key == "SCRIPT")
            out += script;
        else if (key == "DATA")
            out += data;
        else
            out.append(page, open, close + 2 - open);
        at = close + 2;
    }
    out.append(page, at, std::string::npos);
    return out;
}

}  // namespace render
