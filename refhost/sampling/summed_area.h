// Summed-area tables behind the area sampler: one per source world and
// frame, built on first use by every thread that asks for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "host/host.h"
#include "refhost/fault_injection.h"
#include "refhost/sampling/sums.h"
#include "refhost/sampling/table_memory.h"
#include "refhost/sampling/table_pixels.h"

namespace refhost {

// Pixel (i, j) covers [i, i+1] × [j, j+1] in edge coordinates (u = x + kCentreToEdge).
// at(i, j) sums the pixels left of column i and above row j.
struct SummedAreaTable {
    int width = 0, height = 0;
    SumsBlock sums;  // (height + 1) rows of (width + 1)
    // Pixels left out of the sums (table_pixels.h), counted the same way, for
    // a world that has any (null otherwise, as for almost every picture).
    // Only the rows of counts that differ from the row above are kept: row j
    // is row leftOutRowOf[j] of leftOutRows. Counts wrap at 2^32, which only
    // a box of 2^32 pixels could reach.
    std::unique_ptr<uint32_t[]> leftOutRowOf;  // height + 1
    std::unique_ptr<uint32_t[]> leftOutRows;   // rows of stride()

    size_t stride() const { return static_cast<size_t>(width) + 1; }
    Sums& at(int i, int j) { return sums[static_cast<size_t>(j) * stride() + static_cast<size_t>(i)]; }
    const Sums& at(int i, int j) const { return sums[static_cast<size_t>(j) * stride() + static_cast<size_t>(i)]; }

    // Whether the box [u0, u1] × [v0, v1] (u0 < u1, v0 < v1) overlaps a pixel
    // left out of the sums. The pixels it overlaps are those of the columns
    // from floor(u0) to before ceil(u1) and the rows from floor(v0) to before
    // ceil(v1), the same ones a direct sum adds.
    bool leavesOut(double u0, double u1, double v0, double v1) const {
        return leftOutRowOf && leftOutIn(u0, u1, v0, v1) != 0;
    }
    // How many of them it overlaps (out of line: only worlds with such pixels ask).
    uint32_t leftOutIn(double u0, double u1, double v0, double v1) const;

    // Asks the memory for the table cells integral(u, v) will read, so that
    // the four corners of a box are fetched side by side.
    void prefetch(double u, double v) const {
        u = std::clamp(u, 0.0, static_cast<double>(width));
        v = std::clamp(v, 0.0, static_cast<double>(height));
        const int i = std::min(static_cast<int>(u), width - 1);
        const int j = std::min(static_cast<int>(v), height - 1);
        __builtin_prefetch(&at(i, j));
        __builtin_prefetch(&at(i + 1, j).b);
        __builtin_prefetch(&at(i, j + 1));
        __builtin_prefetch(&at(i + 1, j + 1).b);
    }

    // The integral of the piecewise-constant image up to (u, v): bilinear
    // inside each cell, so interpolating the table is exact.
    Sums integral(double u, double v) const {
        u = std::clamp(u, 0.0, static_cast<double>(width));
        v = std::clamp(v, 0.0, static_cast<double>(height));
        const int i = std::min(static_cast<int>(u), width - 1);
        const int j = std::min(static_cast<int>(v), height - 1);
        const double fu = u - i, fv = v - j;
        const Sums &s00 = at(i, j), &s10 = at(i + 1, j), &s01 = at(i, j + 1), &s11 = at(i + 1, j + 1);
        auto one = [&](double Sums::*c) {
            const double col = s10.*c - s00.*c, row = s01.*c - s00.*c;
            const double cell = (s11.*c - s10.*c) - (s01.*c - s00.*c);
            return s00.*c + fu * col + fv * row + (fu * fv) * cell;
        };
        return Sums{one(&Sums::a), one(&Sums::r), one(&Sums::g), one(&Sums::b)};
    }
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

}  // namespace refhost
