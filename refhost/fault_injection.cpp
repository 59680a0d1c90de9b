/*
 * Decides which host service call of a frame fails and tallies what the frame's services saw. A
 * plan parsed from text names a site and a call number; services ask through injectedFault() or
 * faultAllocation(), which count the call in fails() and turn a match into a code or an exception.
 * The tallies share one mutex, and a per-thread pointer leads to the running frame's injector.
 */
#include "refhost/fault_injection.h"

#include <cstdlib>
#include <new>

namespace refhost {

namespace {

thread_local FaultInjector* tCurrent = nullptr;

// A null name counts as empty, since std::string cannot be built from null. Versions of one suite
// are tallied separately.
std::string suiteKey(const char* name, int32_t version) {
    return std::string(name ? name : "") + "/" + std::to_string(version);
}

}  // namespace

const char* faultSiteName(FaultSite site) {
    switch (site) {
        case FaultSite::Suite: return "suite";
        case FaultSite::Param: return "param";
        case FaultSite::Layer: return "layer";
        case FaultSite::Copy: return "copy";
        case FaultSite::Fill: return "fill";
        case FaultSite::Allocation: return "alloc";
    }
    return "?";
}

std::optional<FaultPlan> parseFaultPlan(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string site = text.substr(0, colon);
    FaultPlan plan;
    bool known = false;
    // Relies on the sites being numbered from 0 without gaps; a new one needs kFaultSites and
    // faultSiteName() extended too.
    for (int s = 0; s < kFaultSites; ++s)
        if (site == faultSiteName(static_cast<FaultSite>(s))) {
            plan.site = static_cast<FaultSite>(s);
            known = true;
        }
    if (!known) return std::nullopt;
    char* end = nullptr;
    const std::string rest = text.substr(colon + 1);
    plan.nth = std::strtoll(rest.c_str(), &end, 10);
    if (end == rest.c_str() || plan.nth < 1) return std::nullopt;
    // "copy:3:12" stops here at the second colon and reads code 12; "copy:3" keeps the default
    // code, and "copy:3:" is refused.
    if (*end == ':') {
        const char* codeText = end + 1;
        plan.code = static_cast<HostError>(std::strtol(codeText, &end, 10));
        if (end == codeText) return std::nullopt;
    }
    if (*end != '\0') return std::nullopt;
    return plan;
}

std::optional<FaultPlan> faultPlanFromEnvironment() {
    const char* text = std::getenv("VANTORELLE_FAULT");
    return text ? parseFaultPlan(text) : std::nullopt;
}

bool FaultInjector::fails(FaultSite site) {
    if (!moduleRunning_.load()) return false;
    std::lock_guard lock(mutex_);
    // Counted even without a plan. The equality test below fires once: with nth = 3, calls 1 and 2
    // pass, 3 fails and 4 passes.
    const int64_t n = ++report_.calls[static_cast<size_t>(site)];
    if (!plan_ || plan_->site != site || n != plan_->nth) return false;
    report_.fired = true;
    return true;
}

void FaultInjector::suiteAcquired(const char* name, int32_t version) {
    std::lock_guard lock(mutex_);
    ++report_.suitesHeld[suiteKey(name, version)];
}

void FaultInjector::suiteReleased(const char* name, int32_t version) {
    std::lock_guard lock(mutex_);
    // overReleased stays set even if a later acquisition brings the count back to 0.
    if (--report_.suitesHeld[suiteKey(name, version)] < 0) report_.overReleased = true;
}

void FaultInjector::suiteRefused(const char* name) {
    std::lock_guard lock(mutex_);
    report_.refusedSuite = name ? name : "";
}

FaultReport FaultInjector::report() const {
    std::lock_guard lock(mutex_);
    return report_;
}

FaultInjector* currentFaultInjector() { return tCurrent; }
void setCurrentFaultInjector(FaultInjector* injector) { tCurrent = injector; }

std::optional<HostError> injectedFault(FaultInjector* injector, FaultSite site) {
    // Asking counts the call, so a service must ask just once per call.
    if (!injector || !injector->fails(site)) return std::nullopt;
    return injector->code();
}

void faultAllocation(FaultInjector* injector) {
    if (injectedFault(injector, FaultSite::Allocation)) throw std::bad_alloc();
}

}  // namespace refhost
