// Graph3D: a self-contained 3D surface graph. It knows nothing of audio.
//
// Threads: the owner (the plug-in's dialog thread) constructs and destroys
// it; the render thread owns the window, the GL context and the camera;
// any thread may change the data model while holding `lock`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Lock.h"

namespace tamrisk {

struct DataSet;
struct ColorMap;
struct FrameCopy;
struct GraphWindow;

// Private messages of the graph window (application range).
constexpr uint32_t GRAPH_MSG_STOP = 0x8001;     // WM_APP + 1
constexpr uint32_t GRAPH_MSG_REFRESH = 0x8080;  // WM_APP + 0x80

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
// Above this elevation the camera snaps to the top view (0.978 * pi/2).
constexpr double kTopViewSnap = 1.5362388076054088;

// x rounded to the nearest integer, halves towards +infinity.
double roundHalfUp(double x);

// Whether an axis can take the data limits lo ... hi: both finite and
// within +-kLargestDataLimit, lo not above hi, and lo == hi or a span of
// at least kSmallestDataSpan. Beyond these the axis' bounds, span, centre
// or single-precision colour range would overflow, or its tick step
// vanish; setDataLimits refuses such limits as it refuses inverted ones.
constexpr double kLargestDataLimit = 1e30;
constexpr double kSmallestDataSpan = 1e-30;
bool dataLimitsUsable(double lo, double hi);

enum class Axis { X = 0, Y = 1, Z = 2 };

// The numbers of one axis, plain values that a frame copies whole: the
// data's limits, the bounds and centre the box spans (logarithms on a log
// axis), the box along the model coordinate that carries the axis and the
// scale into it, the box edge its ticks stand on, and how it runs.
struct AxisLayout {
    double dataMin = 0, dataMax = 0;
    double axisMin = 0, axisMax = 0, axisCenter = 0;
    double boxMin = 0, boxMax = 0;
    double scale = 0;  // model units per axis unit, signed by the direction
    // A point of the edge in model (x, y, z); its coordinate along the
    // axis itself is not used.
    double tickEdge[3] = {0, 0, 0};
    int32_t log = 0;        // X and Y only
    int32_t direction = 1;  // X and Y only: -1 runs the axis backwards
};

// The words and marks of one axis: its tick list and its unit label.
struct AxisLabels {
    int32_t tickCount = 0;
    int32_t minorTicks = 0;  // no writer changes them
    std::unique_ptr<double[]> ticks;
    char tickFormat[5] = {};
    char unit[255] = {};
};

// What the graph lock guards. The numbers every frame copies come first
// and together (the three layouts, the colour range and the set, 304
// bytes, span five cache lines), the data set pointer beside them; the labels, which change
// rarely and are long, after them.
struct GraphModel {
    AxisLayout axes[3];  // X (rows: time), Y (columns: frequency), Z (values: level)
    float colorBottom = 0.0f;
    float colorTop = 0.0f;
    DataSet* currentDataSet = nullptr;  // not owned
    AxisLabels labels[3];
};

// Which side of the box the camera looks from, for the tick anchors and the
// tick direction. From above (elevation exactly pi/2) the view counts as
// azimuth in (-pi/2, 0]. `valid` is false for an azimuth outside [-pi, pi]
// or NaN: the anchors then stay as they are and the ticks have no length.
struct ViewSide {
    bool valid = false;
    bool top = false;
    int32_t zSide = 0;  // -1: the camera is on the model -z side (azimuth <= 0)
    int32_t xSide = 0;  // +1: on the model +x side (|azimuth| <= pi/2)
};
ViewSide viewSideOf(double elevation, double azimuth);

// The camera and the mouse, the render thread's: it alone writes them
// (a headless graph's, its caller). setDataLimits reads the angles and the
// zoom on whatever thread calls it, so they are atomics: a stale read is
// the worst that can happen; it writes the eye distance, which the lock
// guards.
struct GraphCamera {
    std::atomic<double> zoom{0.0};
    double eyeDistance = 0.0;
    std::atomic<double> azimuth{0.0};
    std::atomic<double> elevation{0.0};
    double eye[3] = {0, 0, 0};
    double center[3] = {0, 0, 0};
    double up[3] = {0, 0, 0};

    int32_t dragButtons = 0;  // 2 while the left button drags
    int32_t lastMouseX = 0, lastMouseY = 0;
    int32_t mouseX = 0, mouseY = 0;
};

struct Graph3D {
    GraphCamera camera;

    char className[255] = {};

    int32_t surfaceStyle = -1;
    int32_t surfaceSubStyle = 0;
    uint32_t fontListBase = 0;
    std::unique_ptr<ColorMap> colorMap;

    // Client size of the window. Written by the render thread's size
    // handler, read by setDataLimits on other threads.
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};

