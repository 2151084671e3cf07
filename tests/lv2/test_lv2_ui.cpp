// The UI library through a host of our own: the plug-in and its UI loaded
// with dlopen as an LV2 host loads them, each UI given an Xlib window of
// ours as its parent and the plug-in's instance, while a thread of ours
// runs the plug-in's audio. Run on an X server of its own (with_display.sh).
#include <dlfcn.h>

// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The X errors that reach the host's handler from any connection but the
// host's own: the UI's connections must keep theirs.
std::atomic<int> gForeignErrors{0};
Display* gHostDisplay = nullptr;
int onHostError(Display* d, XErrorEvent*) {
    if (d != gHostDisplay) gForeignErrors.fetch_add(1);
    return 0;
}

int entries(const char* folder) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}
int threadCount() { return entries("/proc/self/task"); }
// Open file descriptors, the X connections among them.
int descriptorCount() { return entries("/proc/self/fd"); }

struct Libraries {
    void* plugin = nullptr;
    void* ui = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
    Libraries() {
        plugin = dlopen(TAMRISK_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        ui = dlopen(TAMRISK_LV2_UI_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (plugin) {
            auto get = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(plugin, "lv2_descriptor"));
            if (get) descriptor = get(0);
        }
        if (ui) {
            auto get = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(ui, "lv2ui_descriptor"));
            if (get) uiDescriptor = get(0);
        }
    }
};

Libraries& libraries() {
    static Libraries l;
    return l;
}

// One mono instance with a 1 kHz tone playing through it on a thread of
// its own, as a host's audio thread runs it, checking the pass-through.
class Playing {
public:
    Playing() {
        const LV2_Feature* none[] = {nullptr};
        handle_ = libraries().descriptor->instantiate(libraries().descriptor, 48000.0, TAMRISK_LV2_BUNDLE, none);
        if (!handle_) return;
        const auto* d = libraries().descriptor;
        d->connect_port(handle_, 0, in_.data());
        d->connect_port(handle_, 1, out_.data());
        for (uint32_t p = 0; p < 4; ++p) d->connect_port(handle_, 2 + p, &controls_[p]);
        d->connect_port(handle_, 6, &analysed_);
        d->activate(handle_);
        thread_ = std::thread([this] { play(); });
    }
    ~Playing() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (handle_) libraries().descriptor->cleanup(handle_);
    }
    LV2_Handle handle() const { return handle_; }
    uint64_t blocks() const { return blocks_.load(); }
    uint64_t mismatches() const { return mismatches_.load(); }

private:
    void play() {
        uint64_t n = 0;
        while (!stop_.load()) {
            for (size_t i = 0; i < in_.size(); ++i, ++n)
                in_[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / 48000.0));
            libraries().descriptor->run(handle_, static_cast<uint32_t>(in_.size()));
            if (std::memcmp(in_.data(), out_.data(), sizeof(float) * in_.size()) != 0) mismatches_.fetch_add(1);
            blocks_.fetch_add(1);
            // About real time: 256 samples at 48 kHz.
            std::this_thread::sleep_for(std::chrono::microseconds(5000));
        }
    }
    LV2_Handle handle_ = nullptr;
    std::vector<float> in_ = std::vector<float>(256), out_ = std::vector<float>(256);
    // "Z Min", "Z Max", "Autoscale", "FFT len " as the Turtle gives them.
    float controls_[4] = {-90.0f, 0.0f, 0.0f, 4096.0f};
    float analysed_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> blocks_{0}, mismatches_{0};
    std::thread thread_;
};

struct Sizes {
    int width = 0, height = 0;
};
int recordSize(LV2UI_Feature_Handle h, int w, int height) {
    if (!h) return 0;
    static_cast<Sizes*>(h)->width = w;
    static_cast<Sizes*>(h)->height = height;
    return 0;
}

class UiHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(libraries().descriptor, nullptr) << dlerror();
        ASSERT_NE(libraries().uiDescriptor, nullptr) << dlerror();
        // Right after a burst of connections closing, Xvfb now and then
        // refuses one for a moment.
        for (int tries = 0; !display_ && tries < 40; ++tries) {
            display_ = XOpenDisplay(nullptr);
            if (!display_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(display_, nullptr) << "no X server (DISPLAY)";
        gHostDisplay = display_;
        gForeignErrors.store(0);
        XSetErrorHandler(onHostError);
    }
    void TearDown() override {
        for (Window w : parents_) XDestroyWindow(display_, w);
        if (display_) XCloseDisplay(display_);
        gHostDisplay = nullptr;
    }

    // A mapped top-level window of 400 x 300 at (x, 0), the UI's parent:
    // black, so that neither the graph's colours nor white are its own.
    Window parent(int x) {
        XSetWindowAttributes set{};
        set.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        set.override_redirect = True;
        const Window w = XCreateWindow(display_, DefaultRootWindow(display_), x, 0, 400, 300, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &set);
        XMapWindow(display_, w);
        XSync(display_, False);
        parents_.push_back(w);
        return w;
    }

    LV2UI_Handle openUi(Window parentWindow, LV2_Handle instance, LV2UI_Widget* widget, Sizes* sizes = nullptr) {
        LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parentWindow)};
        LV2_Feature access{LV2_INSTANCE_ACCESS_URI, instance};
        LV2UI_Resize resize{sizes, recordSize};
        LV2_Feature resizeFeature{LV2_UI__resize, &resize};
        std::vector<const LV2_Feature*> features = {&parentFeature, &resizeFeature};
        if (instance) features.push_back(&access);
        features.push_back(nullptr);
        const auto* d = libraries().uiDescriptor;
        return d->instantiate(d, "urn:tamrisk3d:analyser", TAMRISK_LV2_BUNDLE, nullptr, nullptr, widget,
                              features.data());
    }

    // The parent's pixels as the X server shows them, counted by kind.
    struct Counts {
        int background = 0;  // the graph's clear colour
        int mapped = 0;      // colours of the colour map
        int white = 0;
    };
    Counts count(Window w) {
        Counts c;
        XImage* image = XGetImage(display_, w, 0, 0, 400, 300, AllPlanes, ZPixmap);
        if (!image) return c;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
                          b = static_cast<int>(p & 0xff);
                if (r == 12 && g == 12 && b == 12) ++c.background;
                if (std::max({r, g, b}) - std::min({r, g, b}) >= 96) ++c.mapped;
                if (std::min({r, g, b}) >= 250) ++c.white;
            }
        }
        XDestroyImage(image);
        return c;
    }
    // The parent's pixels themselves.
    std::vector<unsigned long> picture(Window w) {
        std::vector<unsigned long> p;
        XImage* image = XGetImage(display_, w, 0, 0, 400, 300, AllPlanes, ZPixmap);
        if (!image) return p;
        p.reserve(400 * 300);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) p.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return p;
    }
    // Pixels that are the graph's background in one picture and not in the
    // other: the outline of box and surface, which a steady tone's
    // scrolling history leaves where it is and a turn moves.
    static int differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
        if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()));
        constexpr unsigned long kBackground = 0x0c0c0c;
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += ((a[i] & 0xffffff) == kBackground) != ((b[i] & 0xffffff) == kBackground);
        return n;
    }
    // Polls the parent's pixels for up to `seconds` until `done` holds.
    bool waitFor(Window w, double seconds, const std::function<bool(const Counts&)>& done) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (done(count(w))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < until);
        return false;
    }
    static bool showsWaterfall(const Counts& c) { return c.background > 20000 && c.mapped > 500 && c.white > 50; }

    Display* display_ = nullptr;
    std::vector<Window> parents_;
};

