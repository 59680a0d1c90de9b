/*
 * Turns frame list text into ranges and answers which frame stands at a given place. The text is
 * split at commas, each item is read from left to right into a FrameRange, and the list appends
 * it. Beside the ranges the list keeps running totals of their frames, one per range, so a place
 * is found by binary search without expanding the ranges. Bad text ends in a UsageError that
 * quotes the whole text.
 */
#include "renderer/frames/frame_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "renderer/base/text.h"

namespace vantorelle {

void FrameList::add(FrameRange range) {
    const int64_t before = ends_.empty() ? 0 : ends_.back();
    const int64_t total = before + range.count();
    // Checked before either vector grows, so a refused range leaves the list as it was and ranges_
    // and ends_ keep the same length.
    if (total > kMaxFramesInList)
        throw UsageError(fmt::format("the frame list holds more than {} frames", kMaxFramesInList));
    ranges_.push_back(range);
    ends_.push_back(total);
}

void FrameList::addFrame(int frame) {
    if (!ranges_.empty()) {
        FrameRange& last = ranges_.back();
        // Frames 1, 3, 5, 6 become 1-5x2 and then 6: the 3 sets the step to 2, the 5 continues it,
        // and the 6 is only 1 away. A repeated frame has gap 0, which equals no step, so it starts
        // a new range.
        const int64_t gap = int64_t{frame} - last.last;
        // A single frame takes the next frame's distance as its step.
        if (last.first == last.last && gap != 0 && std::abs(gap) <= kMaxFrameNumber) last.step = static_cast<int>(gap);
        if (gap == last.step) {
            last.last = frame;
            ++ends_.back();
            return;
        }
    }
    add({frame, frame, 1});
}

int FrameList::frameAt(int i) const {
    // Finds the first range whose total is greater than i. For 1-3,5,10-20x5 the totals are 3, 4,
    // 7: i = 5 lands in the third range, which starts at 4, so its frame 1 is 15. i must be from 0
    // to count() - 1, or the index runs past the ranges.
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), int64_t{i});
    const size_t r = static_cast<size_t>(it - ends_.begin());
    const int64_t start = r == 0 ? 0 : ends_[r - 1];
    return ranges_[r].frameAt(static_cast<int>(i - start));
}

namespace {

// Reads the pieces of one item: numbers with an optional sign, the '-'
// between the ends and the step's 'x' or ':'. Spaces around a piece are
// allowed, as they always were.
class ItemReader {
public:
    ItemReader(std::string_view text, std::string_view what, std::string_view item)
        : text_(text), what_(what), item_(item) {}

    bool atEnd() {
        skipSpaces();
        return at_ == item_.size();
    }
    bool take(std::string_view chars) {
        skipSpaces();
        if (at_ < item_.size() && chars.find(item_[at_]) != std::string_view::npos) {
            ++at_;
            return true;
        }
        return false;
    }
    // A frame number (a sign allowed) or a step (a '+' only).
    int number(bool signAllowed) {
        skipSpaces();
        bool negative = false;
        if (at_ < item_.size() && (item_[at_] == '+' || (signAllowed && item_[at_] == '-'))) {
            negative = item_[at_] == '-';
            ++at_;
        }
        const size_t begin = at_;
        while (at_ < item_.size() && std::isdigit(static_cast<unsigned char>(item_[at_]))) ++at_;
        // Also reached when a space follows the sign, since spaces are skipped only before it.
        if (at_ == begin) throw malformed();
        std::string_view digits = item_.substr(begin, at_ - begin);
        // Drops leading zeros but keeps the last digit, so 000 is read as 0.
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
        int value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The error code catches numbers too big for an int, the comparison those that fit but
        // have nine digits or more, such as 100000000.
        if (ec != std::errc() || value > kMaxFrameNumber)
            throw UsageError(fmt::format("{}: '{}': frame numbers run from {} to {}", what_, text_, kMinFrameNumber,
                                         kMaxFrameNumber));
        return negative ? -value : value;
    }
    UsageError malformed() const {
        // The item is named only when it differs from the whole text, as in a comma list.
        const std::string which = item_ == text_ ? std::string() : fmt::format(" ('{}' is not a frame range)", item_);
        return UsageError(fmt::format(
            "{}: '{}' is not a frame list{}; write frames and ranges separated by commas: A, A-B, A-BxSTEP or "
            "A-B:STEP (for example 1-48, 1-48x2, 48-1, -5--1 or 1-3,5,10-20x5)",
            what_, text_, which));
    }

private:
    void skipSpaces() {
        while (at_ < item_.size() && (item_[at_] == ' ' || item_[at_] == '\t')) ++at_;
    }

    std::string_view text_, what_, item_;
    size_t at_ = 0;
};

FrameRange parseItem(std::string_view text, std::string_view what, std::string_view item) {
    ItemReader in(text, what, item);
    FrameRange range;
    // The sign is read as part of the number, before any '-' between the ends is looked for. So
    // -5--1 reads as -5, the separator, then -1.
    range.first = range.last = in.number(true);
    if (in.atEnd()) return range;
    if (!in.take("-")) throw in.malformed();
    range.last = in.number(true);
    int step = 1;
    if (in.take("x:")) {
        step = in.number(false);
        if (step < 1) throw UsageError(fmt::format("{}: '{}': the step must be 1 or more", what, text));
    }
    if (!in.atEnd()) throw in.malformed();
    // The step is typed without a direction and gets it here: 10-1x4 has step -4 and gives 10, 6,
    // 2. It is never 0, which count() relies on, as it divides by it.
    range.step = range.last < range.first ? -step : step;
    return range;
}

}  // namespace

// The whole text is one item, so a comma is refused as malformed.
FrameRange parseFrameRange(std::string_view text, std::string_view what) { return parseItem(text, what, text); }

FrameList parseFrameList(std::string_view text, std::string_view what) {
    if (trim(text).empty())
        throw UsageError(fmt::format("{}: '{}' is empty; give frames, for example 1-48", what, text));
    FrameList list;
    for (std::string_view item : splitOn(text, ',')) {
        if (trim(item).empty())
            throw UsageError(
                fmt::format("{}: '{}' has an empty item; separate frames and ranges by single commas", what, text));
        try {
            list.add(parseItem(text, what, item));
        } catch (const UsageError& e) {
            // The message from add() lacks the option and the text, so they are put in front here.
            // It is recognised by its opening words, so the two must be changed together; other
            // errors pass on unchanged.
            if (std::string_view(e.what()).starts_with("the frame list"))
                throw UsageError(fmt::format("{}: '{}': {}", what, text, e.what()));
            throw;
        }
    }
    return list;
}

MissingFrames parseMissingFrames(std::string_view text, std::string_view what) {
    const std::string t = toLower(trim(text));
    if (t == "error") return MissingFrames::Error;
    if (t == "skip") return MissingFrames::Skip;
    if (t == "hold") return MissingFrames::Hold;
    if (t == "black") return MissingFrames::Black;
    throw UsageError(
        fmt::format("{}: '{}' is not a way to treat missing frames; use error, skip, hold or black", what, text));
}

}  // namespace vantorelle
