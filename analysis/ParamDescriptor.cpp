#include "analysis/ParamDescriptor.h"

#include <cstring>

#include "analysis/HostProtocol.h"

namespace tamrisk {

namespace {

void copyText(char* field, const char* text) { std::strcpy(field, text); }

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
    r.range.upper = 10.0;
    r.range.lower = -200.0;

    r.onOff.kind = 4;
    r.onOff.size = sizeof r.onOff;
    copyText(r.onOff.onText, "ON");
    copyText(r.onOff.offText, "OFF");

    // Longest first; each entry points at the cell holding its own value.
    const char* texts[4] = {"8192", "4096", "2048", "1024"};
    for (int32_t i = 0; i < 4; ++i) {
        copyText(r.entries[i].text, texts[i]);
        r.entries[i].valueCell = hostAddress(&choiceCells[3 - i]);
    }
    r.list.kind = 2;
    r.list.size = sizeof r.list;
    r.list.count = 4;
    r.list.entries = hostAddress(r.entries);

    describe(r.params[0], "Z Min", 7, 8, kParamZMin, &r.range);
    describe(r.params[1], "Z Max", 7, 8, kParamZMax, &r.range);
    describe(r.params[2], "Autoscale", 9, 4, kParamAutoscale, &r.onOff);
    describe(r.params[3], "FFT len ", 4, 4, kParamFftLength, &r.list);
}

}  // namespace tamrisk
