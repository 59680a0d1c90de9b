// Frame lists as render farms and image tools write them, parsed in one
// place for every command: "7", "1-48", "1-48x2" or "1-48:2" (a step),
// "10-1" (backwards), "-2-0" and "-5--2" (negative frames), and comma lists
// of these, "1-3,5,10-20x5". Frames are rendered in the order listed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "renderer/base/errors.h"

namespace vantorelle {

// Eight digits either way: frame numbers, and sums of them, stay well inside an int.
constexpr int kMaxFrameNumber = 99999999;
constexpr int kMinFrameNumber = -kMaxFrameNumber;
// A list holds at most this many frames in all (about five ranges of every frame number), so counts stay ints.
constexpr int64_t kMaxFramesInList = int64_t{1} << 30;

// Frames first..last, every step-th, both ends inclusive when the step
// reaches them: ascending with a positive step, backwards with a negative one.
struct FrameRange {
    int first = 0, last = 0, step = 1;
    int count() const { return (last - first) / step + 1; }
    int frameAt(int i) const { return first + i * step; }
};

// Ranges one after the other, as a comma list gives them.
class FrameList {
public:
    FrameList() = default;
    FrameList(FrameRange range) { add(range); }  // NOLINT: one range is a list of one

    // Appends a range; throws UsageError when the list would hold more than kMaxFramesInList frames.
    void add(FrameRange range);
    // Appends one frame, extending the last range where the frame continues it.
    void addFrame(int frame);

    int count() const { return ends_.empty() ? 0 : static_cast<int>(ends_.back()); }
    int frameAt(int i) const;
    bool empty() const { return ranges_.empty(); }
    const std::vector<FrameRange>& ranges() const { return ranges_; }

private:
    std::vector<FrameRange> ranges_;
    std::vector<int64_t> ends_;  // frames up to and including each range
};

// One item: "A", "A-B", "A-BxS" or "A-B:S"; A and B from kMinFrameNumber to
// kMaxFrameNumber, in either order; S 1 or more (the direction comes from
// A and B). Throws UsageError naming `what` and the text.
FrameRange parseFrameRange(std::string_view text, std::string_view what);

// Items separated by commas; an empty list or item is refused.
FrameList parseFrameList(std::string_view text, std::string_view what);

// What a sequence's frame that is not on disk becomes (--missing).
enum class MissingFrames {
    Error,  // the render is refused before anything is written
    Skip,   // no output for it; reported
    Hold,   // the nearest earlier frame on disk, else the nearest later one
    Black,  // transparent black of the sequence's size
};

// error|skip|hold|black.
MissingFrames parseMissingFrames(std::string_view text, std::string_view what);

}  // namespace vantorelle
