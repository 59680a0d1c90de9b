// The memory behind summed-area tables: blocks of sums allocated without
// clearing, and the blocks a host keeps from frame to frame.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "refhost/sampling/sums.h"

namespace refhost {

struct FreeSums {
    void operator()(Sums* block) const;
};
// A table's block of sums, allocated without clearing.
using SumsBlock = std::unique_ptr<Sums[], FreeSums>;
SumsBlock allocateSums(size_t count);  // throws std::bad_alloc

// Table memory handed back at the end of a frame and kept for the next, so
// that a sequence does not pay a fresh table's page faults on every frame.
// Keeps a few blocks (as many as frames are usually in flight) until it is
// destroyed with its host. Only blocks of 32 MiB or more are kept (tables
// of a million pixels and up, where the page faults cost): those lie in
// mappings of their own, while smaller ones, kept, would pin pieces of the
// heap and make it grow from frame to frame.
class TableMemory {
public:
    TableMemory();
    ~TableMemory();
    TableMemory(const TableMemory&) = delete;
    TableMemory& operator=(const TableMemory&) = delete;

    // A kept block of at least `count` sums, or a new one (throws std::bad_alloc).
    SumsBlock take(size_t count, size_t& capacity);
    void give(SumsBlock block, size_t capacity);
    // Frees the kept blocks, and every block given back from now on: no
    // further frame will reuse them.
    void stopKeeping();

private:
    static constexpr size_t kKeptBlocks = 4;
    static constexpr size_t kSmallestKeptBytes = size_t{32} << 20;
    std::mutex mutex_;
    std::vector<std::pair<size_t, SumsBlock>> kept_;
    bool keeping_ = true;
};

}  // namespace refhost