// Twenty times open, wait for the waterfall, close, while the audio runs:
// no thread is left behind, the audio never stops or changes, the host
// learns the size, and no X error reaches the host.
TEST_F(UiHost, OpensAndClosesRepeatedlyWhileAudioRuns) {
    Playing playing;
    ASSERT_NE(playing.handle(), nullptr);
    const Window w = parent(0);
    int baseline = -1, baselineDescriptors = -1;
    for (int round = 0; round < 20; ++round) {
        LV2UI_Widget widget = nullptr;
        Sizes sizes;
        LV2UI_Handle ui = openUi(w, playing.handle(), &widget, &sizes);
        ASSERT_NE(ui, nullptr) << "round " << round;
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(sizes.width > 0 && sizes.height > 0, true) << "the host was not told the UI's size";
        // The widget is a child of our window, and follows its size.
        Window root = 0, up = 0, *children = nullptr;
        unsigned n = 0;
        ASSERT_TRUE(XQueryTree(display_, static_cast<Window>(reinterpret_cast<uintptr_t>(widget)), &root, &up,
                               &children, &n));
        if (children) XFree(children);
        EXPECT_EQ(up, w);
        EXPECT_TRUE(waitFor(w, 10.0, showsWaterfall)) << "round " << round << ": no waterfall in the window";
        const uint64_t before = playing.blocks();
        libraries().uiDescriptor->cleanup(ui);
        // The first round's threads (the GL driver's among them) are the
        // measure for the others.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int threads = threadCount();
        const int descriptors = descriptorCount();
        if (baseline < 0) baseline = threads;
        if (baselineDescriptors < 0) baselineDescriptors = descriptors;
        EXPECT_EQ(threads, baseline) << "round " << round << ": threads left behind";
        EXPECT_EQ(descriptors, baselineDescriptors) << "round " << round << ": connections or files left open";
        EXPECT_GE(playing.blocks(), before);
    }
    const uint64_t blocks = playing.blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(playing.blocks(), blocks) << "the audio stopped";
    EXPECT_EQ(playing.mismatches(), 0u);
    XSync(display_, False);
    EXPECT_EQ(gForeignErrors.load(), 0);
}

// Two instances, each with its UI open at once, each drawing its own
// history; a second UI on an instance that has one says so and draws no graph.
TEST_F(UiHost, TwoInstancesShowTheirUisAtOnce) {
    Playing a, b;
    ASSERT_NE(a.handle(), nullptr);
    ASSERT_NE(b.handle(), nullptr);
    const Window wa = parent(0), wb = parent(420), wc = parent(840);
    LV2UI_Widget widgetA = nullptr, widgetB = nullptr, widgetC = nullptr;
    LV2UI_Handle uiA = openUi(wa, a.handle(), &widgetA);
    LV2UI_Handle uiB = openUi(wb, b.handle(), &widgetB);
    ASSERT_NE(uiA, nullptr);
    ASSERT_NE(uiB, nullptr);
    EXPECT_TRUE(waitFor(wa, 10.0, showsWaterfall));
    EXPECT_TRUE(waitFor(wb, 10.0, showsWaterfall));
    LV2UI_Handle uiC = openUi(wc, a.handle(), &widgetC);
    ASSERT_NE(uiC, nullptr);
    EXPECT_TRUE(waitFor(wc, 5.0, [](const Counts& c) { return c.white > 100 && c.background == 0 && c.mapped == 0; }))
        << "the second UI of one instance does not say that it is open elsewhere";
    libraries().uiDescriptor->cleanup(uiC);
    // The first keeps drawing.
    EXPECT_TRUE(waitFor(wa, 5.0, showsWaterfall));
    libraries().uiDescriptor->cleanup(uiA);
    libraries().uiDescriptor->cleanup(uiB);
    EXPECT_EQ(a.mismatches() + b.mismatches(), 0u);
    XSync(display_, False);
    EXPECT_EQ(gForeignErrors.load(), 0);
}

