// The parameter store with keyframes.
#include <algorithm>

#include "refhost/refhost.h"

namespace refhost {

namespace {

// Kinds not listed here hold the earlier key's value between two keys.
bool interpolates(ParamKind kind) {
    return kind == kParamSlider || kind == kParamFixedSlider || kind == kParamAngle || kind == kParamPoint;
}

}  // namespace

ParamStore::ParamStore(const ModuleInfo& info, int layerWidth, int layerHeight) {
    // At least one slot, so that tracks_[0] exists even when the module reports no parameters.
    tracks_.resize(static_cast<size_t>(std::max(1, info.numParams)));
    tracks_[0].info.kind = kParamLayer;
    for (const ParamInfo& p : info.params) {
        // A slot that no declaration fills keeps an empty key list, which keyAt reads as 0.
        if (p.index < 1 || p.index >= static_cast<int>(tracks_.size())) continue;
        Track& t = tracks_[static_cast<size_t>(p.index)];
        t.info = p;
        // Percentages become layer pixels: 50 on a layer 1920 wide gives x = 960.
        if (p.kind == kParamPoint)
            t.keys.push_back(Key{0, p.defaultXPercent / 100.0 * layerWidth, p.defaultYPercent / 100.0 * layerHeight});
        else
            t.keys.push_back(Key{0, p.defaultValue, 0});
    }
    // A single static key holds at every frame; the first addKey replaces it.
    staticValue_.assign(tracks_.size(), true);
}

const ParamInfo& ParamStore::info(int index) const {
    if (index < 0 || index >= count())
        throw HostFailure("there is no parameter " + std::to_string(index) + " (the module declares " +
                          std::to_string(count() - 1) + ")");
    return tracks_[static_cast<size_t>(index)].info;
}

int ParamStore::count() const { return static_cast<int>(tracks_.size()); }

// Every setter comes through here before it changes anything, so a bad index or the wrong kind
// throws with the store untouched. info() accepts index 0, hence the separate check for the layer.
ParamStore::Track& ParamStore::track(int index, bool point) {
    const ParamInfo& p = info(index);
    if (index == 0) throw HostFailure("parameter 0 is the input layer; it has no value to set");
    if ((p.kind == kParamPoint) != point)
        throw HostFailure("parameter " + std::to_string(index) + " (" + (p.name.empty() ? p.label : p.name) + ") is " +
                          (point ? "not a point" : "a point: give it x and y"));
    return tracks_[static_cast<size_t>(index)];
}

// Drops all earlier keys. The frame 0 in the new key has no effect, since keyAt returns a lone key
// at every time.
void ParamStore::set(int index, double value) {
    Track& t = track(index, false);
    t.keys.assign(1, Key{0, value, 0});
    staticValue_[static_cast<size_t>(index)] = true;
}

void ParamStore::setPoint(int index, double x, double y) {
    Track& t = track(index, true);
    t.keys.assign(1, Key{0, x, y});
    staticValue_[static_cast<size_t>(index)] = true;
}

void ParamStore::addKey(int index, double frame, double value) {
    Track& t = track(index, false);
    insertKey(index, t, Key{frame, value, 0});
}

void ParamStore::addPointKey(int index, double frame, double x, double y) {
    Track& t = track(index, true);
    insertKey(index, t, Key{frame, x, y});
}

// Keeps the keys sorted by frame with no two at the same frame; the searches here and the division
// in keyAt rely on both.
void ParamStore::insertKey(int index, Track& t, const Key& key) {
    // The flag is needed because a lone keyframe looks just like a static value. After set(3, 5),
    // keys at frames 10 and 20 leave two keys, and the 5 is gone.
    if (staticValue_[static_cast<size_t>(index)]) {
        t.keys.clear();
        staticValue_[static_cast<size_t>(index)] = false;
    }
    auto it = std::lower_bound(t.keys.begin(), t.keys.end(), key.frame,
                               [](const Key& k, double f) { return k.frame < f; });
    if (it != t.keys.end() && it->frame == key.frame)
        *it = key;  // a second key at the same frame replaces the first
    else
        t.keys.insert(it, key);
}

// Does not check the index; callers run info() first.
ParamStore::Key ParamStore::keyAt(int index, double frame) const {
    const Track& t = tracks_[static_cast<size_t>(index)];
    if (t.keys.empty()) return Key{frame, 0, 0};
    // Times outside the keys take the nearest end key. Past these two returns, the search below
    // always finds a key on either side.
    if (t.keys.size() == 1 || frame <= t.keys.front().frame) return t.keys.front();
    if (frame >= t.keys.back().frame) return t.keys.back();
    // The first key strictly later than frame, so a.frame <= frame < b.frame and the divisor is
    // above zero.
    auto after = std::upper_bound(t.keys.begin(), t.keys.end(), frame,
                                  [](double f, const Key& k) { return f < k.frame; });
    const Key& b = *after;
    const Key& a = *(after - 1);
    if (!interpolates(t.info.kind) || frame == a.frame) return a;  // hold until the next key
    // Keys of 0 at frame 10 and 100 at frame 20, read at 12.5, give s = 0.25 and the value 25.
    const double s = (frame - a.frame) / (b.frame - a.frame);
    return Key{frame, a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s};
}

double ParamStore::valueAt(int index, double frame) const {
    // Called only for its throw on a bad index.
    info(index);
    return keyAt(index, frame).x;
}

std::pair<double, double> ParamStore::pointAt(int index, double frame) const {
    info(index);
    const Key k = keyAt(index, frame);
    return {k.x, k.y};
}

}  // namespace refhost
