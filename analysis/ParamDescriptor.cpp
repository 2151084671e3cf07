#include "analysis/ParamDescriptor.h"

#include <cstdio>
#include <cstring>

#include "analysis/ParamTable.h"

namespace tamrisk {

namespace {

void copyText(char* field, const char* text) { std::strcpy(field, text); }

// The value descriptor a parameter's record points to, by its control.
const void* valueDescriptorFor(const RegistrationRecords& r, const ParamInfo& p) {
    switch (p.controlKind) {
        case kControlNumeric: return &r.range;  // shared by "Z Min" and "Z Max"
        case kControlSwitch: return &r.onOff;
        case kControlList: return &r.list;
        default: return nullptr;
    }
}

void describe(ParamDescriptor& d, const char* name, int32_t kind, int32_t valueSize,
              int32_t index, const void* values) {
    std::memset(&d, 0, sizeof d);
    copyText(d.name, name);
    d.enabled = 1;
    d.controlKind = kind;
    d.valueSize = valueSize;
    d.index = index;
    d.valueDescriptor = hostAddress(values);
}

}  // namespace

void buildRegistrationRecords(RegistrationRecords& r, const int32_t choiceCells[4]) {
    std::memset(&r, 0, sizeof r);

    r.range.kind = 1;
    r.range.size = sizeof r.range;
    r.range.flag = 1;
    r.range.upper = kLevelTop;
    r.range.lower = kLevelBottom;

    r.onOff.kind = 4;
    r.onOff.size = sizeof r.onOff;
    copyText(r.onOff.onText, kSwitchOnText);
    copyText(r.onOff.offText, kSwitchOffText);

    // Longest first; each entry points at the cell holding its own value.
    static_assert(kFftLengthChoiceCount == 4, "the list holds four entries");
    for (int32_t i = 0; i < kFftLengthChoiceCount; ++i) {
        const int32_t choice = kFftLengthChoiceCount - 1 - i;
        std::snprintf(r.entries[i].text, sizeof r.entries[i].text, "%d", kFftLengthChoices[choice]);
        r.entries[i].valueCell = hostAddress(&choiceCells[choice]);
    }
    r.list.kind = 2;
    r.list.size = sizeof r.list;
    r.list.count = kFftLengthChoiceCount;
    r.list.entries = hostAddress(r.entries);

    static_assert(kParamTableSize == 4, "one record per described parameter");
    for (int32_t i = 0; i < kParamTableSize; ++i) {
        const ParamInfo& p = kParamTable[i];
        describe(r.params[i], p.name, p.controlKind, p.valueSize, p.index, valueDescriptorFor(r, p));
    }
}

}  // namespace tamrisk
