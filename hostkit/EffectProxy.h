// The host's view of an effect: a pointer to an object whose first word
// points at a table of 26 operations, called by position with 32-bit
// Windows member calls (object in ECX, callee pops its arguments). This
// header knows nothing of the plug-in's own class declarations.
#pragma once

#include <cstdint>

#define HOST_MEMBERCALL __attribute__((thiscall))

namespace host {

// The records the host exchanges, by their byte layouts.
struct PinBuffer {
    double* samples;    // bytes 0-3
    uint8_t other[8];   // bytes 4-11
    int32_t count;      // bytes 12-15
};
static_assert(sizeof(PinBuffer) == 16, "PinBuffer is 16 bytes on the 32-bit target");

class EffectProxy {
public:
    explicit EffectProxy(void* effect) : effect_(effect) {}
    void* object() const { return effect_; }

    void* destroy(uint32_t flags) { return call<0, void*>(flags); }
    void getName(char* buffer) { call<1, void>(buffer); }
    void start() { call<2, void>(); }
    int32_t processBlock(PinBuffer** inputs, PinBuffer** outputs) {
        return call<3, int32_t>(inputs, outputs, int32_t{0});
    }
    void stop() { call<4, void>(); }
    bool getPinName(int32_t pin, char* buffer) { return call<5, bool>(int32_t{0}, pin, buffer); }
    int32_t requestHost129() { return call<6, int32_t>(); }
    int32_t requestHost130() { return call<7, int32_t>(); }
    int32_t forwardHost2(int32_t a, int32_t b) { return call<8, int32_t>(a, b); }
    int32_t forwardHost3(int32_t a, int32_t b) { return call<9, int32_t>(a, b); }
    void setParameter(int32_t index, const void* value) {
        call<10, void>(index, const_cast<void*>(value), int32_t{0});
    }
    int32_t getParameter(int32_t index, void* out) { return call<11, int32_t>(index, out); }
    int32_t getPinInfo(int32_t pin, void* record) {
        return call<12, int32_t>(int32_t{0}, pin, record);
    }
    void* getWindow() { return call<13, void*>(); }
    int32_t slot14(int32_t a) { return call<14, int32_t>(a); }
    int32_t slot15() { return call<15, int32_t>(1, 2, 3, 4, 5, 6, 7); }
    int32_t slot16(int32_t a, int32_t b) { return call<16, int32_t>(a, b); }
    void slot17() { call<17, void>(); }
    void slot18() { call<18, void>(); }
    void setSampleRate(int32_t rate, int32_t selector) { call<19, void>(rate, selector); }
    void setBlockSize(int32_t size, int32_t selector) { call<20, void>(size, selector); }
    void slot21() { call<21, void>(1, 2, 3); }
    int32_t slot22() { return call<22, int32_t>(1, 2, 3); }
    int32_t slot23() { return call<23, int32_t>(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }
    int32_t stepParameter(int32_t a, int32_t b, int32_t index, double* value) {
        return call<24, int32_t>(a, b, index, value);
    }
    void registerParameters() { call<25, void>(); }

private:
    template <int Slot, typename R, typename... Args>
    R call(Args... args) {
        using Fn = R(HOST_MEMBERCALL*)(void*, Args...);
        void** table = *static_cast<void***>(effect_);
        return reinterpret_cast<Fn>(table[Slot])(effect_, args...);
    }

    void* effect_;
};

}  // namespace host
