// The live graph through the real DLL: the dialog's redraw timer, resizing,
// mouse and wheel on the graph window, and the render thread's lifecycle.
//
// What happens inside the graph is watched from this program, in the same
// process: the graph record through the plug-in object's inline accessors
// (same headers, same compiler), the graph window's messages through a
// subclass (it runs on the render thread, with the graph's context current,
// so it can also read the picture back), and the debugger output through a
// vectored exception handler, which sees every OutputDebugStringA.
#include <GL/gl.h>

#include <atomic>
#include <memory>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "frame/PlugIn.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"
#include "graph3d/GraphWindow_win32.h"
#include "hostkit/EffectProxy.h"
#include "tests/wine/GraphProbe.h"
#include "tests/wine/HostFixture.h"

namespace {

using itest::plugInOf;
using itest::pumpUntil;
using tamrisk::Graph3D;
using tamrisk::GRAPH_MSG_REFRESH;

constexpr UINT_PTR kRedrawTimer = 1;  // the dialog's timer id
constexpr UINT kSentinel = WM_APP + 0x77;  // marks "everything posted before me is done"
// Sent to the graph window: on the render thread, with the graph's context
// current, draws each of the spy's glyphs with the graph's font lists and
// keeps the raster position's advance.
constexpr UINT kMeasureGlyphs = WM_APP + 0x79;

// --- debugger output -------------------------------------------------------

std::atomic<int> gPlotAborts{0};
std::atomic<int> gOtherDebugTexts{0};

LONG CALLBACK watchDebugOutput(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
        if (text && std::strcmp(text, "PLOT abort\n") == 0)
            ++gPlotAborts;
        else
            ++gOtherDebugTexts;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void watchDebugOutputOnce() {
    static const bool installed = AddVectoredExceptionHandler(1, watchDebugOutput) != nullptr;
    ASSERT_TRUE(installed);
}

// --- the graph window's messages, seen on the render thread -----------------

struct WindowSpy {
    WNDPROC original = nullptr;
    std::atomic<int> paints{0};
    std::atomic<int> refreshes{0};
    std::atomic<int> sentinels{0};
    std::atomic<bool> capture{false};
    std::mutex pictureMutex;
    std::vector<uint8_t> picture;  // RGB of the frame drawn by the latest refresh
    int pictureCount = 0;
    // kMeasureGlyphs: the characters to measure, and how far each of the
    // graph's font lists moved the raster position.
    std::string glyphs;
    std::vector<float> advances;
};

WindowSpy* gSpy = nullptr;
const Graph3D* gSpyGraph = nullptr;

// The few GL entry points the spy needs, from the process's opengl32 (the
// one the plug-in draws with).
struct GlReadBack {
    void(WINAPI* pushClientAttrib)(GLbitfield);
    void(WINAPI* popClientAttrib)();
    void(WINAPI* pushAttrib)(GLbitfield);
    void(WINAPI* popAttrib)();
    void(WINAPI* pixelStorei)(GLenum, GLint);
    void(WINAPI* readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    // For measuring the label font's glyphs.
    void(WINAPI* matrixMode)(GLenum);
    void(WINAPI* pushMatrix)();
    void(WINAPI* popMatrix)();
    void(WINAPI* loadIdentity)();
    void(WINAPI* rasterPos2f)(GLfloat, GLfloat);
    void(WINAPI* getFloatv)(GLenum, GLfloat*);
    void(WINAPI* callList)(GLuint);
};

const GlReadBack& gl() {
    static const GlReadBack entries = [] {
        HMODULE m = LoadLibraryA("opengl32.dll");
        GlReadBack e{};
        auto load = [m](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                reinterpret_cast<void*>(GetProcAddress(m, name)));
        };
        load(e.pushClientAttrib, "glPushClientAttrib");
        load(e.popClientAttrib, "glPopClientAttrib");
        load(e.pushAttrib, "glPushAttrib");
        load(e.popAttrib, "glPopAttrib");
        load(e.pixelStorei, "glPixelStorei");
        load(e.readPixels, "glReadPixels");
        load(e.matrixMode, "glMatrixMode");
        load(e.pushMatrix, "glPushMatrix");
        load(e.popMatrix, "glPopMatrix");
        load(e.loadIdentity, "glLoadIdentity");
        load(e.rasterPos2f, "glRasterPos2f");
        load(e.getFloatv, "glGetFloatv");
        load(e.callList, "glCallList");
        return e;
    }();
    return entries;
}

LRESULT CALLBACK spyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowSpy& spy = *gSpy;
    if (message == WM_PAINT) ++spy.paints;
    if (message == kSentinel) {
        ++spy.sentinels;
        return 0;
    }
    if (message == kMeasureGlyphs) {
        const GlReadBack& g = gl();
        const GLuint base = gSpyGraph ? gSpyGraph->fontListBase : 0;
        spy.advances.clear();
        g.pushAttrib(GL_CURRENT_BIT | GL_LIST_BIT | GL_TRANSFORM_BIT);
        g.matrixMode(GL_PROJECTION);
        g.pushMatrix();
        g.loadIdentity();
        g.matrixMode(GL_MODELVIEW);
        g.pushMatrix();
        g.loadIdentity();
        for (char c : spy.glyphs) {
            GLfloat before[4] = {}, after[4] = {};
            g.rasterPos2f(-0.9f, 0.0f);
            g.getFloatv(GL_CURRENT_RASTER_POSITION, before);
            g.callList(base + static_cast<GLuint>(c - 32));
            g.getFloatv(GL_CURRENT_RASTER_POSITION, after);
            spy.advances.push_back(after[0] - before[0]);
        }
        g.matrixMode(GL_MODELVIEW);
        g.popMatrix();
        g.matrixMode(GL_PROJECTION);
        g.popMatrix();
        g.popAttrib();
        return 0;
    }
    const LRESULT result = CallWindowProcA(spy.original, window, message, wParam, lParam);
    if (message == GRAPH_MSG_REFRESH) {
        ++spy.refreshes;
        if (spy.capture.load()) {
            // The frame stays in the buffer it was drawn into (a back
            // buffer keeps its pixels after the swap under Wine's GL; a
            // framebuffer object is never swapped), which is the one GL
            // reads by default.
            RECT client{};
            GetClientRect(window, &client);
            std::vector<uint8_t> rgb(static_cast<size_t>(client.right) * client.bottom * 3);
            const GlReadBack& g = gl();
            g.pushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
            g.pushAttrib(GL_PIXEL_MODE_BIT);
            g.pixelStorei(GL_PACK_ALIGNMENT, 1);
            g.readPixels(0, 0, client.right, client.bottom, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            g.popAttrib();
            g.popClientAttrib();
            std::lock_guard<std::mutex> guard(spy.pictureMutex);
            spy.picture.swap(rgb);
            ++spy.pictureCount;
        }
    }
    return result;
}

// A loaded effect with its graph window up, its dialog shown and the graph
// window's messages watched.
class GraphWindowTest : public itest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        watchDebugOutputOnce();
        ASSERT_NE(nullptr, gl().readPixels);
        effect = load();
        ASSERT_NE(nullptr, effect);
        fx = std::make_unique<host::EffectProxy>(effect);
        graph = plugInOf(effect)->graph();
        ASSERT_NE(nullptr, graph);
        dialog = static_cast<HWND>(fx->getWindow());
        ASSERT_NE(nullptr, dialog);
        // The camera defaults are set when the window's context is made.
        ASSERT_TRUE(pumpUntil(
            [&] { return FindWindowExA(dialog, nullptr, "GRAPH0", nullptr) && graph->camera.zoom.load() != 0; },
            5000));
        graphWindow = FindWindowExA(dialog, nullptr, "GRAPH0", nullptr);
        ASSERT_EQ(graphWindow, static_cast<HWND>(graph->windowHandle()));

        gSpy = &spy;
        gSpyGraph = graph;
        spy.original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(graphWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(spyProc)));
        ASSERT_NE(nullptr, spy.original);
        ShowWindow(dialog, SW_SHOW);
        settle();
    }

    void TearDown() override {
        if (fx) fx->stop();
        if (effect) itest::library().unloadEffect(effect);
        gSpy = nullptr;
        gSpyGraph = nullptr;
    }

    // Waits until the render thread has handled everything posted to it so
    // far, and what it posted to itself meanwhile (the redraw requests of
    // the mouse handlers), hence two rounds.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            const int before = spy.sentinels.load();
            PostMessageA(graphWindow, kSentinel, 0, 0);
            ASSERT_TRUE(pumpUntil([&] { return spy.sentinels.load() > before; }, 3000));
        }
        host::pumpMessages(20);
    }

    std::vector<uint8_t> freshPicture() {
        spy.capture = true;
        int before;
        {
            std::lock_guard<std::mutex> guard(spy.pictureMutex);
            before = spy.pictureCount;
        }
        PostMessageA(graphWindow, GRAPH_MSG_REFRESH, 0, 0);
        settle();
        std::lock_guard<std::mutex> guard(spy.pictureMutex);
        EXPECT_GT(spy.pictureCount, before);
        return spy.picture;
    }

    RECT graphRectInDialog() const {
        RECT r{};
        GetWindowRect(graphWindow, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    void* effect = nullptr;
    std::unique_ptr<host::EffectProxy> fx;
    Graph3D* graph = nullptr;
    HWND dialog = nullptr;
    HWND graphWindow = nullptr;
    WindowSpy spy;
};

size_t differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 3;
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
    return n;
}

