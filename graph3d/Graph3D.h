// Graph3D: a self-contained 3D surface graph. It knows nothing of audio.
//
// Threads: the owner (the plug-in's dialog thread) constructs and destroys
// it; the render thread owns the window, the GL context and the camera;
// any thread may change the data model while holding `lock`.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Lock.h"

namespace tamrisk {

struct DataSet;
struct ColorMap;
struct FrameCopy;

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

enum class Axis { X = 0, Y = 1, Z = 2 };

struct Graph3D {
    // Window system handles are opaque here; only the platform files cast
    // them (HINSTANCE, HWND, HANDLE, HDC, HGLRC on Windows).
    void* instance = nullptr;
    void* window = nullptr;
    void* parentWindow = nullptr;
    void* thread = nullptr;
    uint32_t threadId = 0;
    void* deviceContext = nullptr;
    void* glContext = nullptr;

    // Camera. Written only by the render thread; setDataLimits reads them on
    // whatever thread calls it, so they are atomics: a stale read is the
    // worst that can happen.
    std::atomic<double> zoom{0.0};
    double eyeDistance = 0.0;
    std::atomic<double> azimuth{0.0};
    std::atomic<double> elevation{0.0};
    double eye[3] = {0, 0, 0};
    double center[3] = {0, 0, 0};
    double up[3] = {0, 0, 0};

    // Tick anchors (box edges carrying each axis), set by placeTickAnchors.
    double xTickZ = 0, xTickY = 0;
    double yTickX = 0, yTickY = 0;
    double zTickX = 0, zTickZ = 0;

    double xDataMin = 0, xDataMax = 0;
    double xAxisMin = 0, xAxisMax = 0, xAxisCenter = 0;
    double yDataMin = 0, yDataMax = 0;
    double yAxisMin = 0, yAxisMax = 0, yAxisCenter = 0;
    double zDataMin = 0, zDataMax = 0;
    double zAxisMin = 0, zAxisMax = 0, zAxisCenter = 0;

    double boxMinX = 0, boxMaxX = 0, xScale = 0;
    double boxMinZ = 0, boxMaxZ = 0, yScale = 0;
    double boxMinY = 0, boxMaxY = 0, zScale = 0;

    int32_t xTickCount = 0, yTickCount = 0, zTickCount = 0;
    int32_t xMinorTicks = 0, yMinorTicks = 0, zMinorTicks = 0;
    double* xTicks = nullptr;  // owned
    double* yTicks = nullptr;  // owned
    double* zTicks = nullptr;  // owned
    char xTickFormat[5] = {};
    char yTickFormat[5] = {};
    char zTickFormat[5] = {};

    char className[255] = {};
    char xUnit[255] = {};
    char yUnit[255] = {};
    char zUnit[255] = {};

    int32_t dragButtons = 0;
    int32_t lastMouseX = 0, lastMouseY = 0;
    int32_t mouseX = 0, mouseY = 0;

    int32_t surfaceStyle = -1;
    int32_t surfaceSubStyle = 0;
    uint32_t fontListBase = 0;
    ColorMap* colorMap = nullptr;  // owned
    float colorTop = 0.0f;
    float colorBottom = 0.0f;

    // Client size of the window. Written by the render thread's size
    // handler, read by setDataLimits on other threads.
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
    int32_t originX = 0, originY = 0;

    // 1 while a frame is being drawn; read without the lock by the dialog's
    // timer to skip a redraw request.
    std::atomic<int32_t> drawing{0};
    int32_t lightBackground = 0;
    char fontFace[256] = {};
    int32_t fontSize = 0;

    DataSet* currentDataSet = nullptr;  // not owned; guarded by lock
    int32_t xLog = 0, yLog = 0;
    int32_t filled = 1;
    int32_t xDirection = 1, yDirection = 1;

    GraphLock lock;

    // Render-thread-owned copy of what a frame draws (see Frame.h).
    FrameCopy* frameCopy = nullptr;

#ifdef _WIN32
    // Set by the destructor before it posts the stop: a render thread that
    // is still creating its window (and so has nowhere to receive the stop
    // yet) ends as soon as the window exists.
    std::atomic<bool> stopRequested{false};

    // Where the window's own GL never reaches the screen, the offscreen
    // context and the copy into the window (ScreenCopy_win32.h); null where
    // the window has its own context. Render thread only.
    void* screenCopy = nullptr;

    // What became of the window: 0 while the render thread is still making
    // it, 1 once it has its context and GL state, -1 when it cannot have
    // them (no class, no window, no pixel format or context, or too many
    // graphs in the process).
    std::atomic<int32_t> windowState{0};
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
    // 0 when accepted, -1 when rejected (a minimum above its maximum, a NaN).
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
    void drawAxes();
    // Colour of value v through the colour map over colorBottom ... colorTop
    // (caller holds lock; the colour map must exist).
    const float* levelColor(double v) const;

    // --- window system hooks (platform files) ---
    void swapBuffers();
    // After a camera change: post a refresh, or write "PLOT abort\n" while a
    // frame is being drawn.
    void requestRedraw();
    // The graph window as other threads see it: written once by the render
    // thread when the window is created and cleared when it is gone.
    void* windowHandle() const { return __atomic_load_n(&window, __ATOMIC_ACQUIRE); }

private:
    // Stops the render thread and releases the window and the GL context
    // (nothing on a graph without a window).
    void shutdownWindow();
};

// Debugger output ("PLOT abort\n"); stderr on the native build.
void debugOutput(const char* text);

}  // namespace tamrisk
