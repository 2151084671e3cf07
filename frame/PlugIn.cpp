// The plug-in object: construction in the host's order, the lifecycle
// slots, and the slot bodies that belong to the frame. Analysis and
// parameter slots forward to the Analyzer.
//
// No exception may leave a slot: every override that can reach an
// allocation or the host catches and falls back to the safe result.
#include "frame/PlugIn.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "protocol/HostProtocol.h"
#include "analysis/ParamDescriptor.h"
#include "frame/DisplayDialog.h"
#include "frame/LibraryHold.h"
#include "frame/resource.h"
#include "graph3d/Graph3D.h"
#include "platform/BlockFloatingPoint.h"
#include "platform/Module.h"

namespace tamrisk {

namespace {

constexpr char kDisplayName[] = "Tamrisk 3D";
constexpr int32_t kOutputPin = 1;
// How long construction waits for the render thread to make the graph's
// window and context (a few milliseconds normally; a loaded machine under
// Wine takes longer).
constexpr uint32_t kGraphReadyMs = 10000;

// Runs body; on any exception returns fallback instead of letting it reach
// the host. The body computes with the host's floating-point exceptions
// masked (a host may unmask them for its own threads) and gives the host
// its control words back as they were.
template <typename T, typename Body>
T guarded(T fallback, Body&& body) noexcept {
    SlotFloatingPoint floatingPoint;
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <typename Body>
void guarded(Body&& body) noexcept {
    SlotFloatingPoint floatingPoint;
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

PlugIn* PlugIn::create(HostCallback callback, int32_t hostContext, void* hostWindow) {
    SlotFloatingPoint floatingPoint;
    PlugIn* plugIn = nullptr;
    try {
        plugIn = new PlugIn(callback, hostContext, hostWindow);
    } catch (...) {
        return nullptr;
    }
    bool complete = false;
    try {
        complete = plugIn->construct();
    } catch (...) {
        complete = false;
    }
    if (!complete) {
        // Destruction skips whatever construction did not make.
        delete plugIn;
        return nullptr;
    }
    return plugIn;
}

PlugIn::PlugIn(HostCallback callback, int32_t hostContext, void* hostWindow)
    : KVEffect(callback, hostContext, hostWindow),
      destruction_(this, &PlugIn::destroyNow),
      answers_(askHost()),
      analyzer_(*this, answers_.blockSize, answers_.sampleRate, answers_.sampleFormat) {}

PlugIn::HostAnswers PlugIn::askHost() {
    // The order of the three requests is the host's expectation.
    HostAnswers a{};
    a.blockSize = requestHost(kRequestStreamQuery, kStreamBlockSize, 1);
    a.sampleRate = requestHost(kRequestStreamQuery, kStreamSampleRate, 1);
    a.sampleFormat = requestHost(kRequestSampleFormat, 1, 0);
    return a;
}

bool PlugIn::construct() {
    // The hidden dialog; WM_INITDIALOG binds it to this object before
    // CreateDialogParamA returns.
    dialog_ = CreateDialogParamA(static_cast<HINSTANCE>(moduleInstance()),
                                 MAKEINTRESOURCEA(IDD_DISPLAY),
                                 static_cast<HWND>(base.hostWindow), displayDialogProc,
                                 reinterpret_cast<LPARAM>(this));
    RECT client{};
    if (dialog_) GetClientRect(static_cast<HWND>(dialog_), &client);
    const int32_t w = client.right - client.left;
    const int32_t h = client.bottom - client.top;

    char className[255];
    std::snprintf(className, sizeof className, "GRAPH%d", 0);
    graph_ = new Graph3D(dialog_, 2, 2, w - 4, h - 4, className);
    // A plug-in whose graph can never show anything is not handed out:
    // without a dialog, a window or a GL context, construction fails.
    if (!dialog_ || !graph_->waitForWindow(kGraphReadyMs)) return false;

    return analyzer_.attachGraph(graph_) && analyzer_.setupFft();
}

// The dialog as this object made it: not destroyed by the host meanwhile
// (with its owner, say) and not a new window that was given its handle.
static HWND ownDialog(void* dialog, const PlugIn* plugIn) {
    HWND d = static_cast<HWND>(dialog);
    if (!d || !IsWindow(d)) return nullptr;
    return reinterpret_cast<const PlugIn*>(GetWindowLongA(d, GWL_USERDATA)) == plugIn ? d : nullptr;
}

PlugIn::~PlugIn() {
    // From here on the dialog no longer reaches this object; what it is sent
    // while the render thread stops is left to the platform.
    HWND dialog = ownDialog(dialog_, this);
    if (dialog) SetWindowLongA(dialog, GWL_USERDATA, 0);
    analyzer_.releaseFft();
    bool graphStopped = true;
    if (graph_) {
        // The render thread stops here, before the history it draws goes.
        analyzer_.detachGraph();
        graphStopped = graph_->stopRenderThread();
        if (graphStopped) {
            delete graph_;
        } else {
            // It did not end within its 2000 ms (stuck in a driver or a modal
            // loop). It may still use the graph record, its lock, colour map
            // and context, and the window that is a child of the dialog, so
            // none of them is freed: the graph is left to the thread for the
            // life of the process. The history it showed was taken from it
            // under its lock above, so the history can go. The module stays
            // loaded, since the thread and the dialog still run its code.
            pinLibrary();
        }
        graph_ = nullptr;
    }
    analyzer_.releaseHistory();
    if (dialog) {
        // Destroying the dialog destroys its child, the graph window, which
        // waits for the render thread; with that thread stuck the dialog is
        // hidden and goes when the graph window has gone.
        if (graphStopped)
            DestroyWindow(dialog);
        else
            leaveDialogBehind(dialog);
    }
    dialog_ = nullptr;
}

// Here, or handed to the dialog's thread (frame/DeferredDestruction.h).
void* PlugIn::deletingDestructor(uint32_t flags) {
    if (!destruction_.handOff(ownDialog(dialog_, this), flags)) destroyNow(this, flags);
    return this;
}

void PlugIn::destroyNow(void* object, uint32_t flags) {
    auto* plugIn = static_cast<PlugIn*>(object);
    guarded([&] {
        if (flags & 1u) {
            delete plugIn;
        } else {
            plugIn->~PlugIn();
        }
    });
}

void PlugIn::getName(char* buffer) {
    if (!buffer) return;
    // Exactly 12 bytes: the name and zero bytes up to the field's end.
    char field[12] = {};
    std::memcpy(field, kDisplayName, sizeof kDisplayName - 1);
    std::memcpy(buffer, field, sizeof field);
}

void PlugIn::start() {
    if (going()) return;
    guarded([&] {
        if (dialog_) SetTimer(static_cast<HWND>(dialog_), kRedrawTimer, kRedrawPeriodMs, nullptr);
        analyzer_.start();
    });
}

void PlugIn::stop() {
    if (dialog_) KillTimer(static_cast<HWND>(dialog_), kRedrawTimer);
}

int32_t PlugIn::processBlock(PinBuffer** inputs, PinBuffer** outputs, int32_t) {
    const PinBuffer* in = inputs ? inputs[0] : nullptr;
    PinBuffer* out = outputs ? outputs[0] : nullptr;
    const double* inSamples = in ? in->samples : nullptr;
    const int32_t inCount = in && in->samples ? in->count : 0;
    double* outSamples = out ? out->samples : nullptr;
    const int32_t outCount = out && out->samples ? out->count : 0;
    analyzer_.processBlock(inSamples, inCount, outSamples, outCount);
    return 1;
}

bool PlugIn::getPinName(int32_t, int32_t pin, char* buffer) {
    if (!buffer) return true;
    if (pin == 0) std::memcpy(buffer, "Input", sizeof "Input");
    if (pin == 1) std::memcpy(buffer, "Output", sizeof "Output");
    return true;
}

int32_t PlugIn::forwardHost2(int32_t, int32_t) {
    if (going()) return 0;
    SlotCall inside(destruction_);
    return requestHost129();
}

int32_t PlugIn::forwardHost3(int32_t, int32_t) {
    if (going()) return 0;
    SlotCall inside(destruction_);
    return requestHost130();
}

void PlugIn::setParameter(int32_t index, void* value, int32_t) {
    if (!value) return;
    SlotCall inside(destruction_);
    guarded([&] { analyzer_.setParameter(index, value); });
}

int32_t PlugIn::getParameter(int32_t index, void* out) {
    if (!out) return 0;
    return guarded<int32_t>(0, [&] { return analyzer_.getParameter(index, out); });
}

int32_t PlugIn::getPinInfo(int32_t, int32_t pin, PinDescriptor* record) {
    if (pin != 0 && pin != 1) return -1;
    if (record) {
        // Only these four fields are ours; the rest stays as the host left it.
        record->kind = 2;
        record->inputFlag = pin == 0 ? 1 : 0;
        record->size = analyzer_.blockSize();
        record->secondSize = analyzer_.blockSize();
    }
    return pin;
}

void* PlugIn::getWindow() { return dialog_; }

void PlugIn::setSampleRate(int32_t rate, int32_t selector) {
    SlotCall inside(destruction_);
    guarded([&] { analyzer_.setSampleRate(rate, selector); });
}

void PlugIn::setBlockSize(int32_t size, int32_t selector) {
    guarded([&] { analyzer_.setBlockSize(size, selector); });
}

int32_t PlugIn::stepParameter(int32_t a, int32_t b, int32_t index, double* value) {
    if (!value) return 0;
    SlotCall inside(destruction_);
    return guarded<int32_t>(0, [&] { return analyzer_.stepParameter(a, b, index, value); });
}

void PlugIn::registerParameters() {
    SlotCall inside(destruction_);
    guarded([&] { analyzer_.registerParameters(); });
}

// --- what the analysis tells the host ---

int32_t PlugIn::requestUnlessGoing(int32_t code, int32_t a, intptr_t b) {
    return going() ? 0 : requestHost(code, a, b);
}

void PlugIn::parameterChanged(int32_t index) { requestUnlessGoing(kRequestParameterChanged, index, 0); }

void PlugIn::setParameterEnabled(int32_t index, bool enabled) {
    // An update: zero-filled but for the enabled flag and the index.
    ParamDescriptor record;
    std::memset(&record, 0, sizeof record);
    record.enabled = enabled ? 1 : 0;
    record.index = index;
    requestUnlessGoing(kRequestParameterUpdate, 2, reinterpret_cast<intptr_t>(&record));
}

void PlugIn::setOutputPinSize(int32_t size) {
    PinDescriptor record;
    std::memset(&record, 0, sizeof record);
    requestUnlessGoing(kRequestPinDescriptionQuery, kOutputPin, reinterpret_cast<intptr_t>(&record));
    record.size = size;
    record.secondSize = size;
    requestUnlessGoing(kRequestPinDescriptionUpdate, kOutputPin, reinterpret_cast<intptr_t>(&record));
}

void PlugIn::registerParameter(void* descriptor) {
    requestUnlessGoing(kRequestParameterRegistration, 1, reinterpret_cast<intptr_t>(descriptor));
}

}  // namespace tamrisk
