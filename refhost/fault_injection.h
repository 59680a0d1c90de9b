// Fault injection, for tests: makes the n-th call at one host service of a
// frame fail, as a host under pressure would. Calls are counted per frame
// and only while the module runs a command; the host's own use of its
// services is never counted and never fails.
//
// A plan comes from RenderSettings::fault, or, for programs built on this
// host (the renderer), from the environment variable VANTORELLE_FAULT =
// "SITE:N[:CODE]", SITE one of suite, param, layer, copy, fill, alloc.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/host.h"

namespace refhost {

enum class FaultSite { Suite, Param, Layer, Copy, Fill, Allocation };
constexpr int kFaultSites = 6;
const char* faultSiteName(FaultSite site);

struct FaultPlan {
    FaultSite site = FaultSite::Suite;
    int64_t nth = 1;        // the first call at the site is 1
    HostError code = 7;     // what a refused checkout, copy or fill returns;
                            // a refused suite returns 516, a failed
                            // allocation is the host's out-of-memory 4
};

// "SITE:N[:CODE]"; nothing for text that is not a plan.
std::optional<FaultPlan> parseFaultPlan(const std::string& text);
std::optional<FaultPlan> faultPlanFromEnvironment();

// What one frame's services saw.
struct FaultReport {
    std::array<int64_t, kFaultSites> calls{};  // counted calls per site
    bool fired = false;                        // the planned call was reached
    std::string refusedSuite;                  // name of the refused suite, if that was the site
    std::map<std::string, int64_t> suitesHeld; // acquisitions minus releases, by "name/version"
    bool overReleased = false;                 // a suite released more often than acquired
};

// Per frame; lives in the frame's CallContext.
class FaultInjector {
public:
    explicit FaultInjector(std::optional<FaultPlan> plan) : plan_(plan) {}
    // Counts a call at the site; true when this call is to fail.
    bool fails(FaultSite site);
    HostError code() const { return plan_ ? plan_->code : kErrNone; }
    void setModuleRunning(bool running) { moduleRunning_.store(running); }

    void suiteAcquired(const char* name, int32_t version);
    void suiteReleased(const char* name, int32_t version);
    void suiteRefused(const char* name);
    FaultReport report() const;

private:
    std::optional<FaultPlan> plan_;
    std::atomic<bool> moduleRunning_{false};
    mutable std::mutex mutex_;
    FaultReport report_;
};

// The injector of the frame running on this thread (the thread that called
// the module's entry): the basic suite's calls carry no effect handle.
FaultInjector* currentFaultInjector();
void setCurrentFaultInjector(FaultInjector* injector);

// The check at every service: counts a call at the site and gives the code
// it is to fail with, or nothing when it goes ahead (always, without an
// injector). A refused suite returns 516 whatever the plan's code.
std::optional<HostError> injectedFault(FaultInjector* injector, FaultSite site);

// Throws std::bad_alloc when the plan says this host allocation fails.
void faultAllocation(FaultInjector* injector);

}  // namespace refhost
