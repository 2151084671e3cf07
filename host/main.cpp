// tamrisk-host: loads an effect DLL as the Havrix host does and reports
// what it learned. Exits non-zero on any failure.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/Host.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: tamrisk-host [--plugin PATH] [--block N] [--rate HZ] [--format 16|32]\n");
}

bool parseInt(const char* text, int32_t& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

std::string textOf(const std::vector<uint8_t>& record, size_t offset, size_t capacity) {
    std::string s;
    for (size_t i = offset; i < offset + capacity && i < record.size() && record[i]; ++i)
        s += static_cast<char>(record[i]);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pluginPath = host::programDirectory() + "Tamrisk3D.dll";
    host::HostAnswers answers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--plugin" && hasValue) {
            pluginPath = argv[++i];
        } else if (arg == "--block" && hasValue) {
            if (!parseInt(argv[++i], answers.blockSize) || answers.blockSize < 1) {
                std::fprintf(stderr, "tamrisk-host: --block needs a positive whole number\n");
                return 2;
            }
        } else if (arg == "--rate" && hasValue) {
            if (!parseInt(argv[++i], answers.sampleRate) || answers.sampleRate < 1) {
                std::fprintf(stderr, "tamrisk-host: --rate needs a positive whole number\n");
                return 2;
            }
        } else if (arg == "--format" && hasValue) {
            const std::string f = argv[++i];
            if (f != "16" && f != "32") {
                std::fprintf(stderr, "tamrisk-host: --format is 16 or 32\n");
                return 2;
            }
            answers.sampleFormat = f == "32" ? 2 : 1;
        } else {
            usage();
            return 2;
        }
    }

    host::PluginLibrary library;
    if (!library.load(pluginPath)) {
        std::fprintf(stderr, "tamrisk-host: %s\n", library.error().c_str());
        return 1;
    }
    host::HostSubstitute hostSide;
    hostSide.setAnswers(answers);

    char name[13] = {};
    int32_t value = 0;
    library.defProps(name, &value, nullptr);
    std::printf("display name: \"%s\"\nvalue: %d\n", name, value);

    void* effect = library.loadEffect(host::HostSubstitute::callback(), 0, nullptr);
    if (!effect) {
        std::fprintf(stderr, "tamrisk-host: LoadEffect returned no effect\n");
        return 1;
    }
    host::EffectProxy proxy(effect);
    for (int32_t pin = 0; pin < 2; ++pin) {
        char pinName[64] = {};
        proxy.getPinName(pin, pinName);
        uint8_t record[60] = {};
        const int32_t result = proxy.getPinInfo(pin, record);
        int32_t kind, size;
        std::memcpy(&kind, record + 4, 4);
        std::memcpy(&size, record + 12, 4);
        std::printf("pin %d: \"%s\" kind %d, %s, %d values per block (result %d)\n", pin,
                    pinName, kind, record[8] ? "input" : "output", size, result);
    }
    std::printf("window: %s\n", proxy.getWindow() ? "a dialog" : "none");

    proxy.registerParameters();
    for (const host::Request& r : hostSide.requestsWithCode(27)) {
        int32_t kind, index;
        std::memcpy(&kind, r.record.data() + 284, 4);
        std::memcpy(&index, r.record.data() + 292, 4);
        std::printf("parameter %d: \"%s\" control kind %d\n", index,
                    textOf(r.record, 0, 280).c_str(), kind);
    }
    host::pumpMessages(200);

    library.unloadEffect(effect);
    std::printf("unloaded cleanly\n");
    return 0;
}
