// Records exchanged with the host. Fixed little-endian layouts of the
// host's 32-bit interface; checked byte by byte where pointers are 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamrisk {

class KVEffect;

// The host's callback: int32 (effect, code, a, b); b is an int32 or a
// pointer to a record.
using HostCallback = int32_t(__cdecl*)(KVEffect* effect, int32_t code, int32_t a, intptr_t b);

struct DefaultProps {
    int32_t field0;  // 1
    int32_t field1;  // 1
    int32_t field2;  // the host's own, left as passed
    int32_t field3;  // 7
    int32_t field4;  // 1
};

struct PinDescriptor {
    uint8_t reserved0[4];
    int32_t kind;        // 2 for both pins
    uint8_t inputFlag;   // 1 input, 0 output
    uint8_t reserved9[3];
    int32_t size;        // values per block
    int32_t secondSize;  // values per block
    uint8_t reserved20[40];
};

struct PinBuffer {
    double* samples;
    uint8_t reserved4[8];
    int32_t count;
};

static_assert(sizeof(DefaultProps) == 20, "DefaultProps layout");
static_assert(offsetof(DefaultProps, field2) == 8, "DefaultProps layout");
static_assert(offsetof(DefaultProps, field4) == 16, "DefaultProps layout");
static_assert(sizeof(PinDescriptor) == 60, "PinDescriptor layout");
static_assert(offsetof(PinDescriptor, kind) == 4, "PinDescriptor layout");
static_assert(offsetof(PinDescriptor, inputFlag) == 8, "PinDescriptor layout");
static_assert(offsetof(PinDescriptor, size) == 12, "PinDescriptor layout");
static_assert(offsetof(PinDescriptor, secondSize) == 16, "PinDescriptor layout");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PinBuffer) == 16, "PinBuffer layout");
static_assert(offsetof(PinBuffer, samples) == 0, "PinBuffer layout");
static_assert(offsetof(PinBuffer, count) == 12, "PinBuffer layout");
#endif

}  // namespace tamrisk
