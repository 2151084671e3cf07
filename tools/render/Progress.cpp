// The progress line of tamrisk-render on a terminal.
#include "tools/render/Progress.h"

#include <cmath>
#include <cstdio>

namespace render {

// A negative fraction means the length is unknown, so whole seconds are shown instead of a bar.
void Progress::update(double fraction, double seconds) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (total_ > 1) return;  // batches report per input
    const double shownValue = fraction >= 0 ? std::floor(fraction * 100) : std::floor(seconds);
    // Redraws only when the whole number changes: 0.421 and 0.428 both floor to 42, so the second
    // call prints nothing.
    if (shownValue == lastShown_) return;
    lastShown_ = shownValue;
    if (fraction >= 0) {
        const int width = 40;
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
    ++running_;
    current_ = name;
    drawStatus();
}

// The caller must hold mutex_; locking it here again would deadlock.
void Progress::drawStatus() {
    // One terminal line: the tail of a long name.
    std::string name = current_;
    // 49 characters or more become 3 dots plus the last 45, so 48 at most.
    if (name.size() > 48) name = "..." + name.substr(name.size() - 45);
    std::fprintf(stderr, "\r[%d/%d] %d running: %s\033[K", done_, total_, running_, name.c_str());
    lineOpen_ = true;
}

void Progress::jobDone(const std::string& name, bool ok) {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    ++done_;
    // No percentage equals -1, so the next input's first update is drawn.
    lastShown_ = -1;
    if (total_ <= 1) {
        if (lineOpen_) std::fputc('\n', stderr);
        lineOpen_ = false;
        return;
    }
    // jobStarted counts only in batches, so this stays below the single-input return.
    --running_;
    std::fprintf(stderr, "\r[%d/%d] %s%s\033[K\n", done_, total_, name.c_str(), ok ? "" : " (failed)");
    lineOpen_ = false;
    if (running_ > 0) drawStatus();
}

// Prints even when progress is not shown. A batch's status line is erased and redrawn below the
// text; a single input's bar stays above it.
void Progress::say(const std::string& lines) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lineOpen_) std::fputs(total_ > 1 ? "\r\033[K" : "\n", stderr);
    lineOpen_ = false;
    std::fputs(lines.c_str(), stderr);
    if (shown_ && total_ > 1 && running_ > 0) drawStatus();
}

void Progress::clear() {
    if (!shown_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (lineOpen_) std::fputs(total_ > 1 ? "\r\033[K" : "\n", stderr);
    lineOpen_ = false;
}

}  // namespace render
