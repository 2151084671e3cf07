// Shared pieces of the graph tests: an offscreen context with a graph set up
// as the plug-in sets it up, a history shaped like the plug-in's, GL
// feedback decoding, projection of model points to pixels, PNG output.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"
#include "platform/OffscreenGl.h"

namespace tamrisk::test {

// A history of `rows` spectra at the given rate and FFT length: row r at
// r * n / rate seconds, column j at the frequency of bin
// trunc(j * binCount / 150 + 0.5); every value `level`.
inline std::unique_ptr<DataSet> makeHistory(int32_t rows, int32_t n, int32_t rate, double level) {
    auto ds = std::make_unique<DataSet>("DATA0", rows);
    const int32_t bins = n / 2 + 1;
    for (int32_t r = 0; r < rows; ++r) ds->rowCoords[r] = static_cast<double>(r) * n / rate;
    for (int32_t j = 0; j < ds->cols; ++j) {
        const int32_t k = static_cast<int32_t>(j * (static_cast<double>(bins) / 150) + 0.5);
        ds->colCoords[j] = static_cast<double>(k) * rate / n;
    }
    for (int32_t i = 0; i < rows * ds->cols; ++i) ds->values[i] = level;
    return ds;
}

// Ticks, units, flags and ranges as the plug-in gives them (16-bit format).
inline void setUpLikePlugIn(Graph3D& g, double levelMin = -90.0) {
    std::lock_guard<GraphLock> guard(g.lock);
    const int32_t levels = static_cast<int32_t>(std::ceil((0.0 - levelMin) / 10.0)) + 1;
    double* x = new double[5]{0, 1, 2, 3, 4};
    double* y = new double[4]{50, 1000, 4000, 16000};
    double* z = new double[static_cast<size_t>(levels)];
    for (int32_t i = 0; i < levels; ++i) z[i] = levelMin + 10.0 * i;
    delete[] g.replaceTicks(Axis::X, x, 5, "%.0f");
    delete[] g.replaceTicks(Axis::Y, y, 4, "%.0f");
    delete[] g.replaceTicks(Axis::Z, z, levels, "%.0f");
    g.setUnit(Axis::X, "s");
    g.setUnit(Axis::Y, "Hz");
    g.setUnit(Axis::Z, "dBFS");
    g.setLogScale(Axis::Y, true);
    g.setDirection(Axis::X, -1);
    g.setDirection(Axis::Y, -1);
    g.setDataLimits(0.0, 5.0, 20.0, 24000.0, levelMin, 0.0);
}

// An offscreen context with a graph in it, GL set up.
struct GraphFixture {
    OffscreenGl gl;
    Graph3D graph;
    std::unique_ptr<DataSet> data;

    GraphFixture(int32_t w, int32_t h) : gl(w, h), graph("GRAPH0", w, h) {
        if (!gl.makeCurrent()) return;
        setUpLikePlugIn(graph);
        graph.initGl(w, h);
    }
    ~GraphFixture() {
        graph.releaseGl();
        std::lock_guard<GraphLock> guard(graph.lock);
        graph.showDataSet(nullptr);
    }
    bool ready() const { return gl.valid(); }

    void attach(std::unique_ptr<DataSet> ds) {
        std::lock_guard<GraphLock> guard(graph.lock);
        data = std::move(ds);
        graph.showDataSet(data.get());
    }
    void paint() { graph.onPaint(); }
    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> rgb;
        gl.readRgb(rgb);
        return rgb;
    }
};

struct Rgb {
    int r, g, b;
};

