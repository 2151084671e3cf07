// KVEffect: the base of every effect, as the host sees it. The host calls
// the 26 virtual operations by their position in the table, with 32-bit
// Windows member calls (object in ECX, the callee pops its arguments), so
// the declaration order below is the interface and must never change.
//
// There is deliberately no C++ virtual destructor: GCC gives one two table
// entries, which would shift every later slot. Slot 0 is a single entry
// laid out as the host's compiler lays out a deleting destructor: it takes
// a flags word (bit 0: free the memory) and returns the object's address.
#pragma once

#include <cstdint>

#include "protocol/EffectLayout.h"
#include "protocol/HostRecords.h"

namespace tamrisk {

class KVEffect {
public:
    KVEffect(HostCallback callback, int32_t hostContext, void* hostWindow);

    // Slot order: 0 ... 25.
    virtual void* KV_MEMBERCALL deletingDestructor(uint32_t flags);
    virtual void KV_MEMBERCALL getName(char* buffer);
    virtual void KV_MEMBERCALL start();
    virtual int32_t KV_MEMBERCALL processBlock(PinBuffer** inputs, PinBuffer** outputs,
                                               int32_t ignored);
    virtual void KV_MEMBERCALL stop();
    virtual bool KV_MEMBERCALL getPinName(int32_t ignored, int32_t pin, char* buffer);
    virtual int32_t KV_MEMBERCALL requestHost129();
    virtual int32_t KV_MEMBERCALL requestHost130();
    virtual int32_t KV_MEMBERCALL forwardHost2(int32_t a, int32_t b);
    virtual int32_t KV_MEMBERCALL forwardHost3(int32_t a, int32_t b);
    virtual void KV_MEMBERCALL setParameter(int32_t index, void* value, int32_t ignored);
    virtual int32_t KV_MEMBERCALL getParameter(int32_t index, void* out);
    virtual int32_t KV_MEMBERCALL getPinInfo(int32_t ignored, int32_t pin, PinDescriptor* record);
    virtual void* KV_MEMBERCALL getWindow();
    virtual int32_t KV_MEMBERCALL defaultOp14(int32_t a);
    virtual int32_t KV_MEMBERCALL defaultOp15(int32_t a, int32_t b, int32_t c, int32_t d,
                                              int32_t e, int32_t f, int32_t g);
    virtual int32_t KV_MEMBERCALL defaultOp16(int32_t a, int32_t b);
    virtual void KV_MEMBERCALL defaultOp17();
    virtual void KV_MEMBERCALL defaultOp18();
    virtual void KV_MEMBERCALL setSampleRate(int32_t rate, int32_t selector);
    virtual void KV_MEMBERCALL setBlockSize(int32_t size, int32_t selector);
    virtual void KV_MEMBERCALL defaultOp21(int32_t a, int32_t b, int32_t c);
    virtual int32_t KV_MEMBERCALL defaultOp22(int32_t a, int32_t b, int32_t c);
    virtual int32_t KV_MEMBERCALL defaultOp23(int32_t a, int32_t b, int32_t c, int32_t d,
                                              int32_t e, int32_t f, int32_t g, int32_t h,
                                              int32_t i, int32_t j, int32_t k);
    virtual int32_t KV_MEMBERCALL stepParameter(int32_t a, int32_t b, int32_t index,
                                                double* value);
    virtual void KV_MEMBERCALL registerParameters();

    // Sends one request to the host; 0 when the host gave no callback.
    int32_t requestHost(int32_t code, int32_t a, intptr_t b);

    KVEffectFields base;

protected:
    // Only slot 0 ends an effect's life.
    ~KVEffect() = default;
};

}  // namespace tamrisk
