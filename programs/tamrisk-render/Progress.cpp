// The progress line of tamrisk-render on a terminal.
#include "programs/tamrisk-render/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

// Redraws only when the whole percent, or the whole second when the length is unknown, differs
// from the last one drawn, so frequent calls cost little output.
void Progress::update(double fraction, double seconds) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (total_ > 1) return;  // batches report per input
    const double shownValue = fraction >= 0 ? std::floor(fraction * 100) : std::floor(seconds);
    if (shownValue == lastShown_) return;
    lastShown_ = shownValue;
    if (fraction >= 0) {
        const int width = 40;
        // Rounds to the nearest of 40 cells: 0.5 fills 20 and pads 20, 1.0 fills 40 and pads none.
        const int filled = static_cast<int>(fraction * width + 0.5);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", width - filled,
                     "", static_cast<int>(fraction * 100 + 0.5));
    } else {
        std::fprintf(stderr, "\r%.0f s analysed", seconds);
    }
    lineOpen_ = true;
}

void Progress::jobStarted(const std::string& name) {
    if (!shown_ || total_ <= 1) return;
    std::lock_guard<std::mutex> guard(mutex_);
    running_.push_back(name);
    drawStatus();
}

// The caller holds mutex_, which is not recursive, and has checked or ensured that running_ is not
// empty, since back() needs an entry.
void Progress::drawStatus() {
    // One terminal line: the input started last of those still running,
    // the tail of a long name.
    std::string name = running_.back();
    // A name of 60 bytes keeps its last 45 behind the dots, 48 in all.
    if (name.size() > 48) name = "..." + name.substr(name.size() - 45);
    std::fprintf(stderr, "\r[%d/%d] %zu running: %s\033[K", done_, total_, running_.size(), name.c_str());
    lineOpen_ = true;
}

void Progress::jobDone(const std::string& name, Outcome outcome) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ++done_;
    // No drawn value is -1, so the next update draws even at an unchanged percent.
    lastShown_ = -1;
    if (total_ <= 1) {
        if (lineOpen_) std::fputc('\n', stderr);
        lineOpen_ = false;
        return;
    }
    const auto at = std::find(running_.begin(), running_.end(), name);
    // Erases one entry only, so a second running job of the same name stays listed.
    if (at != running_.end()) running_.erase(at);
    const char* note = outcome == Outcome::Failed ? " (failed)" : outcome == Outcome::Interrupted ? " (interrupted)" : "";
    std::fprintf(stderr, "\r[%d/%d] %s%s\033[K\n", done_, total_, name.c_str(), note);
    lineOpen_ = false;
    if (!running_.empty()) drawStatus();
}

void Progress::say(const std::string& lines) {
    std::lock_guard<std::mutex> guard(mutex_);
    // With several jobs the status line is wiped and redrawn below the message; a single job's bar
    // stays, ended by a newline.
    if (lineOpen_) std::fputs(total_ > 1 ? "\r\033[K" : "\n", stderr);
    lineOpen_ = false;
    std::fputs(lines.c_str(), stderr);
    if (shown_ && total_ > 1 && !running_.empty()) drawStatus();
}

void Progress::clear() {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (lineOpen_) std::fputs(total_ > 1 ? "\r\033[K" : "\n", stderr);
    lineOpen_ = false;
}

}  // namespace render