// --- the redraw timer -------------------------------------------------------

TEST_F(GraphWindowTest, StartRepaintsTenTimesASecondAndStopEndsIt) {
    const int refreshesBefore = spy.refreshes.load();
    const int paintsBefore = spy.paints.load();
    fx->start();
    host::pumpMessages(2000);
    const int refreshes = spy.refreshes.load() - refreshesBefore;
    const int paints = spy.paints.load() - paintsBefore;
    // 20 ticks in 2 s at 100 ms; each tick is re-armed only after it ran, so
    // a few are lost to the handler's own time, none are added.
    EXPECT_GE(refreshes, 12);
    EXPECT_LE(refreshes, 21);
    // Every refresh repaints at once, exactly once; the window system adds
    // a paint of its own now and then (exposure), never one per refresh.
    EXPECT_GE(paints, refreshes);
    EXPECT_LT(paints, refreshes + refreshes / 2);

    fx->stop();
    settle();
    const int afterStop = spy.refreshes.load();
    host::pumpMessages(600);
    EXPECT_EQ(afterStop, spy.refreshes.load()) << "the timer still runs after stop";
}

TEST_F(GraphWindowTest, TickDuringAFrameWritesPlotAbortAndStillRearms) {
    struct Case {
        int32_t drawing;
        int expectedAborts;   // from the one tick sent
        int expectedRefresh;  // refresh requests reaching the graph
    };
    for (const Case& c : {Case{1, 1, 0}, Case{0, 0, 1}}) {
        SCOPED_TRACE(c.drawing);
        settle();
        const int aborts = gPlotAborts.load();
        const int refreshes = spy.refreshes.load();
        // The render thread is idle (no timer, nothing posted), so the flag
        // stays as set here until it is reset below.
        graph->drawing = c.drawing;
        SendMessageA(dialog, WM_TIMER, kRedrawTimer, 0);
        EXPECT_EQ(c.expectedAborts, gPlotAborts.load() - aborts);
        PostMessageA(graphWindow, kSentinel, 0, 0);
        settle();
        graph->drawing = 0;
        EXPECT_EQ(c.expectedRefresh, spy.refreshes.load() - refreshes);

        // The tick armed the timer again: the next one comes by itself.
        const int ticked = spy.refreshes.load();
        host::pumpMessages(350);
        EXPECT_GE(spy.refreshes.load() - ticked, 2) << "timer not re-armed";
        KillTimer(dialog, kRedrawTimer);
        settle();
    }
    EXPECT_EQ(0, gOtherDebugTexts.load());
}

