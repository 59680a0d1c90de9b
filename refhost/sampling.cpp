// The sampling suites of the three depths, the summed-area tables behind the
// area sampler, and the box filter of downsampled renders.
//
// Every sampler works in double. Colour is straight in the worlds, so each
// sampler sums alpha and alpha × colour with the same weights and divides
// the second by the first: a lone pixel with weight 1 gives (a·c)/a, which is
// c exactly for every depth (a product of two floats is exact in double).
// Two 8-bit cases (the sub-pixel sample inside the world, and boxes summed
// directly) sum in integers instead: there the double sums are exact, so the
// integer sums are the same numbers, only cheaper to form.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "refhost/pixels.h"
#include "refhost/services.h"

namespace refhost {

namespace {

template <class P> void addPixel(Sums& s, const P& p, double weight) {
    const double wa = weight * static_cast<double>(p.alpha);
    s.a += wa;
    s.r += wa * static_cast<double>(p.red);
    s.g += wa * static_cast<double>(p.green);
    s.b += wa * static_cast<double>(p.blue);
}

// Writes colour = sums / alpha sum and alpha = alpha sum / coverage. No
// alpha gives transparent black.
template <class P> void storeSums(const Sums& s, double coverage, P* dst) {
    using T = PixelTraits<P>;
    if (!(s.a > 0.0)) {
        *dst = P{};
        return;
    }
    dst->alpha = T::store(s.a / coverage);
    dst->red = T::store(s.r / s.a);
    dst->green = T::store(s.g / s.a);
    dst->blue = T::store(s.b / s.a);
}

template <class P> bool worldHolds(const EffectWorld* w) {
    return w && worldPixelFormat(*w) == PixelTraits<P>::kFormat && w->width >= 0 && w->height >= 0 &&
           (w->data || w->width == 0 || w->height == 0);
}

bool inside(const EffectWorld& w, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < w.width && y < w.height;
}

template <class P> HostError nearestSample(EffectHandle, Fixed x16, Fixed y16, const SampleParams* params, P* dst) {
    if (!params || !dst || !worldHolds<P>(params->src)) return kErrBadCallbackParam;
    const EffectWorld& w = *params->src;
    const auto x = static_cast<int64_t>(std::floor(fixedToDouble(x16) + 0.5));
    const auto y = static_cast<int64_t>(std::floor(fixedToDouble(y16) + 0.5));
    *dst = inside(w, x, y) ? *pixelAt<P>(w, static_cast<int>(x), static_cast<int>(y)) : P{};
    return kErrNone;
}

// The 8-bit interior case in integers. With 16-bit fractions every weight
// is an integer w over 2^32, w·alpha fits 40 bits and w·alpha·colour 48, so
// the double sums of the general case are exact and equal these integer sums
// over 2^32: the same quotients, the same rounding, bit for bit.
void bilinear8Interior(const Pixel8* row0, const Pixel8* row1, Fixed x16, Fixed y16, Pixel8* dst) {
    const uint64_t fx = static_cast<uint64_t>(x16 & 0xffff), fy = static_cast<uint64_t>(y16 & 0xffff);
    const uint64_t weights[4] = {(65536 - fx) * (65536 - fy), fx * (65536 - fy), (65536 - fx) * fy, fx * fy};
    const Pixel8* taps[4] = {&row0[0], &row0[1], &row1[0], &row1[1]};
    uint64_t a = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
        const uint64_t wa = weights[k] * taps[k]->alpha;
        a += wa;
        r += wa * taps[k]->red;
        g += wa * taps[k]->green;
        b += wa * taps[k]->blue;
    }
    if (a == 0) {
        *dst = Pixel8{};
        return;
    }
    using T = PixelTraits<Pixel8>;
    const double sumA = static_cast<double>(a);
    dst->alpha = static_cast<uint8_t>((a + (uint64_t{1} << 31)) >> 32);  // a ÷ 2^32 rounded; at most 255
    dst->red = T::store(static_cast<double>(r) / sumA);
    dst->green = T::store(static_cast<double>(g) / sumA);
    dst->blue = T::store(static_cast<double>(b) / sumA);
}

// Bilinear between the four surrounding centres; outside is transparent.
// The position is taken in 16.16 so that the cell and the fractions come
// exactly from its bits: x16 >> 16 is floor(x), the low 16 bits are x - floor(x).
template <class P> void bilinear(const EffectWorld& w, Fixed x16, Fixed y16, P* dst) {
    const int64_t ix = x16 >> 16, iy = y16 >> 16;
    const double fx = static_cast<double>(x16 & 0xffff) / 65536.0, fy = static_cast<double>(y16 & 0xffff) / 65536.0;
    const double wx[2] = {1.0 - fx, fx};
    const double wy[2] = {1.0 - fy, fy};
    Sums s{};
    if (ix >= 0 && iy >= 0 && ix + 1 < w.width && iy + 1 < w.height) {
        // All four taps inside the world (the common case): no per-tap checks.
        const P* rows[2] = {pixelAt<P>(w, static_cast<int>(ix), static_cast<int>(iy)),
                            pixelAt<P>(w, static_cast<int>(ix), static_cast<int>(iy + 1))};
        if constexpr (std::is_same_v<P, Pixel8>) {
            bilinear8Interior(rows[0], rows[1], x16, y16, dst);
            return;
        }
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const double weight = wx[i] * wy[j];
                if (weight != 0.0) addPixel(s, rows[j][i], weight);
            }
    } else {
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const double weight = wx[i] * wy[j];
                if (weight == 0.0 || !inside(w, ix + i, iy + j)) continue;
                addPixel(s, *pixelAt<P>(w, static_cast<int>(ix + i), static_cast<int>(iy + j)), weight);
            }
    }
    storeSums(s, 1.0, dst);
}

