/*
 * Frames are numbered from 1 and kept oldest first under one lock, with held_ as their total size.
 */
#include "preview/recent_frames.h"

namespace vantorelle::preview {

uint64_t RecentFrames::add(std::string bytes) {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_++;
    held_ += bytes.size();
    frames_.emplace_back(id, std::move(bytes));
    // With a budget of 10 and sizes 4, 4 and 5, held_ reaches 13, the first frame goes and 9
    // remain.
    while (frames_.size() > 1 && held_ > budget_) {
        held_ -= frames_.front().second.size();
        frames_.pop_front();
    }
    return id;
}

std::optional<std::string> RecentFrames::find(uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, bytes] : frames_)
        if (key == id) return bytes;
    return std::nullopt;
}

size_t RecentFrames::bytesHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace vantorelle::preview