// A tick re-arms the timer only when no other tick of the dialog waits in
// its queue: a tick that waited behind a slow handler must not leave one
// more timer behind it. Whether timer 1 exists afterwards is what KillTimer
// reports.
TEST_F(GraphWindowTest, TickLeavesTheTimerOffWhileAnotherTickWaits) {
    for (const bool waiting : {false, true, false}) {
        SCOPED_TRACE(waiting ? "a tick waiting" : "none waiting");
        KillTimer(dialog, kRedrawTimer);
        MSG stale;
        while (PeekMessageA(&stale, dialog, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        }
        if (waiting) {
            ASSERT_TRUE(PostMessageA(dialog, WM_TIMER, kRedrawTimer, 0));
        }
        SendMessageA(dialog, WM_TIMER, kRedrawTimer, 0);
        EXPECT_EQ(!waiting, KillTimer(dialog, kRedrawTimer) != FALSE);
        MSG left;
        EXPECT_EQ(waiting, PeekMessageA(&left, dialog, WM_TIMER, WM_TIMER, PM_REMOVE) != FALSE)
            << "the waiting tick was taken away";
        settle();
    }
}

// Each tick runs the autoscale step while Autoscale is on, which any
// non-zero value means: the level range widens to the newest spectrum.
TEST_F(GraphWindowTest, TickWidensTheLevelRangeWhileAutoscaleIsOn) {
    struct Case {
        int32_t autoscale;
        double zMin, zMax;  // after one tick
    };
    for (const Case& c : {Case{1, -140.0, -40.0}, Case{2, -140.0, -40.0}, Case{0, -90.0, -80.0}}) {
        SCOPED_TRACE(c.autoscale);
        const int32_t on = 1, off = 0;
        // From the seed range -90 ... -80 each time.
        fx->setParameter(tamrisk::kParamAutoscale, &off);
        fx->setParameter(tamrisk::kParamAutoscale, &on);
        fx->setParameter(tamrisk::kParamAutoscale, &c.autoscale);
        {
            // The newest spectrum, as if analysed: nothing is being
            // processed, so nothing else writes the history meanwhile.
            std::lock_guard<tamrisk::GraphLock> hold(graph->lock);
            tamrisk::DataSet* history = graph->currentDataSet();
            ASSERT_NE(nullptr, history);
            for (int32_t j = 0; j < history->cols; ++j) history->values[j] = -136.0 + 91.0 * j / (history->cols - 1);
        }
        SendMessageA(dialog, WM_TIMER, kRedrawTimer, 0);
        KillTimer(dialog, kRedrawTimer);
        double zMin = 0, zMax = 0;
        fx->getParameter(tamrisk::kParamZMin, &zMin);
        fx->getParameter(tamrisk::kParamZMax, &zMax);
        EXPECT_EQ(c.zMin, zMin);
        EXPECT_EQ(c.zMax, zMax);
        settle();
    }
}

TEST_F(GraphWindowTest, OtherTimerIdsAndForeignWindowsAreLeftAlone) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
    ASSERT_NE(nullptr, proc);

    const int refreshes = spy.refreshes.load();
    const int aborts = gPlotAborts.load();
    graph->drawing = 1;  // would make a tick of timer 1 write "PLOT abort"
    EXPECT_EQ(TRUE, proc(dialog, WM_TIMER, 7, 0));
    graph->drawing = 0;
    EXPECT_EQ(TRUE, proc(dialog, WM_TIMER, 0, 0));
    host::pumpMessages(350);  // a timer armed by mistake would tick by now
    settle();
    EXPECT_EQ(refreshes, spy.refreshes.load());
    EXPECT_EQ(aborts, gPlotAborts.load());

    // A window that was never initialised by the dialog has no object: the
    // procedure leaves every message to the platform and touches nothing.
    HWND stranger = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                    nullptr, nullptr);
    ASSERT_NE(nullptr, stranger);
    const RECT before = graphRectInDialog();
    EXPECT_EQ(FALSE, proc(stranger, WM_TIMER, kRedrawTimer, 0));
    EXPECT_EQ(FALSE, proc(stranger, WM_SIZE, 0, MAKELPARAM(50, 50)));
    settle();
    EXPECT_EQ(refreshes, spy.refreshes.load());
    const RECT after = graphRectInDialog();
    EXPECT_EQ(before.right - before.left, after.right - after.left);
    DestroyWindow(stranger);
}