// A position exactly on a pixel centre returns that pixel unchanged, bit for
// bit, the colour of a transparent pixel included; outside, transparent black.
template <class P> bool copyOnCentre(const EffectWorld& w, Fixed x16, Fixed y16, P* dst) {
    if ((x16 & 0xffff) != 0 || (y16 & 0xffff) != 0) return false;
    const int64_t x = x16 >> 16, y = y16 >> 16;
    *dst = inside(w, x, y) ? *pixelAt<P>(w, static_cast<int>(x), static_cast<int>(y)) : P{};
    return true;
}

template <class P> HostError subpixelSample(EffectHandle, Fixed x16, Fixed y16, const SampleParams* params, P* dst) {
    if (!params || !dst || !worldHolds<P>(params->src)) return kErrBadCallbackParam;
    if (copyOnCentre(*params->src, x16, y16, dst)) return kErrNone;
    bilinear(*params->src, x16, y16, dst);
    return kErrNone;
}

// Boxes that touch at most this many pixels are summed directly, so small
// boxes (the one-pixel box above all) are exact at every depth.
constexpr int64_t kDirectSumPixels = 16;

}  // namespace

// Pixel (i, j) covers [i, i+1] × [j, j+1] in edge coordinates (u = x + 0.5).
// at(i, j) sums the pixels left of column i and above row j.
struct SummedAreaTable {
    int width = 0, height = 0;
    SumsBlock sums;  // (height + 1) rows of (width + 1)

    size_t stride() const { return static_cast<size_t>(width) + 1; }
    Sums& at(int i, int j) { return sums[static_cast<size_t>(j) * stride() + static_cast<size_t>(i)]; }
    const Sums& at(int i, int j) const { return sums[static_cast<size_t>(j) * stride() + static_cast<size_t>(i)]; }

