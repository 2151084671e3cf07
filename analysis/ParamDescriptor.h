// The records by which the plug-in describes its parameters to the host.
// Fixed little-endian layouts of the host's 32-bit interface: every pointer
// field is 32 bits wide and is kept here as the address in a uint32_t.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamrisk {

constexpr int32_t kParamNameSize = 280;

// Registration (kRequestParameterRegistration) or attribute update
// (kRequestParameterUpdate) of one parameter.
struct ParamDescriptor {
    char name[kParamNameSize];
    uint8_t enabled;
    uint8_t padding[3];
    int32_t controlKind;     // 7 numeric, 9 switch, 4 list; 0 in an update
    int32_t valueSize;       // 8 for doubles, 4 for int32; 0 in an update
    int32_t index;
    uint32_t valueDescriptor;  // address of one of the records below
};

// For "Z Min" and "Z Max".
struct NumericRangeDescriptor {
    int32_t kind;  // 1
    int32_t size;  // 32
    uint8_t flag;  // 1
    uint8_t padding[3];
    int32_t reserved;  // 0
    double upper;      // 10.0
    double lower;      // -200.0
};

// For "Autoscale".
struct SwitchDescriptor {
    int32_t kind;  // 4
    int32_t size;  // 572
    char onText[kParamNameSize];
    char offText[kParamNameSize];
    int32_t reserved;
};

// One choice of a list: its text and the address of its int32 value cell.
struct ListEntry {
    char text[kParamNameSize];
    uint32_t valueCell;
    uint32_t reserved;
};

// For "FFT len ".
struct ListDescriptor {
    int32_t kind;   // 2
    int32_t size;   // 16
    int32_t count;  // 4
    uint32_t entries;  // address of the first of `count` consecutive ListEntry
};

static_assert(sizeof(ParamDescriptor) == 300, "ParamDescriptor is 300 bytes");
static_assert(offsetof(ParamDescriptor, enabled) == 280, "");
static_assert(offsetof(ParamDescriptor, controlKind) == 284, "");
static_assert(offsetof(ParamDescriptor, valueSize) == 288, "");
static_assert(offsetof(ParamDescriptor, index) == 292, "");
static_assert(offsetof(ParamDescriptor, valueDescriptor) == 296, "");

static_assert(sizeof(NumericRangeDescriptor) == 32, "");
static_assert(offsetof(NumericRangeDescriptor, flag) == 8, "");
static_assert(offsetof(NumericRangeDescriptor, reserved) == 12, "");
static_assert(offsetof(NumericRangeDescriptor, upper) == 16, "");
static_assert(offsetof(NumericRangeDescriptor, lower) == 24, "");

static_assert(sizeof(SwitchDescriptor) == 572, "");
static_assert(offsetof(SwitchDescriptor, onText) == 8, "");
static_assert(offsetof(SwitchDescriptor, offText) == 288, "");
static_assert(offsetof(SwitchDescriptor, reserved) == 568, "");

static_assert(sizeof(ListEntry) == 288, "");
static_assert(offsetof(ListEntry, valueCell) == 280, "");
static_assert(offsetof(ListEntry, reserved) == 284, "");

static_assert(sizeof(ListDescriptor) == 16, "");
static_assert(offsetof(ListDescriptor, entries) == 12, "");

// The address of p as the host's 32-bit pointer field. Only a 32-bit
// process can hand the host a usable address; elsewhere (the native test
// build) the field is 0.
inline uint32_t hostAddress(const void* p) {
    if constexpr (sizeof(void*) == sizeof(uint32_t)) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    } else {
        (void)p;
        return 0;
    }
}

// Everything one registration round hands the host: the four parameter
// records in registration order ("Z Min", "Z Max", "Autoscale",
// "FFT len ") and the value descriptors they point to.
struct RegistrationRecords {
    NumericRangeDescriptor range;  // shared by "Z Min" and "Z Max"
    SwitchDescriptor onOff;
    ListEntry entries[4];
    ListDescriptor list;
    ParamDescriptor params[4];
};

// Fills records in place (their addresses go into the pointer fields, so
// they must not move before the host has seen them). choiceCells are the
// four int32 cells holding 1024, 2048, 4096, 8192.
void buildRegistrationRecords(RegistrationRecords& records, const int32_t choiceCells[4]);

}  // namespace tamrisk
