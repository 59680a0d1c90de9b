#include "renderer/schedule/progress.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>

#include "renderer/base/console.h"

namespace vantorelle {

ProgressMode resolveProgressMode(ProgressMode requested, std::FILE* out) {
    if (requested != ProgressMode::Auto) return requested;
    return ::isatty(::fileno(out)) ? ProgressMode::Bar : ProgressMode::None;
}

Progress::Progress(ProgressMode mode, int totalFrames, std::FILE* out)
    : mode_(resolveProgressMode(mode, out)), total_(std::max(totalFrames, 1)), out_(out) {}

void Progress::rows(const refhost::FrameProgress& p) {
    if (mode_ != ProgressMode::Bar || p.rowsTotal <= 0) return;
    std::lock_guard lock(mutex_);
    inFlight_[p.frame] = std::clamp(static_cast<double>(p.rowsDone) / static_cast<double>(p.rowsTotal), 0.0, 1.0);
    drawBar(false);
}

void Progress::frameDone(int frame) {
    std::lock_guard lock(mutex_);
    ++done_;
    inFlight_.erase(frame);
    if (mode_ == ProgressMode::Lines) {
        say(out_, "frame {} ({}/{})\n", frame, done_, total_);
        std::fflush(out_);
    } else if (mode_ == ProgressMode::Bar) {
        drawBar(true);
    }
}

void Progress::finish() {
    std::lock_guard lock(mutex_);
    if (mode_ == ProgressMode::Bar && drew_) {
        say(out_, "\n");
        std::fflush(out_);
        drew_ = false;
    }
}

void Progress::drawBar(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && drew_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drew_ = true;
    double partial = 0;
    for (const auto& [frame, fraction] : inFlight_) partial += fraction;
    const double fraction = std::min(1.0, (done_ + partial) / total_);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::string rowsText;
    if (inFlight_.size() == 1) rowsText = fmt::format("  rows {:.0f}%", inFlight_.begin()->second * 100);
    say(out_, "\r[{}] {:3.0f}%  {}/{} frames done{}\x1b[K", bar, fraction * 100, done_, total_, rowsText);
    std::fflush(out_);
}

}  // namespace vantorelle
