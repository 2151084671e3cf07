#include "platform/Module.h"

#include <atomic>

namespace tamrisk {

namespace {
// Written by the entry point, read by construction and the render thread.
std::atomic<void*> gModule{nullptr};
}  // namespace

void* moduleInstance() { return gModule.load(std::memory_order_acquire); }
void setModuleInstance(void* instance) { gModule.store(instance, std::memory_order_release); }

}  // namespace tamrisk
