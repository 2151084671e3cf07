// A host substitute that loads an effect DLL and drives it the way the
// Havrix host does: exports by name, slots by position, requests answered
// with configured values and recorded with their records' bytes.
// Used by tamrisk-host and by the integration tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "protocol/HostProtocol.h"
#include "hostkit/EffectProxy.h"

namespace host {

using HostCallback = int32_t(__cdecl*)(void* effect, int32_t code, int32_t a, intptr_t b);
using LoadEffectFn = void*(__cdecl*)(HostCallback callback, int32_t hostContext, HWND window);
using UnLoadEffectFn = int32_t(__cdecl*)(void* effect);
using DefPropsFn = void(__cdecl*)(char* name, int32_t* value, void* props);

// One request the effect sent, with copies of the records it pointed to.
struct Request {
    void* effect = nullptr;
    int32_t code = 0;
    int32_t a = 0;
    intptr_t b = 0;
    DWORD threadId = 0;
    // 300 bytes for a parameter registration or update, 60 for a pin
    // description query or update.
    std::vector<uint8_t> record;
    // Pin description query only: the 60 bytes as the effect handed them
    // over, before the host wrote its description into them.
    std::vector<uint8_t> handedOver;
    // Registration only: the record its pointer names and, for a list, the
    // 288-byte entries and the cells they point to.
    std::vector<uint8_t> valueDescriptor;
    std::vector<std::vector<uint8_t>> listEntries;
    std::vector<int32_t> listValues;
};

// What the host answers. The four requests whose result the plug-in only
// passes on answer with their own codes unless told otherwise, so that a
// test sees which one came back.
struct HostAnswers {
    int32_t blockSize = 512;
    int32_t sampleRate = 48000;
    int32_t sampleFormat = tamrisk::kSampleFormat16Bit;
    int32_t answer129 = tamrisk::kRequestHost129;
    int32_t answer130 = tamrisk::kRequestHost130;
    int32_t answer2 = tamrisk::kRequestForwardHost2;
    int32_t answer3 = tamrisk::kRequestForwardHost3;
};

// The loaded library and its three exports.
class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // False with a message in error() when the DLL does not load or lacks
    // an export.
    bool load(const std::string& path);
    const std::string& error() const { return error_; }
    HMODULE module() const { return module_; }

    LoadEffectFn loadEffect = nullptr;
    UnLoadEffectFn unloadEffect = nullptr;
    DefPropsFn defProps = nullptr;

private:
    HMODULE module_ = nullptr;
    std::string error_;
};

// The host's side of the callback. One per process: the callback is a
// plain function, so requests find it through a process-wide pointer.
class HostSubstitute {
public:
    HostSubstitute();
    ~HostSubstitute();
    HostSubstitute(const HostSubstitute&) = delete;
    HostSubstitute& operator=(const HostSubstitute&) = delete;

    static HostCallback callback();

    void setAnswers(const HostAnswers& answers);
    HostAnswers answers() const;
    std::vector<Request> requests() const;
    std::vector<Request> requestsWithCode(int32_t code) const;
    void clearRequests();
    // Off: requests are answered but not kept (long runs, many changes).
    void setRecording(bool on);

private:
    static int32_t __cdecl onRequest(void* effect, int32_t code, int32_t a, intptr_t b);
    int32_t handle(void* effect, int32_t code, int32_t a, intptr_t b);

    mutable std::mutex mutex_;
    HostAnswers answers_;
    std::vector<Request> requests_;
    bool recording_ = true;
};

// The directory of the running program, with a trailing backslash.
std::string programDirectory();

// Runs the calling thread's message loop until `milliseconds` have passed.
void pumpMessages(DWORD milliseconds);

// Grows a window by (dx, dy) and returns how many milliseconds the call
// took: a resize that waits on a graph's frame shows in it.
DWORD resizeBy(HWND window, int dx, int dy);

}  // namespace host
