// The basic suite: the suites this host serves, by name and version, and
// the balance of acquisitions over releases.
#include <atomic>
#include <cstring>

#include "refhost/fault_injection.h"
#include "refhost/services/tables.h"

namespace refhost {

namespace {

std::atomic<int64_t> gSuitesHeld{0};

const void* findSuite(const char* name, int32_t version) {
    if (!name) return nullptr;
    struct Entry {
        const char* name;
        int32_t version;
        const void* suite;
    };
    const Entry table[] = {
        {kWorldSuiteName, kWorldSuiteVersion2, worldSuite()},
        {kSampling8SuiteName, kSuiteVersion1, samplingSuite(Depth::U8)},
        {kSampling16SuiteName, kSuiteVersion1, samplingSuite(Depth::U16)},
        {kSamplingFloatSuiteName, kSuiteVersion1, samplingSuite(Depth::F32)},
        {kIterate8SuiteName, kSuiteVersion1, iterateSuite(Depth::U8)},
        {kIterate16SuiteName, kSuiteVersion1, iterateSuite(Depth::U16)},
        {kIterateFloatSuiteName, kSuiteVersion1, iterateSuite(Depth::F32)},
    };
    for (const Entry& e : table)
        if (version == e.version && std::strcmp(name, e.name) == 0) return e.suite;
    return nullptr;
}

// The basic suite's calls carry no effect handle: faults come from the
// injector of the frame running on this thread.
HostError acquireSuite(const char* name, int32_t version, const void** suite) {
    if (!suite) return kErrBadCallbackParam;
    FaultInjector* faults = currentFaultInjector();
    if (injectedFault(faults, FaultSite::Suite)) {
        faults->suiteRefused(name);
        *suite = nullptr;
        return kErrBadCallbackParam;
    }
    *suite = findSuite(name, version);
    if (!*suite) return kErrBadCallbackParam;
    gSuitesHeld.fetch_add(1);
    if (faults) faults->suiteAcquired(name, version);
    return kErrNone;
}

HostError releaseSuite(const char* name, int32_t version) {
    if (!findSuite(name, version)) return kErrBadCallbackParam;
    gSuitesHeld.fetch_sub(1);
    if (FaultInjector* faults = currentFaultInjector()) faults->suiteReleased(name, version);
    return kErrNone;
}

constexpr BasicSuite kBasicSuite{acquireSuite, releaseSuite};

}  // namespace

const BasicSuite* basicSuite() { return &kBasicSuite; }
int64_t suitesHeld() { return gSuitesHeld.load(); }

}  // namespace refhost
