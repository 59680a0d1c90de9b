#include "refhost/sampling/summed_area.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

namespace refhost {

// One table and its build, in one pass over the pixels. The table is cut
// into strips of columns; a strip runs down the rows, carrying each row's
// running sums in from the strip to its left and adding the table row above:
// at(i + 1, j + 1) = (running sum of row j up to pixel i) + at(i + 1, j), the
// same additions in the same order as a pass along the rows followed by one
// down the columns. Every thread that asks for the table while it is being
// built takes the next strip, so the pool's threads, which all reach their
// first large box at about the same time, build it together: strip k works
// one row behind strip k - 1, and each thread writes only its own strip.
// A part of a row with a pixel the table cannot carry (table_pixels.h) is
// summed again without it; when there are any, the rows that hold them are
// counted before the table is handed out.
struct SummedAreaCache::Entry {
    static constexpr int kColumnsPerStrip = 128;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, ready = false;
    SummedAreaTable table;
    EffectWorld world{};
    int strips = 0;
    std::unique_ptr<Sums[]> carries;               // strips × height: each row's running sums at a strip's right edge
    std::unique_ptr<std::atomic<int>[]> rowsDone;  // per strip, published after its carry
    std::atomic<int> nextStrip{0}, stripsDone{0};
    std::unique_ptr<std::atomic<bool>[]> rowLeavesOut;  // per row: a strip left a pixel of it out of the sums
    std::atomic<bool> leavesOut{false};                 // one of them did
    std::mutex countMutex;                              // held while they are counted
    std::atomic<bool> built{false};  // sums and counts done; read without the lock on the sampler's fast path
    TableMemory* memory = nullptr;   // where the table's block goes back to
    size_t capacity = 0;             // sums in the table's block

    ~Entry() {
        if (memory && table.sums) memory->give(std::move(table.sums), capacity);
    }

    // Pixels i0 to i1 - 1 of one row into the table row `here` again, the
    // table row above added (none for the first row), those the table
    // cannot carry left out. True when one was.
    template <class P>
    static bool sumRowLeavingOut(const P* row, int i0, int i1, Sums& run, const Sums* above, Sums* here) {
        bool leftOut = false;
        for (int i = i0; i < i1; ++i) {
            if (carriedByTable<P>(pixelSums(row[i])))
                addPixel(run, row[i], 1.0);
            else
                leftOut = true;
            here[i + 1] = above ? Sums{run.a + above[i + 1].a, run.r + above[i + 1].r, run.g + above[i + 1].g,
                                       run.b + above[i + 1].b}
                                : run;
        }
        return leftOut;
    }

    template <class P> void strip(int k) {
        const int i0 = k * kColumnsPerStrip, i1 = std::min(world.width, i0 + kColumnsPerStrip);
        bool leftOutHere = false;
        for (int j = 0; j < world.height; ++j) {
            Sums run{};
            if (k > 0) {
                // The strip to the left runs on another thread that took its strip first.
                for (int spins = 0; rowsDone[k - 1].load(std::memory_order_acquire) <= j; ++spins)
                    if (spins > 64) std::this_thread::yield();
                run = carries[static_cast<size_t>(k - 1) * static_cast<size_t>(world.height) + static_cast<size_t>(j)];
            }
            const Sums start = run;
            const P* row = pixelAt<P>(world, 0, j);
            Sums* here = &table.at(0, j + 1);
            if (k == 0) here[0] = Sums{};
            // Every pixel added, with a watch for one the table cannot carry.
            TableWatch watch;
            if (j == 0) {
                for (int i = i0; i < i1; ++i) {
                    addPixel(run, row[i], 1.0);
                    watch.see(row[i]);
                    here[i + 1] = run;
                }
            } else {
                const Sums* above = &table.at(0, j);
                for (int i = i0; i < i1; ++i) {
                    addPixel(run, row[i], 1.0);
                    watch.see(row[i]);
                    here[i + 1] = Sums{run.a + above[i + 1].a, run.r + above[i + 1].r, run.g + above[i + 1].g,
                                       run.b + above[i + 1].b};
                }
            }
            if (!watch.allCarried()) {
                run = start;
                if (sumRowLeavingOut(row, i0, i1, run, j == 0 ? nullptr : &table.at(0, j), here)) {
                    rowLeavesOut[j].store(true, std::memory_order_relaxed);
                    leftOutHere = true;
                }
            }
            carries[static_cast<size_t>(k) * static_cast<size_t>(world.height) + static_cast<size_t>(j)] = run;
            rowsDone[k].store(j + 1, std::memory_order_release);
        }
        if (leftOutHere) leavesOut.store(true, std::memory_order_relaxed);  // published by stripsDone
    }