// --- resizing -----------------------------------------------------------------

TEST_F(GraphWindowTest, ResizedDialogGivesTheGraphTheWholeClientAreaAtItsOrigin) {
    // At construction: the client area less 2 pixels on each side.
    RECT client{};
    GetClientRect(dialog, &client);
    RECT r = graphRectInDialog();
    EXPECT_EQ(2, r.left);
    EXPECT_EQ(2, r.top);
    EXPECT_EQ(client.right - 4, r.right - r.left);
    EXPECT_EQ(client.bottom - 4, r.bottom - r.top);

    for (SIZE want : {SIZE{800, 600}, SIZE{320, 200}}) {
        SCOPED_TRACE(want.cx);
        // Window size for the wanted client size.
        RECT window{};
        GetWindowRect(dialog, &window);
        GetClientRect(dialog, &client);
        const int w = (window.right - window.left) - client.right + want.cx;
        const int h = (window.bottom - window.top) - client.bottom + want.cy;
        SetWindowPos(dialog, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(dialog, &client);
        ASSERT_EQ(want.cx, client.right);
        ASSERT_EQ(want.cy, client.bottom);
        settle();

        r = graphRectInDialog();
        EXPECT_EQ(2, r.left);
        EXPECT_EQ(2, r.top);
        EXPECT_EQ(want.cx, r.right - r.left);
        EXPECT_EQ(want.cy, r.bottom - r.top);
        // The graph learnt its new client size (inside its border).
        RECT inner{};
        GetClientRect(graphWindow, &inner);
        EXPECT_EQ(inner.right, graph->width.load());
        EXPECT_EQ(inner.bottom, graph->height.load());
        EXPECT_LT(inner.right, want.cx);
    }
}

// --- the window's class and its font --------------------------------------------

// The class redraws the whole window on every size change and turns a
// second click into a double click, which the window swallows so that it
// starts no drag.
TEST_F(GraphWindowTest, WindowClassRedrawsOnResizeAndTakesDoubleClicks) {
    const DWORD style = GetClassLongA(graphWindow, GCL_STYLE);
    EXPECT_EQ(static_cast<DWORD>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS), style);
}

