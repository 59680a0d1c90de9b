// The encoded frames the page may still fetch, by number, held within a
// budget of bytes: the oldest go first, and the newest stays even when it
// alone is over the budget (the page fetches each frame as soon as it is
// told of it). A count of frames would hold eight full-resolution frames
// of whatever size the image has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantorelle::preview {

class RecentFrames {
public:
    explicit RecentFrames(size_t budgetBytes) : budget_(budgetBytes) {}

    // Keeps `bytes` as the newest frame; returns its number (1, 2, ...).
    uint64_t add(std::string bytes);
    // A copy of the frame's bytes, if it is still held.
    std::optional<std::string> find(uint64_t id) const;
    size_t bytesHeld() const;

private:
    mutable std::mutex mutex_;
    size_t budget_, held_ = 0;
    uint64_t next_ = 1;
    std::deque<std::pair<uint64_t, std::string>> frames_;
};

}  // namespace vantorelle::preview
