#include "hostkit/Host.h"

#include <atomic>
#include <cstring>

namespace host {

namespace {
std::atomic<HostSubstitute*> gHost{nullptr};

std::vector<uint8_t> copyBytes(const void* p, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(bytes, bytes + n);
}

int32_t readInt(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A registration's value descriptor starts with its kind and its own size;
// a list (kind 2) points on to its entries, and each entry to a value cell.
void captureRegistration(Request& r) {
    const auto* record = reinterpret_cast<const uint8_t*>(r.b);
    r.record = copyBytes(record, 300);
    const auto descriptor = reinterpret_cast<const uint8_t*>(
        static_cast<uintptr_t>(static_cast<uint32_t>(readInt(record + 296))));
    if (!descriptor) return;
    const int32_t kind = readInt(descriptor);
    const int32_t size = readInt(descriptor + 4);
    if (size < 8 || size > 4096) return;
    r.valueDescriptor = copyBytes(descriptor, static_cast<size_t>(size));
    if (kind != 2 || size < 16) return;
    const int32_t count = readInt(descriptor + 8);
    const auto* entries = reinterpret_cast<const uint8_t*>(
        static_cast<uintptr_t>(static_cast<uint32_t>(readInt(descriptor + 12))));
    for (int32_t i = 0; entries && i < count && i < 64; ++i) {
        const uint8_t* entry = entries + 288 * i;
        r.listEntries.push_back(copyBytes(entry, 288));
        const auto* cell = reinterpret_cast<const int32_t*>(
            static_cast<uintptr_t>(static_cast<uint32_t>(readInt(entry + 280))));
        r.listValues.push_back(cell ? *cell : 0);
    }
}
}  // namespace

PluginLibrary::~PluginLibrary() {
    if (module_) FreeLibrary(module_);
}

bool PluginLibrary::load(const std::string& path) {
    module_ = LoadLibraryA(path.c_str());
    if (!module_) {
        error_ = "cannot load the plug-in library '" + path + "' (error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    loadEffect = reinterpret_cast<LoadEffectFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "LoadEffect")));
    unloadEffect = reinterpret_cast<UnLoadEffectFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "UnLoadEffect")));
    defProps = reinterpret_cast<DefPropsFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "KVHVXSDefProps")));
    const char* missing = !loadEffect     ? "LoadEffect"
                          : !unloadEffect ? "UnLoadEffect"
                          : !defProps     ? "KVHVXSDefProps"
                                          : nullptr;
    if (missing) {
        error_ = "'" + path + "' is not an effect: it does not export " + missing;
        FreeLibrary(module_);
        module_ = nullptr;
        return false;
    }
    return true;
}

HostSubstitute::HostSubstitute() { gHost.store(this); }

HostSubstitute::~HostSubstitute() {
    HostSubstitute* self = this;
    gHost.compare_exchange_strong(self, nullptr);
}

HostCallback HostSubstitute::callback() { return &HostSubstitute::onRequest; }

void HostSubstitute::setAnswers(const HostAnswers& answers) {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_ = answers;
}

HostAnswers HostSubstitute::answers() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return answers_;
}

std::vector<Request> HostSubstitute::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
}

std::vector<Request> HostSubstitute::requestsWithCode(int32_t code) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Request> out;
    for (const Request& r : requests_)
        if (r.code == code) out.push_back(r);
    return out;
}

void HostSubstitute::clearRequests() {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.clear();
}

void HostSubstitute::setRecording(bool on) {
    std::lock_guard<std::mutex> hold(mutex_);
    recording_ = on;
}

int32_t __cdecl HostSubstitute::onRequest(void* effect, int32_t code, int32_t a, intptr_t b) {
    HostSubstitute* h = gHost.load();
    return h ? h->handle(effect, code, a, b) : 0;
}

int32_t HostSubstitute::handle(void* effect, int32_t code, int32_t a, intptr_t b) {
    Request r;
    r.effect = effect;
    r.code = code;
    r.a = a;
    r.b = b;
    r.threadId = GetCurrentThreadId();

    std::lock_guard<std::mutex> hold(mutex_);
    int32_t result = 0;
    switch (code) {
        case tamrisk::kRequestStreamQuery:
            result = a == tamrisk::kStreamBlockSize ? answers_.blockSize : answers_.sampleRate;
            break;
        case tamrisk::kRequestSampleFormat:
            result = answers_.sampleFormat;
            break;
        case tamrisk::kRequestParameterRegistration:
            if (b) captureRegistration(r);
            result = 1;
            break;
        case tamrisk::kRequestParameterUpdate:
            if (b) r.record = copyBytes(reinterpret_cast<const void*>(b), 300);
            result = 1;
            break;
        case tamrisk::kRequestPinDescriptionQuery:
            if (b) {
                // The host's own description of the output pin.
                auto* pin = reinterpret_cast<uint8_t*>(b);
                r.handedOver = copyBytes(pin, 60);
                const int32_t kind = 2;
                std::memcpy(pin + 4, &kind, 4);
                std::memcpy(pin + 12, &answers_.blockSize, 4);
                std::memcpy(pin + 16, &answers_.blockSize, 4);
                pin[40] = 0x5A;  // a byte of the host's that must come back unchanged
                r.record = copyBytes(pin, 60);
            }
            result = 1;
            break;
        case tamrisk::kRequestPinDescriptionUpdate:
            if (b) r.record = copyBytes(reinterpret_cast<const void*>(b), 60);
            result = 1;
            break;
        case tamrisk::kRequestHost129:
            result = answers_.answer129;
            break;
        case tamrisk::kRequestHost130:
            result = answers_.answer130;
            break;
        case tamrisk::kRequestForwardHost2:
            result = answers_.answer2;
            break;
        case tamrisk::kRequestForwardHost3:
            result = answers_.answer3;
            break;
        default:
            result = 0;
    }
    if (recording_) requests_.push_back(std::move(r));
    return result;
}

std::string programDirectory() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    const size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

void pumpMessages(DWORD milliseconds) {
    const DWORD startTick = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - startTick;
        if (elapsed >= milliseconds) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

DWORD resizeBy(HWND window, int dx, int dy) {
    RECT r{};
    GetWindowRect(window, &r);
    const DWORD start = GetTickCount();
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left + dx, r.bottom - r.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return GetTickCount() - start;
}

}  // namespace host