    // The integral of the piecewise-constant image up to (u, v): bilinear
    // inside each cell, so interpolating the table is exact.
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

namespace {

// Overlap of [lo, hi] with the unit interval [k, k + 1].
double overlap(double lo, double hi, double k) { return std::max(0.0, std::min(hi, k + 1.0) - std::max(lo, k)); }

// Sums over the box [u0, u1] × [v0, v1] (edge coordinates), each pixel
// weighted by its overlap, straight from the pixels.
template <class P> Sums directBoxSums(const EffectWorld& w, double u0, double u1, double v0, double v1) {
    Sums s{};
    const auto i0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(u0)));
    const auto i1 = std::min<int64_t>(w.width, static_cast<int64_t>(std::ceil(u1)));
    const auto j0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(v0)));
    const auto j1 = std::min<int64_t>(w.height, static_cast<int64_t>(std::ceil(v1)));
    for (int64_t j = j0; j < j1; ++j) {
        const double wy = overlap(v0, v1, static_cast<double>(j));
        if (wy == 0.0) continue;
        for (int64_t i = i0; i < i1; ++i) {
            const double wx = overlap(u0, u1, static_cast<double>(i));
            if (wx == 0.0) continue;
            addPixel(s, *pixelAt<P>(w, static_cast<int>(i), static_cast<int>(j)), wx * wy);
        }
    }
    return s;
}

// The same sums for an 8-bit box of at most kDirectSumPixels pixels, in
// integers. The box's edges are 16.16 values, so every overlap is an integer
// over 2^16, every weight an integer over 2^32, and with at most 16 pixels of
// weight 1 or less the colour sums stay below 2^52: the double sums above are
// exact and equal these over 2^32, which is what is returned.
Sums directBoxSums8(const EffectWorld& w, Fixed x16, Fixed y16, Fixed rx16, Fixed ry16) {
    // Edge coordinates in 1/65536 of a pixel: pixel i covers [i·65536, (i+1)·65536].
    const int64_t u0 = int64_t{x16} - rx16 + kFixedHalf, u1 = int64_t{x16} + rx16 + kFixedHalf;
    const int64_t v0 = int64_t{y16} - ry16 + kFixedHalf, v1 = int64_t{y16} + ry16 + kFixedHalf;
    const int64_t i0 = std::max<int64_t>(0, u0 >> 16), i1 = std::min<int64_t>(w.width, (u1 + 0xffff) >> 16);
    const int64_t j0 = std::max<int64_t>(0, v0 >> 16), j1 = std::min<int64_t>(w.height, (v1 + 0xffff) >> 16);
    if (i0 >= i1 || j0 >= j1) return Sums{};  // wholly outside, or a world without pixels
    auto overlap16 = [](int64_t lo, int64_t hi, int64_t k) {
        return static_cast<uint64_t>(std::max<int64_t>(0, std::min(hi, (k + 1) << 16) - std::max(lo, k << 16)));
    };
    uint64_t a = 0, r = 0, g = 0, b = 0;
    for (int64_t j = j0; j < j1; ++j) {
        const uint64_t wy = overlap16(v0, v1, j);
        const Pixel8* row = pixelAt<Pixel8>(w, 0, static_cast<int>(j));
        for (int64_t i = i0; i < i1; ++i) {
            const Pixel8& p = row[i];
            const uint64_t wa = wy * overlap16(u0, u1, i) * p.alpha;
            a += wa;
            r += wa * p.red;
            g += wa * p.green;
            b += wa * p.blue;
        }
    }
    constexpr double kUnit = 1.0 / 4294967296.0;  // 2^-32, so the products below are exact
    return Sums{static_cast<double>(a) * kUnit, static_cast<double>(r) * kUnit, static_cast<double>(g) * kUnit,
                static_cast<double>(b) * kUnit};
}

