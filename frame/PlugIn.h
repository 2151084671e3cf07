// PlugIn: the one effect of the library. The host gets one instance per
// use from LoadEffect and calls it through the KVEffect table.
//
// Threads: construction, start, stop, slot 0 and the dialog run on the
// thread that called LoadEffect (it owns the dialog and its timer);
// processBlock on the host's processing thread; the parameter, pin and
// rate/size slots on any host thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "frame/DeferredDestruction.h"
#include "frame/KVEffect.h"

namespace tamrisk {

struct Graph3D;

class PlugIn final : public KVEffect, private HostLink {
public:
    // Null when construction cannot complete; nothing is left behind then.
    static PlugIn* create(HostCallback callback, int32_t hostContext, void* hostWindow);

    void* KV_MEMBERCALL deletingDestructor(uint32_t flags) override;
    void KV_MEMBERCALL getName(char* buffer) override;
    void KV_MEMBERCALL start() override;
    int32_t KV_MEMBERCALL processBlock(PinBuffer** inputs, PinBuffer** outputs,
                                       int32_t ignored) override;
    void KV_MEMBERCALL stop() override;
    bool KV_MEMBERCALL getPinName(int32_t ignored, int32_t pin, char* buffer) override;
    int32_t KV_MEMBERCALL forwardHost2(int32_t a, int32_t b) override;
    int32_t KV_MEMBERCALL forwardHost3(int32_t a, int32_t b) override;
    void KV_MEMBERCALL setParameter(int32_t index, void* value, int32_t ignored) override;
    int32_t KV_MEMBERCALL getParameter(int32_t index, void* out) override;
    int32_t KV_MEMBERCALL getPinInfo(int32_t ignored, int32_t pin,
                                     PinDescriptor* record) override;
    void* KV_MEMBERCALL getWindow() override;
    void KV_MEMBERCALL setSampleRate(int32_t rate, int32_t selector) override;
    void KV_MEMBERCALL setBlockSize(int32_t size, int32_t selector) override;
    int32_t KV_MEMBERCALL stepParameter(int32_t a, int32_t b, int32_t index,
                                        double* value) override;
    void KV_MEMBERCALL registerParameters() override;

    // For the dialog procedure (dialog thread).
    void* dialog() const { return dialog_; }
    Graph3D* graph() const { return graph_; }
    Analyzer& analyzer() { return analyzer_; }

    // A call of the object that may reach the host (a slot, the dialog's
    // timer tick) is under way for the scope's life; a destruction the host
    // asks for meanwhile waits until none is.
    using SlotCall = DeferredDestruction::Call;
    DeferredDestruction& destruction() { return destruction_; }
    // The host has asked for the destruction: nothing calls it any more.
    bool going() const { return destruction_.going(); }

private:
    struct HostAnswers {
        int32_t blockSize;
        int32_t sampleRate;
        int32_t sampleFormat;
    };

    PlugIn(HostCallback callback, int32_t hostContext, void* hostWindow);
    ~PlugIn();
    bool construct();
    HostAnswers askHost();

    // HostLink
    void parameterChanged(int32_t index) override;
    void setParameterEnabled(int32_t index, bool enabled) override;
    void setOutputPinSize(int32_t size) override;
    void registerParameter(void* descriptor) override;

    // A request to the host, unless the host has asked for the destruction.
    int32_t requestUnlessGoing(int32_t code, int32_t a, intptr_t b);

    // The destruction itself, on the thread it is carried out on.
    static void destroyNow(void* plugIn, uint32_t flags);

    DeferredDestruction destruction_;
    HostAnswers answers_;
    Analyzer analyzer_;
    void* dialog_ = nullptr;   // HWND
    Graph3D* graph_ = nullptr;  // owned
};

}  // namespace tamrisk
