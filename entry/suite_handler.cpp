/*
 * Fills a fixed table of slots on demand and empties it when the handler ends; a null suite
 * pointer marks a slot as free.
 */
#include "entry/suite_handler.h"

#include <cstring>

namespace vant {

SuiteHandler::SuiteHandler(const BasicSuite* basicSuite) : basicSuite_(basicSuite), slots_{} {
    if (basicSuite_ == nullptr) throw HostError{kErrBadCallbackParam};
}

const void* SuiteHandler::acquireSuite(const char* name, int32_t version) {
    Slot* freeSlot = nullptr;
    for (Slot& slot : slots_) {
        if (slot.suite == nullptr) {
            if (freeSlot == nullptr) freeSlot = &slot;
            continue;
        }
        if (slot.version == version && std::strcmp(slot.name, name) == 0) return slot.suite;
    }
    // A ninth distinct pair finds no free slot and throws.
    if (freeSlot == nullptr || basicSuite_->acquire_suite == nullptr) {
        throw HostError{kErrBadCallbackParam};
    }
    const void* suite = nullptr;
    const HostError err = basicSuite_->acquire_suite(name, version, &suite);
    // Throwing before the slot is filled keeps a refused suite from being released later. The slot
    // holds the name pointer itself, so the text must outlive the handler.
    if (err != kErrNone || suite == nullptr) throw HostError{kErrBadCallbackParam};
    *freeSlot = Slot{name, version, suite};
    return suite;
}

void SuiteHandler::releaseAllSuites() noexcept {
    for (Slot& slot : slots_) {
        if (slot.suite == nullptr) continue;
        if (basicSuite_->release_suite != nullptr) basicSuite_->release_suite(slot.name, slot.version);
        slot.suite = nullptr;
    }
}

}  // namespace vant
