// What a process keeps after crowds of instances, crowd after crowd: the
// real Tamrisk3D.dll loaded N times over, shown, played into, drawn for a
// few seconds and unloaded, repeated; and, to tell our part from the
// driver's, the same crowd with no plug-in at all: as many threads, each
// with a never-shown window, a context of the graph's pixel format and a
// framebuffer object, drawing a few frames and reading them back, then
// tearing all of it down (the driver's calls taken in turn, as the graphs
// take them under Wine).
//
// After the warm-up and after each crowd it prints: the pagefile usage
// (private bytes), the working set, the committed private and mapped
// address space (VirtualQuery), the heaps' committed and busy bytes
// (HeapWalk over every heap of the process), threads, windows, GDI and USER
// objects, and what lies outside the Windows side's view
// (hostkit/ProcessMemory.h). Figures, not a test: run it under Wine on a
// quiet machine.
//
//   bench_crowds.exe plugin|control [crowds 5] [instances 16] [rate 192000] [draw ms 4000]
//   plugin options after those: hidden (dialogs never shown), silent (nothing played)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <GL/gl.h>

#include "protocol/HostProtocol.h"
#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "hostkit/Stats.h"
#include "hostkit/TonePlayer.h"
#include "platform/Wgl_win32.h"
#include "hostkit/ProcessMemory.h"