    // 1 while a frame is being drawn; read without the lock by the dialog's
    // timer to skip a redraw request.
    std::atomic<int32_t> drawing{0};
    int32_t lightBackground = 0;
    char fontFace[256] = {};
    int32_t fontSize = 0;
    int32_t filled = 1;

    GraphLock lock;

    // Render-thread-owned copy of what a frame draws (see Frame.h).
    std::unique_ptr<FrameCopy> frameCopy;

    // Render thread: set by the window's redraw request for the paint it
    // causes. Such a paint keeps the picture when nothing it shows has
    // changed since the last frame; a paint the window system asks for
    // always gets the picture.
    bool paintOnlyIfChanged = false;

    // What the frames did (frameCountsOf in Frame.h), and the last kHoldRing
    // lock holds of the render thread (the frames' copies and the paints'
    // setDataLimits) in nanoseconds, entry n % kHoldRing of the n-th; any
    // thread reads them.
    static constexpr uint32_t kHoldRing = 256;
    std::atomic<uint32_t> framesDrawn{0}, framesKept{0}, framesPresented{0}, framesDropped{0};
    std::atomic<uint32_t> lockHolds{0};
    std::atomic<uint32_t> lockHoldNs[kHoldRing] = {};

#ifdef _WIN32
    // The window side: handles, context, driver turns (GraphWindow_win32.h).
    GraphWindow& windowSide() const { return *window_; }

    // Owner's thread: waits up to `milliseconds` for the window's fate,
    // answering messages sent to this thread meanwhile (the child window's
    // creation notifies its parent). True when the window is ready.
    bool waitForWindow(uint32_t milliseconds);

    // Dialog thread, around a change of the parent's position or size:
    // the render threads keep out of the window system meanwhile (see
    // WindowSystemGate_win32.h); afterwards the graph asks for the frame
    // it may have dropped.
    void beginParentChange();
    void endParentChange();
    // Whether parent changes hold the render threads back at all: only
    // where the window system needs it (Wine's X11 driver); elsewhere a
    // parent's change holds nothing and waits for nothing.
    static bool parentChangesHoldRenderThreads();
    // Dialog thread, when the window system walks the parent's windows to
    // paint them (its frame, erase and paint come before the child's):
    // takes the graph window's own pending paint out of that walk, which
    // would send it to the render thread and wait for the answer, and
    // posts it to the render thread, which paints it anew in its turn.
    void takeOverWindowPaint();

    // Owner thread: asks the render thread to stop and waits for it, at most
    // 2000 ms. True once it has ended (or never ran). False: it still runs
    // and may still use this record and what it owns, which must then not
    // be destroyed.
    bool stopRenderThread();
#endif

    // A graph without window or thread: the data model, and drawing into a
    // context that the caller makes current (offscreen rendering, tests).
    Graph3D(const char* className, int32_t width, int32_t height);

#ifdef _WIN32
    // A graph with its own render thread and child window of parentWindow.
    Graph3D(void* parentWindow, int32_t originX, int32_t originY, int32_t width,
            int32_t height, const char* className);
#endif

    ~Graph3D();
    Graph3D(const Graph3D&) = delete;
    Graph3D& operator=(const Graph3D&) = delete;

    // --- data model (caller holds lock) ---
    // 0 when accepted, -1 when rejected (a minimum above its maximum, a NaN,
    // limits dataLimitsUsable refuses); a rejection changes nothing.
    int32_t setDataLimits(double xMin, double xMax, double yMin, double yMax, double zMin,
                          double zMax);
    void setDataLimits(const double limits[6]);
    // Sets the six tick anchors from the camera angles and the box bounds.
    void placeTickAnchors();
    // Hands over an array of count tick values (allocated with new[]) and a
    // format; returns the array it replaces, for the caller to delete[]
    // after it has released the lock.
    double* replaceTicks(Axis axis, double* values, int32_t count, const char* format);
    // Bounded copy of a unit label (at most 254 characters).
    void setUnit(Axis axis, const char* unit);
    // Whether an axis (X or Y) is logarithmic, and its sense in model
    // space (+1, or -1 to run it backwards); the bounds follow at the next
    // setDataLimits.
    void setLogScale(Axis axis, bool logarithmic);
    void setDirection(Axis axis, int32_t direction);
    // The data set drawn from now on (null: nothing); not owned.
    void showDataSet(DataSet* set) { model_.currentDataSet = set; }
    // setDataLimits with the limits the graph holds: the bounds, colour
    // range, eye distance and tick anchors for the camera as it is now.
    void refreshDataLimits();
    // The scales and the box of a frame drawn at width x height, as the
    // frame sets them up (the tool lays out its labels with them).
    void layOutScales(int32_t width, int32_t height);

