#include "analysis/GraphBinding.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "analysis/ParamTable.h"
#include "graph3d/Graph3D.h"

namespace tamrisk {

namespace {

// The time and frequency tick labels.
constexpr const char* kTickFormat = "%.0f";

}  // namespace

GraphLock& GraphBinding::lock() const {
    Graph3D* graph = graph_.load();
    return graph ? graph->lock : ownLock_;
}

void GraphBinding::attach(Graph3D* graph, std::unique_ptr<double[]> timeTicks, int32_t timeCount,
                          std::unique_ptr<double[]> levelTicks, int32_t levelCount, const double ranges[6],
                          DataSet* history) {
    if (!graph) return;
    auto frequencyTicks = std::make_unique<double[]>(kFrequencyTickCount);
    std::copy(std::begin(kFrequencyTicks), std::end(kFrequencyTicks), frequencyTicks.get());

    std::unique_ptr<double[]> replaced[3];
    std::lock_guard<GraphLock> hold(graph->lock);
    graph->setUnit(Axis::X, "s");
    graph->setUnit(Axis::Y, "Hz");
    graph->setUnit(Axis::Z, "dBFS");
    replaced[0].reset(graph->replaceTicks(Axis::X, timeTicks.release(), timeCount, kTickFormat));
    replaced[1].reset(graph->replaceTicks(Axis::Y, frequencyTicks.release(), kFrequencyTickCount, kTickFormat));
    replaced[2].reset(graph->replaceTicks(Axis::Z, levelTicks.release(), levelCount, kLevelTickFormat));
    // Frequency on a log axis; the newest row and the lowest frequency at
    // the front corner.
    graph->setLogScale(Axis::Y, true);
    graph->setDirection(Axis::X, -1);
    graph->setDirection(Axis::Y, -1);
    graph->setDataLimits(ranges);
    if (history) graph->showDataSet(history);
    graph_.store(graph);
}

bool GraphBinding::detach(const DataSet* history) {
    Graph3D* graph = graph_.load();
    if (!graph) return false;
    std::lock_guard<GraphLock> hold(graph->lock);
    if (graph->currentDataSet() == history) graph->showDataSet(nullptr);
    graph_.store(nullptr);
    return true;
}

void GraphBinding::showLimitsLocked(const double ranges[6]) {
    if (Graph3D* graph = graph_.load()) graph->setDataLimits(ranges);
}

void GraphBinding::showHistoryLocked(DataSet* history, const double ranges[6]) {
    if (Graph3D* graph = graph_.load()) {
        graph->showDataSet(history);
        graph->setDataLimits(ranges);
    }
}

void GraphBinding::forgetHistoryLocked(const DataSet* history) {
    if (Graph3D* graph = graph_.load()) {
        if (graph->currentDataSet() == history) graph->showDataSet(nullptr);
    }
}

std::unique_ptr<double[]> GraphBinding::replaceLevelTicksLocked(std::unique_ptr<double[]> ticks, int32_t count) {
    Graph3D* graph = graph_.load();
    if (!graph) return ticks;
    return std::unique_ptr<double[]>(graph->replaceTicks(Axis::Z, ticks.release(), count, kLevelTickFormat));
}

}  // namespace tamrisk
