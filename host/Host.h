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

#include "host/EffectProxy.h"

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
    std::vector<uint8_t> record;           // 300 bytes (27, 30) or 60 (9, 7)
    std::vector<uint8_t> valueDescriptor;  // 27: the record its pointer names
    std::vector<std::vector<uint8_t>> listEntries;  // 27, list: the 288-byte entries
    std::vector<int32_t> listValues;                // 27, list: the cells they point to
};

// What the host answers.
struct HostAnswers {
    int32_t blockSize = 512;
    int32_t sampleRate = 48000;
    int32_t sampleFormat = 1;  // 2 selects the 32-bit scale
    int32_t answer129 = 129;
    int32_t answer130 = 130;
    int32_t answer2 = 2;
    int32_t answer3 = 3;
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

}  // namespace host