template <class P> HostError areaSample(EffectHandle effect, Fixed x16, Fixed y16, const SampleParams* params, P* dst) {
    if (!params || !dst || !worldHolds<P>(params->src)) return kErrBadCallbackParam;
    const EffectWorld& w = *params->src;
    // A one-pixel box on a centre is exactly that pixel.
    if (params->x_radius == kFixedHalf && params->y_radius == kFixedHalf && copyOnCentre(w, x16, y16, dst))
        return kErrNone;
    const double x = fixedToDouble(x16), y = fixedToDouble(y16);
    const double rx = fixedToDouble(params->x_radius), ry = fixedToDouble(params->y_radius);
    if (!(rx > 0.0) || !(ry > 0.0)) {
        // A box without area has no mean: such a block is sampled at the point.
        bilinear(w, x16, y16, dst);
        return kErrNone;
    }
    const double u0 = x - rx + 0.5, u1 = x + rx + 0.5, v0 = y - ry + 0.5, v1 = y + ry + 0.5;
    const double coverage = 4.0 * rx * ry;
    const double touched = (std::ceil(u1) - std::floor(u0)) * (std::ceil(v1) - std::floor(v0));
    CallContext* ctx = contextOf(effect);
    Sums s{};
    if constexpr (std::is_same_v<P, Pixel8>) {
        if (touched <= static_cast<double>(kDirectSumPixels)) {
            storeSums(directBoxSums8(w, x16, y16, params->x_radius, params->y_radius), coverage, dst);
            return kErrNone;
        }
    }
    if (touched <= static_cast<double>(kDirectSumPixels) || !ctx || w.width == 0 || w.height == 0) {
        s = directBoxSums<P>(w, u0, u1, v0, v1);
    } else {
        const SummedAreaTable* table = nullptr;
        try {
            table = &ctx->summedAreas.tableFor(w);
        } catch (const std::bad_alloc&) {
            return kErrOutOfMemory;
        }
        const SummedAreaTable& t = *table;
        t.prefetch(u1, v1), t.prefetch(u0, v1), t.prefetch(u1, v0), t.prefetch(u0, v0);
        const Sums a = t.integral(u1, v1), b = t.integral(u0, v1), c = t.integral(u1, v0), d = t.integral(u0, v0);
        s = Sums{(a.a - b.a) - (c.a - d.a), (a.r - b.r) - (c.r - d.r), (a.g - b.g) - (c.g - d.g),
                 (a.b - b.b) - (c.b - d.b)};
        if (s.a < 1e-12 * std::max(1.0, std::abs(a.a))) s = Sums{};  // cancellation leftovers of an empty box
    }
    storeSums(s, coverage, dst);
    return kErrNone;
}

constexpr Sampling8Suite1 kSampling8{nearestSample<Pixel8>, subpixelSample<Pixel8>, areaSample<Pixel8>};
constexpr Sampling16Suite1 kSampling16{nearestSample<Pixel16>, subpixelSample<Pixel16>, areaSample<Pixel16>};
constexpr SamplingFloatSuite1 kSamplingFloat{nearestSample<PixelFloat>, subpixelSample<PixelFloat>,
                                             areaSample<PixelFloat>};

}  // namespace

const void* samplingSuite(Depth depth) {
    switch (depth) {
        case Depth::U8: return &kSampling8;
        case Depth::U16: return &kSampling16;
        case Depth::F32: return &kSamplingFloat;
    }
    return nullptr;
}