// The labels' glyphs are those of a 10-point "Times New Roman" selected by
// its character height on this screen (a negative height): each glyph's
// list moves the raster position by that font's advance of the character,
// the space too, which has no ink (the labels' "50 Hz" needs its width).
TEST_F(GraphWindowTest, LabelGlyphsAreTenPointsByCharacterHeight) {
    HDC screen = GetDC(nullptr);
    ASSERT_NE(nullptr, screen);
    const int height = -MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72);
    HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, "Times New Roman");
    ASSERT_NE(nullptr, font);
    HGDIOBJ previous = SelectObject(screen, font);
    const std::string glyphs = "0159 HdBFSz";
    std::vector<float> expected;
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    for (char c : glyphs) {
        GLYPHMETRICS metrics{};
        ASSERT_NE(GDI_ERROR, GetGlyphOutlineA(screen, static_cast<UCHAR>(c), GGO_METRICS, &metrics, 0, nullptr,
                                               &identity));
        expected.push_back(static_cast<float>(metrics.gmCellIncX));
    }
    SelectObject(screen, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);

    ASSERT_NE(0u, graph->fontListBase);
    spy.glyphs = glyphs;
    SendMessageA(graphWindow, kMeasureGlyphs, 0, 0);
    ASSERT_EQ(expected.size(), spy.advances.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_GT(spy.advances[i], 0.0f) << glyphs[i];
        EXPECT_NEAR(expected[i], spy.advances[i], 0.01f) << glyphs[i];
    }
}

// --- mouse and wheel ----------------------------------------------------------

