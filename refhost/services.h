// The host services behind the callback and suite tables, and the per-call
// context that an effect handle points to. Host::render and Module::load
// build one context per command sequence; tests build their own to drive the
// services directly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host.h"
#include "refhost/fault_injection.h"
#include "refhost/refhost.h"

namespace refhost {

// A fixed set of worker threads that run queued tasks. The iterate service
// hands a frame's rows to it in chunks; the calling thread works too, so a
// pool of size 1 has no worker thread at all.
class WorkerPool {
public:
    explicit WorkerPool(int threads);  // 0: all cores
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return size_; }  // threads that work on one iterate, caller included
    void submit(std::function<void()> task);

private:
    void work();
    int size_ = 1;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
};

// Summed-area tables of one source world, built once on first use.
struct SummedAreaTable;
// Sums of alpha and alpha-weighted colour.
// Plain (no initialisers) so that a table can be allocated without clearing.
struct Sums {
    double a, r, g, b;
};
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

class SummedAreaCache {
public:
    SummedAreaCache();
    ~SummedAreaCache();
    // The table of this world, built by the first caller; thread-safe.
    // Throws std::bad_alloc when the table cannot be allocated; the next
    // caller tries again.
    const SummedAreaTable& tableFor(const EffectWorld& world);
    size_t tablesBuilt() const;
    // Drops the table of pixels that are about to be freed (a disposed world),
    // so that a new world at the same address gets a table of its own. A
    // world's pixels are taken not to change within a frame otherwise.
    void forget(const void* data);

private:
    struct Entry;
    mutable std::mutex mutex_;
    std::map<const void*, std::unique_ptr<Entry>> entries_;
    std::atomic<Entry*> last_{nullptr};  // the table asked for last, once built

public:
    FaultInjector* faults = nullptr;  // tests: a table's allocation may fail
    TableMemory* memory = nullptr;    // tables' memory kept across frames (null: allocated afresh)
};

struct Checkout {
    Rect requested{};
    EffectWorld world{};  // a view of the input layer over the requested rectangle
    bool checkedIn = false;
};

// What an EffectHandle handed to the module points to.
struct CallContext {
    static constexpr uint32_t kMagic = 0x56524854;  // marks a live context
    uint32_t magic = kMagic;

    // Iterate: the pool (null: rows run on the calling thread), chunking,
    // interrupt and progress. Progress is called from worker threads, one
    // call at a time.
    WorkerPool* pool = nullptr;
    int rowsPerChunk = 0;  // 0: chosen from the area and the pool size
    const std::atomic<bool>* interrupt = nullptr;
    std::function<void(int64_t rowsDone, int64_t rowsTotal)> progress;
    std::mutex progressMutex;

    // Params Setup: add_param appends here.
    std::vector<ParamDef>* addedParams = nullptr;

    // Parameter checkout at render time.
    const ParamStore* params = nullptr;
    double pointScaleX = 1.0, pointScaleY = 1.0;  // full-res layer pixels to render pixels
    const EffectWorld* layerWorld = nullptr;      // parameter 0, at render resolution

    // Layer checkouts of one frame.
    int32_t frameTime = 0, frameTimeStep = 1;
    uint32_t frameTimeScale = 1;
    RationalScale pixelAspect{1, 1};
    std::map<int32_t, Checkout> checkouts;
    std::vector<int32_t> checkoutOrder;           // ids in the order they were made
    EffectWorld* outputWorld = nullptr;           // for checkout_output
    std::mutex checkoutMutex;

    // Area sampling and worlds made through the World Suite.
    SummedAreaCache summedAreas;
    std::mutex worldsMutex;
    std::map<void*, std::unique_ptr<Image>> madeWorlds;

    // Tests: the frame's fault plan (null: nothing fails).
    FaultInjector* faults = nullptr;

    EffectHandle handle() { return this; }
};

// The context behind a handle, or null when the handle is not one of ours.
CallContext* contextOf(EffectHandle handle);

// The host's tables, valid for the life of the program.
const BasicSuite* basicSuite();
const InteractCallbacks* interactCallbacks();
const UtilityCallbacks* utilityCallbacks();
const PreRenderCallbacks* preRenderCallbacks();
const SmartRenderCallbacks* smartRenderCallbacks();

// Balance of suite acquisitions over releases, over the whole program.
int64_t suitesHeld();

// The parameter record of one index at a time, as parameter checkout fills it.
HostError fillParamRecord(const CallContext& ctx, int32_t index, double frame, ParamDef* out);

}  // namespace refhost