// One table and its build, in one pass over the pixels. The table is cut
// into strips of columns; a strip runs down the rows, carrying each row's
// running sums in from the strip to its left and adding the table row above:
// at(i + 1, j + 1) = (running sum of row j up to pixel i) + at(i + 1, j), the
// same additions in the same order as a pass along the rows followed by one
// down the columns. Every thread that asks for the table while it is being
// built takes the next strip, so the pool's threads, which all reach their
// first large box at about the same time, build it together: strip k works
// one row behind strip k - 1, and each thread writes only its own strip.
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
    std::atomic<bool> built{false};  // read without the lock on the sampler's fast path
    TableMemory* memory = nullptr;    // where the table's block goes back to
    size_t capacity = 0;              // sums in the table's block

    ~Entry() {
        if (memory && table.sums) memory->give(std::move(table.sums), capacity);
    }

    template <class P> void strip(int k) {
        const int i0 = k * kColumnsPerStrip, i1 = std::min(world.width, i0 + kColumnsPerStrip);
        for (int j = 0; j < world.height; ++j) {
            Sums run{};
            if (k > 0) {
                // The strip to the left runs on another thread that took its strip first.
                for (int spins = 0; rowsDone[k - 1].load(std::memory_order_acquire) <= j; ++spins)
                    if (spins > 64) std::this_thread::yield();
                run = carries[static_cast<size_t>(k - 1) * static_cast<size_t>(world.height) + static_cast<size_t>(j)];
            }
            const P* row = pixelAt<P>(world, 0, j);
            Sums* here = &table.at(0, j + 1);
            if (k == 0) here[0] = Sums{};
            if (j == 0) {
                for (int i = i0; i < i1; ++i) {
                    addPixel(run, row[i], 1.0);
                    here[i + 1] = run;
                }
            } else {
                const Sums* above = &table.at(0, j);
                for (int i = i0; i < i1; ++i) {
                    addPixel(run, row[i], 1.0);
                    here[i + 1] = Sums{run.a + above[i + 1].a, run.r + above[i + 1].r, run.g + above[i + 1].g,
                                       run.b + above[i + 1].b};
                }
            }
            carries[static_cast<size_t>(k) * static_cast<size_t>(world.height) + static_cast<size_t>(j)] = run;
            rowsDone[k].store(j + 1, std::memory_order_release);
        }
    }

    void work() {
        for (int k; (k = nextStrip.fetch_add(1)) < strips;) {
            switch (worldPixelFormat(world)) {
                case kPixelFormatArgb64: strip<Pixel16>(k); break;
                case kPixelFormatArgb128: strip<PixelFloat>(k); break;
                default: strip<Pixel8>(k); break;
            }
            if (stripsDone.fetch_add(1) + 1 == strips) {
                std::lock_guard lock(mutex);
                ready = true;
                built.store(true, std::memory_order_release);
                changed.notify_all();
            }
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready; });
    }
};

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
    {
        std::lock_guard lock(entry->mutex);
        if (entry->ready) return entry->table;
        if (!entry->started) {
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
            if (strips == 0)  // a world without columns has nothing to sum: one column of zeros
                for (int j = 0; j <= t.height; ++j) t.at(0, j) = Sums{};
            entry->ready = strips == 0;
            entry->built.store(entry->ready, std::memory_order_release);
        }
    }
    entry->work();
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

// --- Box filter of downsampled renders ---
//
// Render pixel (j, k) sits on the full-resolution position (N·j, M·k), so a
// point scaled by 1/N lands where the image went; it holds the mean of the
// full-resolution box [N·j − N/2, N·j + N/2] × [M·k − M/2, M·k + M/2], with
// only the part inside the layer counted, so edges keep their alpha.
namespace {

template <class P> void boxFilter(const Image& src, Image& dst, int nx, int ny) {
    const EffectWorld& w = src.world();
    const double areaX = nx, areaY = ny;
    for (int k = 0; k < dst.height(); ++k) {
        const double cy = static_cast<double>(k) * areaY;
        const double v0 = std::max(0.0, cy - areaY / 2 + 0.5), v1 = std::min<double>(w.height, cy + areaY / 2 + 0.5);
        P* out = dst.row<P>(k);
        for (int j = 0; j < dst.width(); ++j) {
            const double cx = static_cast<double>(j) * areaX;
            const double u0 = std::max(0.0, cx - areaX / 2 + 0.5), u1 = std::min<double>(w.width, cx + areaX / 2 + 0.5);
            const Sums s = directBoxSums<P>(w, u0, u1, v0, v1);
            storeSums(s, (u1 - u0) * (v1 - v0), &out[j]);
        }
    }
}

}  // namespace

Image boxDownsample(const Image& src, int factorX, int factorY) {
    if (factorX < 1 || factorY < 1) throw HostFailure("downsample factors must be 1 or more");
    if (factorX == 1 && factorY == 1) return src;
    Image dst(src.depth(), (src.width() + factorX - 1) / factorX, (src.height() + factorY - 1) / factorY);
    switch (src.depth()) {
        case Depth::U8: boxFilter<Pixel8>(src, dst, factorX, factorY); break;
        case Depth::U16: boxFilter<Pixel16>(src, dst, factorX, factorY); break;
        case Depth::F32: boxFilter<PixelFloat>(src, dst, factorX, factorY); break;
    }
    return dst;
}

}  // namespace refhost
