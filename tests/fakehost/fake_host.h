// A small recording host for the module's unit tests. It hands the module a
// complete InData with every callback and suite, records each call with its
// arguments (and the order of all calls in `calls`), returns scripted codes,
// and counts suite acquisitions and releases by name and version.
//
// Callbacks without an effect handle (the basic suite, pow, sqrt, the print)
// find the host through a per-thread pointer: one FakeHost per test.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace fakehost {

struct CopyCall {
    EffectHandle effect;
    EffectWorld* src;
    EffectWorld* dst;
    bool hasSrcRect, hasDstRect;
    Rect srcRect, dstRect;
};

struct FillCall {
    EffectHandle effect;
    const Pixel8* color;
    bool hasRect;
    Rect rect;
    EffectWorld* world;
};

struct ParamCheckoutCall {
    EffectHandle effect;
    int32_t index, time, timeStep;
    uint32_t timeScale;
    ParamDef* def;
};

struct IterateCall {
    std::string suite;
    InData* inData;
    int32_t progressBase, progressFinal;
    EffectWorld* src;
    bool hasArea;
    Rect area;
    void* refcon;
    void* pixelFunc;
    EffectWorld* dst;
};

struct SampleCall {
    std::string function;  // "subpixel" or "area", with the depth: "subpixel8", "area16", ...
    EffectHandle effect;
    Fixed x, y;
    SampleParams params;
    void* dst;
};

struct LayerCheckoutCall {
    EffectHandle effect;
    int32_t index, checkoutId;
    RenderRequest request;
    int32_t time, timeStep;
    uint32_t timeScale;
    CheckoutResult* result;
};

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // --- what the module receives ---
    InData in{};
    OutData out{};
    InteractCallbacks inter{};
    UtilityCallbacks utils{};
    BasicSuite basic{};
    WorldSuite2 worldSuite{};
    Sampling8Suite1 sampling8{};
    Sampling16Suite1 sampling16{};
    SamplingFloatSuite1 samplingFloat{};
    Iterate8Suite1 iterate8{};
    Iterate16Suite1 iterate16{};
    IterateFloatSuite1 iterateFloat{};
    PreRenderCallbacks preRenderCb{};
    SmartRenderCallbacks smartRenderCb{};

    // Parameter store: what a checkout of each index hands out.
    ParamDef paramValues[9]{};
    void setSlider(int32_t index, double value);
    void setCheckbox(int32_t index, int32_t value);
    void setPopup(int32_t index, int32_t value);
    void setPoint(int32_t index, double x, double y);

    // --- scripted answers ---
    std::map<int32_t, HostError> checkoutCodes;  // by parameter index
    int addParamRefuseAt = 0;                     // 1-based call number, 0: never
    HostError addParamCode = 0;
    bool scribbleAfterAdd = false;                // the host overwrites the record it was handed
    HostError copyCode = 0, fillCode = 0, iterateCode = 0, sampleCode = 0;
    std::set<std::string> refusedSuites;          // acquisition returns an error
    std::set<std::string> emptySuites;            // acquisition succeeds but hands back nothing
    uint32_t reportedPixelFormat = kPixelFormatArgb32;
    bool worldSuiteWritesFormat = true;
    HostError worldSuiteCode = 0;                 // what get_pixel_format returns
    // Pre-render: the checkout result's maximum rectangle, and codes by call (1-based).
    Rect inputMaxRect{0, 0, 100, 100};
    std::map<int, HostError> layerCheckoutCodes;
    // Smart render: the worlds handed out and the codes.
    EffectWorld* inputWorldToHand = nullptr;
    EffectWorld* outputWorldToHand = nullptr;
    HostError layerPixelsCode = 0, outputCheckoutCode = 0;
    // Called at the start of every callback with its name; may throw.
    std::function<void(const std::string&)> beforeCall;
    // Called from every iterate after recording; its code is returned.
    std::function<HostError(const IterateCall&)> onIterate;

    // --- records ---
    std::vector<std::string> calls;  // every callback in order, e.g. "checkout 3", "acquire PF World Suite 2"
    std::vector<ParamDef> addedParams;
    std::vector<int32_t> addIndices;
    std::vector<ParamCheckoutCall> paramCheckouts;
    std::vector<ParamDef*> paramCheckins;
    std::vector<int32_t> paramCheckinIds;  // the record's id at check-in
    std::vector<CopyCall> copies;
    std::vector<FillCall> fills;
    std::vector<std::pair<double, double>> pows;
    std::vector<double> sqrts;
    std::vector<size_t> printSizes;
    std::vector<IterateCall> iterates;
    std::vector<SampleCall> samples;
    std::vector<LayerCheckoutCall> layerCheckouts;
    std::vector<int32_t> layerPixelCheckoutIds;
    int outputCheckouts = 0;
    std::vector<const EffectWorld*> pixelFormatQueries;
    std::map<std::string, int> acquired;  // "name version" → count
    std::map<std::string, int> released;

    int acquiredTotal() const;
    int releasedTotal() const;
    // Every suite handed out was released exactly once under the same pair.
    bool eachSuiteReleasedOnce() const;

    // --- extra records for the smart commands ---
    PreRenderInput preRenderInput{};
    PreRenderOutput preRenderOutput{};
    PreRenderExtra preRenderExtra{};
    SmartRenderInput smartRenderInput{};
    SmartRenderExtra smartRenderExtra{};

    // The module's entry, called with this host's records.
    HostError call(int32_t command, ParamDef** params = nullptr, EffectWorld* output = nullptr,
                   void* extra = nullptr);

    static FakeHost& current();
    void note(const std::string& what);

private:
    FakeHost* previous_;
};

// A world of w × h pixels of the given depth with its own storage.
struct TestWorld {
    TestWorld(int32_t width, int32_t height, size_t pixelBytes = 4);
    EffectWorld world{};
    std::vector<unsigned char> storage;
};

}  // namespace fakehost
