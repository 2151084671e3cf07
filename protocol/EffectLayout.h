// The effect object as the host lays it out: the calling convention of
// its table's operations and the base fields that follow the table
// pointer. The order of the 26 operations themselves is the declaration
// order of KVEffect (frame/KVEffect.h), which the host calls by position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/HostRecords.h"

#if defined(_WIN32) && defined(__i386__)
#define KV_MEMBERCALL __attribute__((thiscall))
#else
#define KV_MEMBERCALL
#endif

namespace tamrisk {

// The base fields that follow the table pointer, as the host lays them out.
struct KVEffectFields {
    HostCallback callback;
    int32_t unused[3];   // neither set nor read by the plug-in
    bool flag;           // false after construction
    int32_t hostContext;  // never read
    int32_t zero[2];     // 0 after construction
    void* hostWindow;
    int32_t last;        // 2 after construction
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(KVEffectFields, callback) == 0, "KVEffect layout");
static_assert(offsetof(KVEffectFields, flag) == 16, "KVEffect layout");
static_assert(offsetof(KVEffectFields, hostContext) == 20, "KVEffect layout");
static_assert(offsetof(KVEffectFields, hostWindow) == 32, "KVEffect layout");
static_assert(offsetof(KVEffectFields, last) == 36, "KVEffect layout");
static_assert(sizeof(KVEffectFields) == 40, "KVEffect layout");
#endif

}  // namespace tamrisk