    // The second table, of pixels left out, on the first thread to get here
    // (the others wait: the sums are useless without it). Only the rows that
    // hold such pixels are read, and only the count rows they change are
    // kept: for a stray bad pixel, two rows. Throws std::bad_alloc and leaves
    // it to the next caller.
    template <class P> void countLeftOut() {
        const size_t stride = table.stride();
        size_t kept = 1;  // the row of zeros above the world
        for (int j = 0; j < world.height; ++j) kept += rowLeavesOut[j].load(std::memory_order_relaxed);
        std::unique_ptr<uint32_t[]> rowOf(new uint32_t[static_cast<size_t>(world.height) + 1]);
        std::unique_ptr<uint32_t[]> rows(new uint32_t[kept * stride]);
        std::fill_n(rows.get(), stride, 0u);
        uint32_t last = 0;
        rowOf[0] = 0;
        for (int j = 0; j < world.height; ++j) {
            if (rowLeavesOut[j].load(std::memory_order_relaxed)) {
                const P* row = pixelAt<P>(world, 0, j);
                const uint32_t* above = &rows[last * stride];
                uint32_t* here = &rows[(last + 1) * stride];
                uint32_t run = 0;
                here[0] = 0;
                for (int i = 0; i < world.width; ++i) {
                    run += carriedByTable<P>(pixelSums(row[i])) ? 0u : 1u;
                    here[i + 1] = run + above[i + 1];
                }
                ++last;
            }
            rowOf[static_cast<size_t>(j) + 1] = last;
        }
        table.leftOutRowOf = std::move(rowOf);
        table.leftOutRows = std::move(rows);
    }

    // Once the sums are done: the counts where needed, then the table is built.
    void finish(FaultInjector* injector) {
        std::lock_guard lock(countMutex);
        if (built.load(std::memory_order_relaxed)) return;
        if (leavesOut.load(std::memory_order_relaxed)) {
            faultAllocation(injector);
            visitDepth(worldDepth(world), [&](auto pixel) { countLeftOut<decltype(pixel)>(); });
        }
        built.store(true, std::memory_order_release);
    }

    void work() {
        for (int k; (k = nextStrip.fetch_add(1)) < strips;) {
            visitDepth(worldDepth(world), [&](auto pixel) { strip<decltype(pixel)>(k); });
            if (stripsDone.fetch_add(1) + 1 == strips) {
                std::lock_guard lock(mutex);
                ready = true;
                changed.notify_all();
            }
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready; });
    }
};

uint32_t SummedAreaTable::leftOutIn(double u0, double u1, double v0, double v1) const {
    auto edge = [](double e, int size) { return static_cast<int>(std::clamp(e, 0.0, static_cast<double>(size))); };
    const int i0 = edge(std::floor(u0), width), i1 = edge(std::ceil(u1), width);
    const int j0 = edge(std::floor(v0), height), j1 = edge(std::ceil(v1), height);
    const uint32_t* top = &leftOutRows[leftOutRowOf[j0] * stride()];
    const uint32_t* bottom = &leftOutRows[leftOutRowOf[j1] * stride()];
    return bottom[i1] - bottom[i0] - top[i1] + top[i0];
}

SummedAreaCache::SummedAreaCache() = default;
SummedAreaCache::~SummedAreaCache() = default;

const SummedAreaTable& SummedAreaCache::tableFor(const EffectWorld& world) {
    // Almost every call of a frame asks for the same, finished table.
    if (Entry* last = last_.load(std::memory_order_acquire);
        last && last->world.data == world.data && last->built.load(std::memory_order_acquire))
        return last->table;
    Entry* entry = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto& slot = entries_[world.data];
        if (!slot) slot = std::make_unique<Entry>();
        entry = slot.get();
    }
    bool summed = false;
    {
        std::lock_guard lock(entry->mutex);
        summed = entry->ready;
        if (!summed && !entry->started) {
            // Allocated before the entry counts as started, so that a failed
            // allocation leaves it for the next caller to try again.
            faultAllocation(faults);
            const int strips = (world.width + Entry::kColumnsPerStrip - 1) / Entry::kColumnsPerStrip;
            const size_t count = (static_cast<size_t>(world.width) + 1) * (static_cast<size_t>(world.height) + 1);
            size_t capacity = count;
            SumsBlock sums = memory ? memory->take(count, capacity) : allocateSums(count);
            std::unique_ptr<Sums[]> carries(new Sums[static_cast<size_t>(strips) * static_cast<size_t>(world.height)]);
            std::unique_ptr<std::atomic<int>[]> rowsDone(new std::atomic<int>[static_cast<size_t>(strips)]);
            for (int k = 0; k < strips; ++k) rowsDone[k].store(0, std::memory_order_relaxed);
            std::unique_ptr<std::atomic<bool>[]> rowLeavesOut(new std::atomic<bool>[static_cast<size_t>(world.height)]);
            for (int j = 0; j < world.height; ++j) rowLeavesOut[j].store(false, std::memory_order_relaxed);
            entry->started = true;
            entry->memory = memory;
            entry->capacity = capacity;
            entry->world = world;
            SummedAreaTable& t = entry->table;
            t.width = world.width;
            t.height = world.height;
            t.sums = std::move(sums);  // filled by the strips
            for (int i = 0; i <= t.width; ++i) t.at(i, 0) = Sums{};
            entry->strips = strips;
            entry->carries = std::move(carries);
            entry->rowsDone = std::move(rowsDone);
            entry->rowLeavesOut = std::move(rowLeavesOut);
            if (strips == 0)  // a world without columns has nothing to sum: one column of zeros
                for (int j = 0; j <= t.height; ++j) t.at(0, j) = Sums{};
            entry->ready = summed = strips == 0;
        }
    }
    if (!summed) entry->work();
    if (!entry->built.load(std::memory_order_acquire)) entry->finish(faults);
    last_.store(entry, std::memory_order_release);
    return entry->table;
}

void SummedAreaCache::forget(const void* data) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(data);
    if (it == entries_.end()) return;
    Entry* expected = it->second.get();
    last_.compare_exchange_strong(expected, nullptr);
    entries_.erase(it);
}

size_t SummedAreaCache::tablesBuilt() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace refhost
