/*
 * Turns row and frame reports from several threads into a redrawn bar or plain lines. rows() keeps
 * a fraction for each frame in flight, frameDone() replaces it with a whole frame in done_, and
 * drawBar() adds the two up; one mutex guards this state. In bar mode finish() has to come before
 * summary(), or the summary would continue on the bar's line.
 */
#include "renderer/schedule/progress.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "renderer/base/console.h"

namespace vantorelle {

ProgressMode resolveProgressMode(ProgressMode requested, std::FILE* out) {
    if (requested != ProgressMode::Auto) return requested;
    return ::isatty(::fileno(out)) ? ProgressMode::Bar : ProgressMode::None;
}

std::string formatDuration(std::chrono::steady_clock::duration d) {
    // Negative durations count as zero; hours are not wrapped into days.
    const long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string formatTimeStamp(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string formatBytes(std::uintmax_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at TiB, however large the value. 1258291 bytes become 1228.8 KiB, then 1.2 MiB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

// total_ is at least 1 because the percentages divide by it. start_ reads clock_, so clock_ must
// stay declared before start_.
Progress::Progress(ProgressMode mode, int totalFrames, std::FILE* out, ProgressClock clock)
    : mode_(resolveProgressMode(mode, out)),
      total_(std::max(totalFrames, 1)),
      out_(out),
      clock_(std::move(clock)),
      start_(clock_.now()) {}

double Progress::elapsedSeconds() const { return std::chrono::duration<double>(clock_.now() - start_).count(); }

void Progress::rows(const refhost::FrameProgress& p) {
    // Without the check on rowsTotal the fraction below would divide by zero.
    if (mode_ != ProgressMode::Bar || p.rowsTotal <= 0) return;
    std::lock_guard lock(mutex_);
    inFlight_[p.frame] = std::clamp(static_cast<double>(p.rowsDone) / static_cast<double>(p.rowsTotal), 0.0, 1.0);
    drawBar(false);
}

void Progress::frameDone(int frame) {
    std::lock_guard lock(mutex_);
    ++done_;
    // Dropped under the same lock that raised done_, so no redraw between the two counts the frame
    // twice.
    inFlight_.erase(frame);
    if (mode_ == ProgressMode::Lines) {
        say(out_, "{} frame {} done: {}/{} frames, {:.1f}%\n", formatTimeStamp(clock_.wall()), frame, done_, total_,
            100.0 * done_ / total_);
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
        // A second call then prints nothing.
        drew_ = false;
    }
}

void Progress::summary(std::optional<std::uintmax_t> bytesWritten) {
    std::lock_guard lock(mutex_);
    if (mode_ == ProgressMode::None) return;
    const double seconds = elapsedSeconds();
    // Under a minute in seconds, to the hundredth: a short run's time is
    // worth reading.
    const std::string took = seconds < 60 ? fmt::format("{:.2f} s", seconds) : formatDuration(clock_.now() - start_);
    std::string text = fmt::format("{} frame{} in {}", done_, done_ == 1 ? "" : "s", took);
    if (seconds > 0) text += fmt::format(", {:.2f} fps", done_ / seconds);
    if (bytesWritten) text += fmt::format(", {} written", formatBytes(*bytesWritten));
    if (mode_ == ProgressMode::Lines) text = formatTimeStamp(clock_.wall()) + " " + text;
    say(out_, "{}\n", text);
    std::fflush(out_);
}

// The caller must hold mutex_. Unless forced, a redraw within 100 ms of the last one is skipped;
// the first always goes through.
void Progress::drawBar(bool force) {
    const auto now = clock_.now();
    if (!force && drew_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drew_ = true;
    double partial = 0;
    for (const auto& [frame, fraction] : inFlight_) partial += fraction;
    // With 2 of 8 frames done and two more half rendered this is 3/8, which fills 11 of the 30
    // cells. The cap at 1 keeps kWidth - filled from going negative, which would turn into a huge
    // size.
    const double fraction = std::min(1.0, (done_ + partial) / total_);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    const auto elapsed = now - start_;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::string timing = fmt::format("  elapsed {}", formatDuration(elapsed));
    if (fraction > 0 && fraction < 1) {
        // Assumes the pace so far holds: 30 s at a quarter done leaves 30 * 0.75 / 0.25 = 90 s.
        const auto left = std::chrono::duration<double>(seconds * (1 - fraction) / fraction);
        timing += fmt::format("  left {}",
                              formatDuration(std::chrono::duration_cast<std::chrono::steady_clock::duration>(left)));
    }
    if (done_ > 0 && seconds > 0) timing += fmt::format("  {:.2f} fps", done_ / seconds);
    std::string rowsText;
    if (inFlight_.size() == 1) rowsText = fmt::format("  rows {:.0f}%", inFlight_.begin()->second * 100);
    // The carriage return goes back to the start of the line, and the closing escape erases what a
    // longer earlier line left behind.
    say(out_, "\r[{}] {:3.0f}%  {}/{} frames{}{}\x1b[K", bar, fraction * 100, done_, total_, timing, rowsText);
    std::fflush(out_);
}

}  // namespace vantorelle