    // --- reading the data model (caller holds lock) ---
    const GraphModel& model() const { return model_; }
    const AxisLayout& axis(Axis a) const { return model_.axes[static_cast<int>(a)]; }
    const AxisLabels& labels(Axis a) const { return model_.labels[static_cast<int>(a)]; }
    DataSet* currentDataSet() const { return model_.currentDataSet; }
    double xDataMin() const { return model_.axes[0].dataMin; }
    double xDataMax() const { return model_.axes[0].dataMax; }
    double yDataMin() const { return model_.axes[1].dataMin; }
    double yDataMax() const { return model_.axes[1].dataMax; }
    double zDataMin() const { return model_.axes[2].dataMin; }
    double zDataMax() const { return model_.axes[2].dataMax; }
    int32_t xLog() const { return model_.axes[0].log; }
    int32_t yLog() const { return model_.axes[1].log; }
    int32_t xDirection() const { return model_.axes[0].direction; }
    int32_t yDirection() const { return model_.axes[1].direction; }
    int32_t xTickCount() const { return model_.labels[0].tickCount; }
    int32_t yTickCount() const { return model_.labels[1].tickCount; }
    int32_t zTickCount() const { return model_.labels[2].tickCount; }
    const double* xTicks() const { return model_.labels[0].ticks.get(); }
    const double* yTicks() const { return model_.labels[1].ticks.get(); }
    const double* zTicks() const { return model_.labels[2].ticks.get(); }
    const char* xTickFormat() const { return model_.labels[0].tickFormat; }
    const char* yTickFormat() const { return model_.labels[1].tickFormat; }
    const char* zTickFormat() const { return model_.labels[2].tickFormat; }
    const char* xUnit() const { return model_.labels[0].unit; }
    const char* yUnit() const { return model_.labels[1].unit; }
    const char* zUnit() const { return model_.labels[2].unit; }
    float colorTop() const { return model_.colorTop; }
    float colorBottom() const { return model_.colorBottom; }

    // Box bounds for the current client size (model space).
    void updateBox();
    // Height / width of the client area, the box's height over its floor;
    // 0 for an area without width or height.
    double boxAspect() const;

    // --- camera and mouse (render thread) ---
    void resizeViewport(int32_t width, int32_t height);
    void dragRotate(int32_t lastX, int32_t lastY, int32_t x, int32_t y);
    // One wheel message; delta is the signed wheel distance.
    void wheelZoom(int32_t delta);

    // --- GL (render thread, context current) ---
    void initGl(int32_t width, int32_t height);
    // Frees what initGl and the frames made in the current context (font
    // lists, the frame copy); run before the context goes away.
    void releaseGl();
    void buildFontLists(const char* face, int32_t pointSize);
    void printText(const char* format, ...);
    void onPaint();
    void drawFrame();
    // The window's pixels are gone without a frame (a paint was dropped):
    // the next paint draws, whatever it was asked for.
    void forgetPicture();
    // Shows the last frame again without drawing, where its pixels are kept
    // apart from the window (the screen copy under Wine); false elsewhere.
    bool presentKeptPicture();
    void drawAxes();
    // Colour of value v through the colour map over colorBottom ... colorTop
    // (caller holds lock; the colour map must exist).
    const float* levelColor(double v) const;

    // --- window system hooks (platform files) ---
    // Runs a frame's driver calls, work(context), after the frame's copy
    // under the lock. False, without running them, when the frame is to be
    // dropped: where graphs take turns in the driver and the turn was not
    // had in time, or while a parent window changes. Where the picture
    // reaches the screen through a copy it is read back in the same turn.
    bool runDriverWork(void (*work)(void*), void* context);
    // After runDriverWork: puts the picture on the screen.
    void swapBuffers();
    // After a camera change: post a refresh, or write "PLOT abort\n" while a
    // frame is being drawn.
    void requestRedraw();
    // The graph window as other threads see it: written once by the render
    // thread when the window is created and cleared when it is gone.
    // Null on a graph without a window.
#ifdef _WIN32
    void* windowHandle() const;  // GraphWindow_win32.h
#else
    void* windowHandle() const { return nullptr; }
#endif

private:
#ifdef _WIN32
    // Made by either constructor, so that a headless graph has one too
    // (without a thread); never null.
    GraphWindow* window_ = nullptr;
#endif
    // Written only by the graph's own operations, so that no caller can
    // leave the limits, bounds, colour range and anchors half worked out.
    GraphModel model_;

    // Stops the render thread and releases the window and the GL context
    // (nothing on a graph without a window).
    void shutdownWindow();
};

// Debugger output ("PLOT abort\n"); stderr on the native build.
void debugOutput(const char* text);

}  // namespace tamrisk
