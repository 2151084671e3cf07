// Shared set-up of the integration tests: the real Tamrisk3D.dll next to
// the test program, loaded once per test program, and a host substitute.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "hostkit/EffectProxy.h"
#include "hostkit/Host.h"
#include "hostkit/Stats.h"

namespace itest {

inline host::PluginLibrary& library() {
    static host::PluginLibrary* lib = [] {
        auto* l = new host::PluginLibrary;
        if (!l->load(host::programDirectory() + "Tamrisk3D.dll"))
            ADD_FAILURE() << l->error();
        return l;
    }();
    return *lib;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(library().loadEffect) << library().error(); }

    void* load(const host::HostAnswers& answers = host::HostAnswers{}) {
        hostSide.setAnswers(answers);
        return library().loadEffect(host::HostSubstitute::callback(), 7, nullptr);
    }

    host::HostSubstitute hostSide;
};

// A test with one effect, loaded at set-up and unloaded at tear-down.
class EffectTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        effect = load();
        ASSERT_NE(nullptr, effect);
        fx = std::make_unique<host::EffectProxy>(effect);
    }
    void TearDown() override {
        if (effect) library().unloadEffect(effect);
    }

    void* effect = nullptr;
    std::unique_ptr<host::EffectProxy> fx;
};

inline int32_t readInt(const std::vector<uint8_t>& bytes, size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

inline double readDouble(const uint8_t* bytes) {
    double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// What this process holds, for the leak checks (the host's own counters;
// under Wine they count handles themselves, as the system reports none).
inline int threadCount() { return host::countResources().threads; }
inline int windowCount() { return host::countResources().windows; }
inline DWORD handleCount() { return host::countResources().handles; }

}  // namespace itest
