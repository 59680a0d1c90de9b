#include "refhost/sampling/table_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace refhost {

void FreeSums::operator()(Sums* block) const { std::free(block); }

// Plain malloc: a huge-page hint made fresh 4K tables faster in the table
// benchmark but a whole frame in the renderer two to three times slower
// (the faulting threads clear 2 MiB at a time), so it is not given.
SumsBlock allocateSums(size_t count) {
    if (count > SIZE_MAX / sizeof(Sums)) throw std::bad_alloc();
    void* block = std::malloc(std::max<size_t>(1, count * sizeof(Sums)));
    if (!block) throw std::bad_alloc();
    return SumsBlock(static_cast<Sums*>(block));
}

TableMemory::TableMemory() = default;
TableMemory::~TableMemory() = default;

SumsBlock TableMemory::take(size_t count, size_t& capacity) {
    {
        std::lock_guard lock(mutex_);
        // The smallest kept block that holds the table.
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->first >= count && (best == kept_.end() || it->first < best->first)) best = it;
        if (best != kept_.end()) {
            capacity = best->first;
            SumsBlock block = std::move(best->second);
            kept_.erase(best);
            return block;
        }
    }
    capacity = count;
    return allocateSums(count);
}

void TableMemory::give(SumsBlock block, size_t capacity) {
    std::lock_guard lock(mutex_);
    if (keeping_ && kept_.size() < kKeptBlocks && capacity * sizeof(Sums) >= kSmallestKeptBytes)
        kept_.emplace_back(capacity, std::move(block));
}

void TableMemory::stopKeeping() {
    std::vector<std::pair<size_t, SumsBlock>> freed;
    {
        std::lock_guard lock(mutex_);
        keeping_ = false;
        freed.swap(kept_);
    }
}

}  // namespace refhost