TEST_F(GraphWindowTest, DragTurnsAndWheelZoomsTheCameraAndThePicture) {
    const std::vector<uint8_t> initial = freshPicture();
    ASSERT_FALSE(initial.empty());
    const int32_t w = graph->width.load();
    const int32_t h = graph->height.load();
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    EXPECT_DOUBLE_EQ(-0.7853981633974483, graph->camera.azimuth.load());
    EXPECT_DOUBLE_EQ(0.2617993877991494, graph->camera.elevation.load());

    // Moves without the button held change nothing.
    PostMessageA(graphWindow, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    PostMessageA(graphWindow, WM_MOUSEMOVE, 0, MAKELPARAM(60, 90));
    settle();
    EXPECT_DOUBLE_EQ(-0.7853981633974483, graph->camera.azimuth.load());

    // A quarter of the width to the right, in two moves: +pi/2.
    const int refreshes = spy.refreshes.load();
    PostMessageA(graphWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 40));
    PostMessageA(graphWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40 + w / 8, 40));
    PostMessageA(graphWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40 + w / 4, 40));
    settle();
    EXPECT_EQ(2, graph->camera.dragButtons);
    EXPECT_NEAR(-0.7853981633974483 + (w / 4) * 6.283185307179586 / w, graph->camera.azimuth.load(), 1e-12);
    EXPECT_EQ(2, spy.refreshes.load() - refreshes) << "one redraw per drag step";

    // Pointer above the window while captured: signed coordinates, the
    // camera tilts down by 50 pixels' worth.
    const double elevationBefore = graph->camera.elevation.load();
    PostMessageA(graphWindow, WM_MOUSEMOVE, MK_LBUTTON,
                 MAKELPARAM(40 + w / 4, static_cast<WORD>(static_cast<int16_t>(-10))));
    PostMessageA(graphWindow, WM_LBUTTONUP, 0, MAKELPARAM(40 + w / 4, 0));
    settle();
    EXPECT_EQ(0, graph->camera.dragButtons);
    EXPECT_NEAR(elevationBefore - 50 * 3.141592653589793 / h, graph->camera.elevation.load(), 1e-12);
    const std::vector<uint8_t> turned = freshPicture();
    EXPECT_GT(differingPixels(initial, turned), initial.size() / 3 / 100)
        << "the picture did not follow the camera";

    // After the release, moves turn nothing.
    const double azimuthAfter = graph->camera.azimuth.load();
    PostMessageA(graphWindow, WM_MOUSEMOVE, 0, MAKELPARAM(300, 10));
    settle();
    EXPECT_EQ(azimuthAfter, graph->camera.azimuth.load());

    // Wheel: one step of 0.1 per message whatever its distance.
    struct Notch {
        int16_t delta;
        double change;
    };
    for (const Notch& n : {Notch{120, -0.1}, Notch{240, -0.1}, Notch{-120, 0.1}, Notch{-360, 0.1}}) {
        SCOPED_TRACE(n.delta);
        const double before = graph->camera.zoom.load();
        const int r = spy.refreshes.load();
        PostMessageA(graphWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(n.delta)), 0);
        settle();
        EXPECT_NEAR(before + n.change, graph->camera.zoom.load(), 1e-12);
        EXPECT_EQ(1, spy.refreshes.load() - r);
    }
    PostMessageA(graphWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    PostMessageA(graphWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    settle();
    const std::vector<uint8_t> zoomedOut = freshPicture();
    EXPECT_GT(differingPixels(turned, zoomedOut), turned.size() / 3 / 100)
        << "the picture did not follow the zoom";
}

// While the button is held the pointer is captured and may leave the
// window: left of it or above it the coordinates are negative, and the view
// must keep turning the way the pointer goes, by the pixels it went.
TEST_F(GraphWindowTest, DragPastTheLeftOrTopEdgeTurnsTheWayThePointerGoes) {
    const int32_t w = graph->width.load();
    const int32_t h = graph->height.load();
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);
    struct Case {
        const char* name;
        int16_t x, y;  // where the pointer goes from (40, 40)
    };
    for (const Case& c : {Case{"left", -20, 40}, Case{"above", 40, -25}, Case{"left and above", -30, -15},
                          Case{"far left", -90, 40}}) {
        SCOPED_TRACE(c.name);
        const double azimuthBefore = graph->camera.azimuth.load();
        const double elevationBefore = graph->camera.elevation.load();
        PostMessageA(graphWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 40));
        PostMessageA(graphWindow, WM_MOUSEMOVE, MK_LBUTTON,
                     MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
        PostMessageA(graphWindow, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
        settle();
        double azimuth = azimuthBefore + (c.x - 40) * 6.283185307179586 / w;
        if (azimuth < -3.141592653589793) azimuth += 6.283185307179586;
        EXPECT_NEAR(azimuth, graph->camera.azimuth.load(), 1e-12);
        EXPECT_NEAR(elevationBefore + (c.y - 40) * 3.141592653589793 / h, graph->camera.elevation.load(), 1e-12);
    }
}

TEST_F(GraphWindowTest, DoubleClickStartsNoDrag) {
    PostMessageA(graphWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
    PostMessageA(graphWindow, WM_LBUTTONUP, 0, MAKELPARAM(50, 50));
    PostMessageA(graphWindow, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(50, 50));
    PostMessageA(graphWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, 120));
    settle();
    EXPECT_EQ(0, graph->camera.dragButtons);
    EXPECT_DOUBLE_EQ(-0.7853981633974483, graph->camera.azimuth.load());
    EXPECT_DOUBLE_EQ(0.2617993877991494, graph->camera.elevation.load());
}

TEST_F(GraphWindowTest, CameraChangesDuringAFrameRequestNoRedraw) {
    // The render thread only reads the flag here; it is idle, so nothing
    // resets it until the end of the test.
    settle();
    const int refreshes = spy.refreshes.load();
    const int aborts = gPlotAborts.load();
    graph->drawing = 1;
    PostMessageA(graphWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, 40));
    PostMessageA(graphWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, 40));
    PostMessageA(graphWindow, WM_LBUTTONUP, 0, MAKELPARAM(80, 40));
    PostMessageA(graphWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    settle();
    graph->drawing = 0;
    EXPECT_EQ(2, gPlotAborts.load() - aborts);
    EXPECT_EQ(refreshes, spy.refreshes.load());
    // The camera changed all the same.
    EXPECT_NE(-0.7853981633974483, graph->camera.azimuth.load());
    EXPECT_NEAR(1.4142135623730951 - 0.1, graph->camera.zoom.load(), 1e-12);
}

}  // namespace