// A host that destroys the parent (and with it the UI's windows) before it
// closes the UI: the render thread ends by itself, the close is safe, and
// the UI's X errors stay on its own connections.
TEST_F(UiHost, ParentDestroyedBeforeTheUiCloses) {
    Playing playing;
    ASSERT_NE(playing.handle(), nullptr);
    const Window w = parent(0);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = openUi(w, playing.handle(), &widget);
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(waitFor(w, 10.0, showsWaterfall));
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(
        libraries().uiDescriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->idle(ui), 0);
    XDestroyWindow(display_, w);
    parents_.clear();
    XSync(display_, False);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = idle->idle(ui) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << "the UI did not notice that its window went";
    libraries().uiDescriptor->cleanup(ui);
    // The instance's graph is free for the next UI.
    const Window again = parent(0);
    LV2UI_Widget widget2 = nullptr;
    LV2UI_Handle ui2 = openUi(again, playing.handle(), &widget2);
    ASSERT_NE(ui2, nullptr);
    EXPECT_TRUE(waitFor(again, 10.0, showsWaterfall));
    libraries().uiDescriptor->cleanup(ui2);
    XSync(display_, False);
    EXPECT_EQ(gForeignErrors.load(), 0);
    EXPECT_EQ(playing.mismatches(), 0u);
}

// The mouse as on the dialog: a drag with the left button turns the view,
// the wheel away from the user zooms in (the surface covers more of the
// window, its background less), towards the user out again.
TEST_F(UiHost, DragTurnsAndTheWheelZooms) {
    Playing playing;
    ASSERT_NE(playing.handle(), nullptr);
    const Window w = parent(0);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = openUi(w, playing.handle(), &widget);
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(waitFor(w, 10.0, showsWaterfall));
    // The GL window inside the widget receives the pointer.
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(display_, static_cast<Window>(reinterpret_cast<uintptr_t>(widget)), &root, &up,
                           &children, &n));
    ASSERT_EQ(n, 1u);
    const Window gl = children[0];
    XFree(children);
    auto send = [&](int type, unsigned button, int x, int y) {
        XEvent e{};
        e.type = type;
        if (type == MotionNotify) {
            e.xmotion.window = gl;
            e.xmotion.x = x;
            e.xmotion.y = y;
            e.xmotion.state = Button1Mask;
            XSendEvent(display_, gl, False, Button1MotionMask, &e);
        } else {
            e.xbutton.window = gl;
            e.xbutton.button = button;
            e.xbutton.x = x;
            e.xbutton.y = y;
            XSendEvent(display_, gl, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        }
        XFlush(display_);
    };
    // A quarter turn moves the outline, which a steady tone's frames keep
    // once its wall spans the history's five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    const std::vector<unsigned long> first = picture(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<unsigned long> still = picture(w);
    const int scrolled = differing(first, still);
    send(ButtonPress, Button1, 100, 150);
    for (int x = 110; x <= 200; x += 10) send(MotionNotify, 0, x, 150);
    send(ButtonRelease, Button1, 200, 150);
    int turned = 0;
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until && turned <= std::max(5 * scrolled, 2400)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        turned = differing(still, picture(w));
    }
    EXPECT_GT(turned, std::max(5 * scrolled, 2400))
        << "a drag did not turn the view: " << turned << " pixels changed, " << scrolled << " while it stood";

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Counts before = count(w);
    for (int i = 0; i < 5; ++i) {
        send(ButtonPress, Button4, 200, 150);
        send(ButtonRelease, Button4, 200, 150);
    }
    int zoomedIn = -1;
    EXPECT_TRUE(waitFor(w, 3.0, [&](const Counts& c) {
        zoomedIn = c.background;
        return c.background < before.background * 9 / 10;
    })) << "the wheel away from the user did not zoom in: background " << before.background << " -> " << zoomedIn;
    for (int i = 0; i < 10; ++i) {
        send(ButtonPress, Button5, 200, 150);
        send(ButtonRelease, Button5, 200, 150);
    }
    int zoomedOut = -1;
    EXPECT_TRUE(waitFor(w, 3.0, [&](const Counts& c) {
        zoomedOut = c.background;
        return c.background > before.background;
    })) << "the wheel towards the user did not zoom out: background " << before.background << " -> " << zoomedOut;
    libraries().uiDescriptor->cleanup(ui);
}