namespace {

using Figures = itest::ProcessMemory;

void print(const char* label, const Figures& f, const Figures& base) {
    std::printf("%-8s pagefile %6.1f MB (%+6.1f)  working set %6.1f  Windows side %5.1f (%+5.1f): private %5.1f, "
                "mapped %4.1f, heaps %d committing %5.1f, busy %5.1f (%+5.1f)  outside it %6.1f (%+6.1f)  "
                "threads %d  windows %d  GDI %lu  USER %lu\n",
                label, f.pagefileMb, f.pagefileMb - base.pagefileMb, f.workingSetMb, f.windowsSideMb(),
                f.windowsSideMb() - base.windowsSideMb(), f.privateMb, f.mappedMb, f.heaps, f.heapCommittedMb,
                f.heapBusyMb, f.heapBusyMb - base.heapBusyMb, f.outsideMb(), f.outsideMb() - base.outsideMb(),
                f.counts.threads, f.counts.windows, static_cast<unsigned long>(f.counts.gdiObjects),
                static_cast<unsigned long>(f.counts.userObjects));
    std::fflush(stdout);
}

struct Options {
    int crowds = 5;
    int instances = 16;
    int32_t rate = 192000;
    DWORD drawMs = 4000;
    bool shown = true;
    bool playing = true;
};

// One crowd of the real plug-in: loaded, shown and played into, drawing
// for drawMs, then stopped and unloaded; the host's messages served
// throughout, as a host's UI thread does.
void pluginCrowd(host::PluginLibrary& library, host::HostSubstitute& hostSide, const Options& o) {
    host::HostAnswers answers;
    answers.sampleRate = o.rate;
    hostSide.setAnswers(answers);
    std::vector<void*> effects;
    std::vector<std::unique_ptr<host::TonePlayer>> playing;
    for (int i = 0; i < o.instances; ++i) {
        void* effect = library.loadEffect(host::HostSubstitute::callback(), 7, nullptr);
        if (!effect) {
            std::printf("instance %d was not made\n", i);
            continue;
        }
        effects.push_back(effect);
        host::EffectProxy fx(effect);
        int32_t n = 1024;
        fx.setParameter(tamrisk::kParamFftLength, &n);
        HWND dialog = static_cast<HWND>(fx.getWindow());
        SetWindowPos(dialog, nullptr, 16 * i, 12 * i, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (o.shown) ShowWindow(dialog, SW_SHOWNOACTIVATE);
        fx.start();
        if (o.playing) playing.push_back(std::make_unique<host::TonePlayer>(effect));
    }
    host::pumpMessages(o.drawMs);
    playing.clear();
    for (void* effect : effects) {
        host::EffectProxy(effect).stop();
        library.unloadEffect(effect);
    }
    host::pumpMessages(500);
}

// The driver's calls of the control's threads, one thread at a time.
std::mutex gDriverTurn;

using GenFn = void(WINAPI*)(int, unsigned*);
using DelFn = void(WINAPI*)(int, const unsigned*);
using BindFn = void(WINAPI*)(unsigned, unsigned);
using StorageFn = void(WINAPI*)(unsigned, unsigned, int, int);
using AttachFn = void(WINAPI*)(unsigned, unsigned, unsigned, unsigned);

template <typename Fn>
Fn entry(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(wglGetProcAddress(name)));
}

// One thread of the control crowd: what a graph's render thread makes and
// draws under Wine, without any of our code but the pixel format.
void controlThread(int index, DWORD drawMs, std::atomic<int>& frames) {
    HWND window = tamrisk::wgl::createHiddenWindow(GetModuleHandleA(nullptr), "TamriskControlCrowd", 1, 1);
    if (!window) return;
    HDC dc = GetDC(window);
    HGLRC context = nullptr;
    unsigned framebuffer = 0, buffers[2] = {0, 0};
    constexpr int w = 380, h = 300;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    DelFn deleteFramebuffers = nullptr, deleteRenderbuffers = nullptr;
    BindFn bindFramebuffer = nullptr;
    if (tamrisk::wgl::setGraphPixelFormat(dc) == tamrisk::wgl::FormatResult::Set) {
        std::lock_guard<std::mutex> turn(gDriverTurn);
        context = wglCreateContext(dc);
        if (context && wglMakeCurrent(dc, context)) {
            auto genFramebuffers = entry<GenFn>("glGenFramebuffersEXT");
            auto genRenderbuffers = entry<GenFn>("glGenRenderbuffersEXT");
            auto bindRenderbuffer = entry<BindFn>("glBindRenderbufferEXT");
            auto storage = entry<StorageFn>("glRenderbufferStorageEXT");
            auto attach = entry<AttachFn>("glFramebufferRenderbufferEXT");
            bindFramebuffer = entry<BindFn>("glBindFramebufferEXT");
            deleteFramebuffers = entry<DelFn>("glDeleteFramebuffersEXT");
            deleteRenderbuffers = entry<DelFn>("glDeleteRenderbuffersEXT");
            genFramebuffers(1, &framebuffer);
            genRenderbuffers(2, buffers);
            bindRenderbuffer(0x8D41, buffers[0]);
            storage(0x8D41, 0x8058, w, h);
            bindRenderbuffer(0x8D41, buffers[1]);
            storage(0x8D41, 0x81A6, w, h);
            bindFramebuffer(0x8D40, framebuffer);
            attach(0x8D40, 0x8CE0, 0x8D41, buffers[0]);
            attach(0x8D40, 0x8D00, 0x8D41, buffers[1]);
            wglMakeCurrent(nullptr, nullptr);
        }
    }
    const DWORD start = GetTickCount();
    for (int frame = 0; context && GetTickCount() - start < drawMs; ++frame) {
        {
            std::lock_guard<std::mutex> turn(gDriverTurn);
            wglMakeCurrent(dc, context);
            glViewport(0, 0, w, h);
            glClearColor(0.1f, 0.1f, 0.2f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_DEPTH_TEST);
            // A surface of a few hundred strips, as a graph's is.
            for (int row = 0; row < 200; ++row) {
                glBegin(GL_TRIANGLE_STRIP);
                for (int col = 0; col < 150; ++col) {
                    const float x = -1.0f + 2.0f * col / 149.0f;
                    const float y = -1.0f + 2.0f * row / 199.0f;
                    glColor3f(0.5f + 0.5f * x, 0.5f, 0.5f + 0.3f * y);
                    glVertex3f(x, y, 0.1f * ((col + row + frame + index) % 7));
                    glVertex3f(x, y + 0.01f, 0.1f * ((col + row + frame + 1) % 7));
                }
                glEnd();
            }
            glReadPixels(0, 0, w, h, 0x80E1, GL_UNSIGNED_BYTE, pixels.data());
            wglMakeCurrent(nullptr, nullptr);
        }
        frames.fetch_add(1);
        Sleep(20);
    }
    if (context) {
        std::lock_guard<std::mutex> turn(gDriverTurn);
        wglMakeCurrent(dc, context);
        bindFramebuffer(0x8D40, 0);
        deleteFramebuffers(1, &framebuffer);
        deleteRenderbuffers(2, buffers);
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
    }
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

void controlCrowd(const Options& o) {
    std::atomic<int> frames{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < o.instances; ++i) threads.emplace_back(controlThread, i, o.drawMs, std::ref(frames));
    for (auto& t : threads) t.join();
    std::printf("          (%d frames drawn)\n", frames.load());
    host::pumpMessages(500);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "plugin") != 0 && std::strcmp(argv[1], "control") != 0)) {
        std::fprintf(stderr, "usage: bench_crowds plugin|control [crowds] [instances] [rate] [draw ms] [hidden] [silent]\n");
        return 2;
    }
    const bool plugin = std::strcmp(argv[1], "plugin") == 0;
    Options o;
    if (argc > 2) o.crowds = std::atoi(argv[2]);
    if (argc > 3) o.instances = std::atoi(argv[3]);
    if (argc > 4) o.rate = std::atoi(argv[4]);
    if (argc > 5) o.drawMs = static_cast<DWORD>(std::atoi(argv[5]));
    for (int i = 6; i < argc; ++i) {
        if (std::strcmp(argv[i], "hidden") == 0) o.shown = false;
        if (std::strcmp(argv[i], "silent") == 0) o.playing = false;
    }
    std::printf("%s: %d crowds of %d at %ld Hz, %lu ms each%s%s\n", plugin ? "the plug-in" : "the control", o.crowds,
                o.instances, static_cast<long>(o.rate), static_cast<unsigned long>(o.drawMs),
                o.shown ? "" : ", hidden", o.playing ? "" : ", silent");

    host::PluginLibrary library;
    host::HostSubstitute hostSide;
    hostSide.setRecording(false);
    if (plugin && !library.load(host::programDirectory() + "Tamrisk3D.dll")) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    const Figures before = itest::measureProcessMemory();
    print("start", before, before);
    // A first crowd of one, so that what the first use of the driver keeps
    // for good is not counted as the crowds'.
    Options one = o;
    one.instances = 1;
    one.drawMs = 1000;
    if (plugin) pluginCrowd(library, hostSide, one);
    else controlCrowd(one);
    const Figures base = itest::measureProcessMemory();
    print("warm", base, base);
    for (int c = 1; c <= o.crowds; ++c) {
        if (plugin) pluginCrowd(library, hostSide, o);
        else controlCrowd(o);
        char label[16];
        std::snprintf(label, sizeof label, "crowd %d", c);
        print(label, itest::measureProcessMemory(), base);
    }
    return 0;
}
