// The progress line of tamrisk-render on a terminal: a bar for one input,
// a status line and a line per input done for several.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace render {

// Progress of the work on a terminal, shared by the jobs of one call.
class Progress {
public:
    explicit Progress(bool shown, int totalJobs) : shown_(shown), total_(totalJobs) {}
    bool shown() const { return shown_; }
    // A single job's position, 0 ... 1, or seconds analysed when the length
    // is unknown (fraction < 0).
    void update(double fraction, double seconds);
    // Several jobs: a status line from the first job's start, and a line
    // per job done.
    enum class Outcome { Done, Failed, Interrupted };
    void jobStarted(const std::string& name);
    void jobDone(const std::string& name, Outcome outcome);
    // Messages (whole lines) to standard error, around the status line.
    void say(const std::string& lines);
    void clear();

private:
    void drawStatus();

    bool shown_;
    int total_;
    int done_ = 0;
    std::vector<std::string> running_;  // in the order they started
    bool lineOpen_ = false;
    double lastShown_ = -1.0;
    std::mutex mutex_;
};

}  // namespace render
