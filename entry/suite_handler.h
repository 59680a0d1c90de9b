// SuiteHandler: the per-call cache of host suites. Each (name, version) pair
// is acquired at most once and released exactly once, when the handler ends.
#pragma once

#include "host/host.h"

namespace vant {

class SuiteHandler {
public:
    // Throws the host error code 516 when the host gives no basic suite.
    explicit SuiteHandler(const BasicSuite* basicSuite);
    ~SuiteHandler() { releaseAllSuites(); }

    SuiteHandler(const SuiteHandler&) = delete;
    SuiteHandler& operator=(const SuiteHandler&) = delete;

    // The cached suite of this pair, acquired from the host on first request.
    // Throws 516 when the host reports an error or hands back no suite.
    const void* acquireSuite(const char* name, int32_t version);

private:
    void releaseAllSuites() noexcept;

    struct Slot {
        const char* name;
        int32_t version;
        const void* suite;
    };
    // The six suites the effect uses; the rest of the slots stay free.
    static constexpr int kSlotCount = 8;

    const BasicSuite* basicSuite_;
    Slot slots_[kSlotCount];
};

}  // namespace vant