// A host that resizes its parent (a plug or a frame) resizes the graph
// with it: the parent's own black is covered again at every size, and the
// frame is drawn for the new size, the picture's middle where it was.
TEST_F(UiHost, FollowsItsParentsSize) {
    Playing playing;
    ASSERT_NE(playing.handle(), nullptr);
    const Window w = parent(0);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = openUi(w, playing.handle(), &widget);
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(waitFor(w, 10.0, showsWaterfall));
    // The parent's pixels at a size: how many are its own black, how many
    // of the right-most column are the graph's background, and where the
    // middle of what is drawn (neither) lies, as fractions of the size.
    struct Look {
        int black = -1, drawnRight = -1;
        double middleX = 0, middleY = 0;
    };
    auto look = [&](unsigned width, unsigned height) {
        Look l;
        XImage* image = XGetImage(display_, w, 0, 0, width, height, AllPlanes, ZPixmap);
        if (!image) return l;
        l.black = 0;
        l.drawnRight = 0;
        double sx = 0, sy = 0, n = 0;
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) & 0xffffff;
                if (p == 0) ++l.black;
                if (x == width - 1 && p == 0x0c0c0c) ++l.drawnRight;
                if (p != 0 && p != 0x0c0c0c) {
                    sx += x;
                    sy += y;
                    n += 1;
                }
            }
        }
        XDestroyImage(image);
        if (n > 0) {
            l.middleX = sx / n / width;
            l.middleY = sy / n / height;
        }
        return l;
    };
    // Once the tone's wall spans the history, the picture stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    const Look first = look(400, 300);
    ASSERT_EQ(first.black, 0);
    struct Case {
        unsigned width, height;
    };
    for (const Case size : {Case{640, 420}, Case{300, 200}, Case{520, 380}}) {
        XResizeWindow(display_, w, size.width, size.height);
        XSync(display_, False);
        Look now;
        auto followed = [&] {
            return now.black == 0 && now.drawnRight > static_cast<int>(size.height) / 2 &&
                   std::fabs(now.middleX - first.middleX) < 0.08 && std::fabs(now.middleY - first.middleY) < 0.08;
        };
        const auto until = Clock::now() + std::chrono::seconds(5);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = look(size.width, size.height);
        } while (Clock::now() < until && !followed());
        EXPECT_TRUE(followed()) << "at " << size.width << "x" << size.height << ": " << now.black
                                << " pixels of the parent's black, " << now.drawnRight
                                << " of the right edge drawn, the middle at (" << now.middleX << ", " << now.middleY
                                << "), was (" << first.middleX << ", " << first.middleY << ")";
    }
    libraries().uiDescriptor->cleanup(ui);
}

// Without instance-access the window says what the host must give and
// draws nothing else; a parent that is no window gives no UI.
TEST_F(UiHost, WithoutTheInstanceTheWindowSaysWhatItNeeds) {
    const Window w = parent(0);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = openUi(w, nullptr, &widget);
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(widget, nullptr);
    // Black with white text: no graph background, no colour map.
    EXPECT_TRUE(waitFor(w, 5.0, [](const Counts& c) { return c.white > 100 && c.background == 0 && c.mapped == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Counts later = count(w);
    EXPECT_EQ(later.background, 0);
    EXPECT_EQ(later.mapped, 0);
    libraries().uiDescriptor->cleanup(ui);

    LV2UI_Widget none = nullptr;
    EXPECT_EQ(openUi(static_cast<Window>(0x7ffffff0), nullptr, &none), nullptr);
    XSync(display_, False);
    EXPECT_EQ(gForeignErrors.load(), 0);
}

}  // namespace
