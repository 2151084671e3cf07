// The base bodies of the slot table. Effects inherit them for every slot
// they do not override.
#include "frame/KVEffect.h"

#include <new>

#include "protocol/HostProtocol.h"

namespace tamrisk {

KVEffect::KVEffect(HostCallback callback, int32_t hostContext, void* hostWindow) : base{} {
    base.callback = callback;
    base.flag = false;
    base.hostContext = hostContext;
    base.zero[0] = 0;
    base.zero[1] = 0;
    base.hostWindow = hostWindow;
    base.last = 2;
}

int32_t KVEffect::requestHost(int32_t code, int32_t a, intptr_t b) {
    return base.callback ? base.callback(this, code, a, b) : 0;
}

void* KVEffect::deletingDestructor(uint32_t flags) {
    this->~KVEffect();
    if (flags & 1u) ::operator delete(this);
    return this;
}

void KVEffect::getName(char*) {}
void KVEffect::start() {}
int32_t KVEffect::processBlock(PinBuffer**, PinBuffer**, int32_t) { return 1; }
void KVEffect::stop() {}
bool KVEffect::getPinName(int32_t, int32_t, char*) { return false; }
int32_t KVEffect::requestHost129() { return requestHost(kRequestHost129, 0, 0); }
int32_t KVEffect::requestHost130() { return requestHost(kRequestHost130, 0, 0); }
int32_t KVEffect::forwardHost2(int32_t a, int32_t b) {
    return requestHost(kRequestForwardHost2, a, b);
}
int32_t KVEffect::forwardHost3(int32_t a, int32_t b) {
    return requestHost(kRequestForwardHost3, a, b);
}
void KVEffect::setParameter(int32_t, void*, int32_t) {}
int32_t KVEffect::getParameter(int32_t, void*) { return 0; }
int32_t KVEffect::getPinInfo(int32_t, int32_t, PinDescriptor*) { return 0; }
void* KVEffect::getWindow() { return nullptr; }
int32_t KVEffect::defaultOp14(int32_t) { return 0; }
int32_t KVEffect::defaultOp15(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 1;
}
int32_t KVEffect::defaultOp16(int32_t, int32_t) { return 1; }
void KVEffect::defaultOp17() {}
void KVEffect::defaultOp18() {}
void KVEffect::setSampleRate(int32_t, int32_t) {}
void KVEffect::setBlockSize(int32_t, int32_t) {}
void KVEffect::defaultOp21(int32_t, int32_t, int32_t) {}
int32_t KVEffect::defaultOp22(int32_t, int32_t, int32_t) { return 0; }
int32_t KVEffect::defaultOp23(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
int32_t KVEffect::stepParameter(int32_t, int32_t, int32_t, double*) { return 0; }
void KVEffect::registerParameters() {}

}  // namespace tamrisk