inline Rgb pixelAt(const std::vector<uint8_t>& rgb, int32_t w, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * w + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

// Window position of a model point under the camera of the last frame:
// x from the left, y from the top (the row of readRgb).
struct Pixel {
    double x, y;
};
inline Pixel projectGl(const Graph3D& g, double mx, double my, double mz);
inline Pixel project(const Graph3D& g, double mx, double my, double mz) {
    GLint view[4];
    glGetIntegerv(GL_VIEWPORT, view);
    const Pixel p = projectGl(g, mx, my, mz);
    return {p.x, view[3] - p.y};
}
// The same in GL window coordinates (y from the bottom), as feedback has it.
inline Pixel projectGl(const Graph3D& g, double mx, double my, double mz) {
    double model[16], proj[16];
    GLint view[4];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(g.camera.eye[0], g.camera.eye[1], g.camera.eye[2], 0, 0, 0, 0, 1, 0);
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glPopMatrix();
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, view);
    double wx, wy, wz;
    gluProject(mx, my, mz, model, proj, view, &wx, &wy, &wz);
    return {wx, wy};
}

// Model coordinates of a data point (X, V, Y) under the frame's mapping.
inline void toModel(const Graph3D& g, double X, double V, double Y, double& mx, double& my,
                    double& mz) {
    const double xp = g.xLog() ? std::log10(X) : X;
    const double yp = g.yLog() ? std::log10(Y) : Y;
    mx = (xp - g.axis(Axis::X).axisCenter) * g.axis(Axis::X).scale;
    my = (V - g.axis(Axis::Z).axisCenter) * g.axis(Axis::Z).scale;
    mz = (yp - g.axis(Axis::Y).axisCenter) * g.axis(Axis::Y).scale;
}

// One primitive out of GL feedback (GL_3D_COLOR: window x, y, z, RGBA).
struct FeedbackVertex {
    float x, y, z, r, g, b, a;
};
struct Primitive {
    enum Kind { Polygon, Line, Point, Bitmap, Pixels } kind;
    std::vector<FeedbackVertex> v;
};

inline std::vector<Primitive> decodeFeedback(const std::vector<GLfloat>& buf, GLint count) {
    std::vector<Primitive> out;
    GLint i = 0;
    auto vertex = [&]() {
        FeedbackVertex fv{buf[i], buf[i + 1], buf[i + 2], buf[i + 3], buf[i + 4], buf[i + 5], buf[i + 6]};
        i += 7;
        return fv;
    };
    while (i < count) {
        const GLint token = static_cast<GLint>(buf[i++]);
        Primitive p{Primitive::Point, {}};
        switch (token) {
            case GL_POLYGON_TOKEN: {
                const GLint n = static_cast<GLint>(buf[i++]);
                p.kind = Primitive::Polygon;
                for (GLint k = 0; k < n; ++k) p.v.push_back(vertex());
                break;
            }
            case GL_LINE_TOKEN:
            case GL_LINE_RESET_TOKEN:
                p.kind = Primitive::Line;
                p.v.push_back(vertex());
                p.v.push_back(vertex());
                break;
            case GL_POINT_TOKEN:
                p.v.push_back(vertex());
                break;
            case GL_BITMAP_TOKEN:
                p.kind = Primitive::Bitmap;
                p.v.push_back(vertex());
                break;
            case GL_DRAW_PIXEL_TOKEN:
            case GL_COPY_PIXEL_TOKEN:
                p.kind = Primitive::Pixels;
                p.v.push_back(vertex());
                break;
            case GL_PASS_THROUGH_TOKEN:
                ++i;
                continue;
            default:
                return out;  // unknown token: stop rather than misread
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Runs fn in feedback mode and returns what it drew.
template <typename Fn>
std::vector<Primitive> captureFeedback(Fn fn, size_t capacity = 4u << 20) {
    std::vector<GLfloat> buf(capacity);
    glFeedbackBuffer(static_cast<GLsizei>(buf.size()), GL_3D_COLOR, buf.data());
    glRenderMode(GL_FEEDBACK);
    fn();
    const GLint n = glRenderMode(GL_RENDER);
    if (n < 0) return {};
    return decodeFeedback(buf, n);
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, int32_t w, int32_t h);

}  // namespace tamrisk::test

#ifdef GRAPH_TEST_PNG_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
bool tamrisk::test::writePng(const std::string& path, const std::vector<uint8_t>& rgb, int32_t w,
                             int32_t h) {
    return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}
#endif
