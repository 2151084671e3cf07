// Test support for the analysis: a host link that records what it is told
// (and whether the graph lock was free at the time), and a rig of analyzer
// plus headless graph set up the way the plug-in's construction does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "analysis/Analyzer.h"
#include "analysis/HostLink.h"
#include "analysis/ParamDescriptor.h"
#include "graph3d/DataSet.h"
#include "graph3d/Graph3D.h"

namespace tamrisk::test {

struct HostCall {
    enum Kind { Changed, Enabled, PinSize, Register } kind;
    int32_t value;  // index, or size for PinSize
    bool enabled;
    ParamDescriptor record;

    bool operator==(const HostCall& o) const {
        return kind == o.kind && value == o.value && (kind != Enabled || enabled == o.enabled);
    }
};

inline HostCall changed(int32_t index) { return {HostCall::Changed, index, false, {}}; }
inline HostCall enabled(int32_t index, bool on) { return {HostCall::Enabled, index, on, {}}; }
inline HostCall pinSize(int32_t size) { return {HostCall::PinSize, size, false, {}}; }

inline std::ostream& operator<<(std::ostream& os, const HostCall& c) {
    const char* names[] = {"changed", "enabled", "pinSize", "register"};
    return os << names[c.kind] << "(" << c.value << (c.kind == HostCall::Enabled ? (c.enabled ? ", on" : ", off") : "")
              << ")";
}

class FakeHostLink : public HostLink {
public:
    // When set, every call checks that the graph lock is free. Only
    // meaningful while no other thread may hold it.
    Graph3D* watchedGraph = nullptr;
    std::atomic<int> callsUnderLock{0};

    void parameterChanged(int32_t index) override { add({HostCall::Changed, index, false, {}}); }
    void setParameterEnabled(int32_t index, bool on) override {
        add({HostCall::Enabled, index, on, {}});
    }
    void setOutputPinSize(int32_t size) override { add({HostCall::PinSize, size, false, {}}); }
    void registerParameter(void* descriptor) override {
        HostCall c{HostCall::Register, 0, false, {}};
        std::memcpy(&c.record, descriptor, sizeof c.record);
        c.value = c.record.index;
        add(c);
    }

    std::vector<HostCall> take() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<HostCall> out;
        out.swap(calls_);
        return out;
    }

private:
    void add(const HostCall& c) {
        if (watchedGraph) {
            if (watchedGraph->lock.try_lock()) {
                watchedGraph->lock.unlock();
            } else {
                ++callsUnderLock;
            }
        }
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(c);
    }

    std::mutex mutex_;
    std::vector<HostCall> calls_;
};

// Analyzer and graph as the plug-in's construction leaves them.
struct AnalyzerRig {
    FakeHostLink host;
    Graph3D graph{"GRAPH0", 579, 412};
    Analyzer analyzer;

    explicit AnalyzerRig(int32_t blockSize = 512, int32_t sampleRate = 44100, int32_t format = 0)
        : analyzer(host, blockSize, sampleRate, format) {
        EXPECT_TRUE(analyzer.attachGraph(&graph));
        EXPECT_TRUE(analyzer.setupFft());
        host.watchedGraph = &graph;
        host.take();
    }
    ~AnalyzerRig() {
        analyzer.releaseFft();
        analyzer.detachGraph();
        analyzer.releaseHistory();
    }

    std::vector<double> levels() const {
        std::vector<double> out(static_cast<size_t>(analyzer.binCount()));
        analyzer.copyLevels(out.data(), static_cast<int32_t>(out.size()));
        return out;
    }
    std::vector<double> historyRow(int32_t r) const {
        const DataSet* d = analyzer.dataSet();
        return std::vector<double>(d->values + r * d->cols, d->values + (r + 1) * d->cols);
    }
    std::vector<double> history() const {
        const DataSet* d = analyzer.dataSet();
        return std::vector<double>(d->values, d->values + d->rows * d->cols);
    }
    double axisRange(int i) {
        double r[6];
        analyzer.getParameter(kParamAxisRanges, r);
        return r[i];
    }
    // Feeds x in blocks of the analyzer's block size.
    void feed(const std::vector<double>& x) {
        const int32_t block = analyzer.blockSize();
        for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(block, x.size() - at));
            analyzer.processBlock(x.data() + at, n, nullptr, 0);
        }
    }
};

}  // namespace tamrisk::test
