// The host's registration callback as the tests hand it to the module: it
// records every field of the call and answers a chosen code. A recorder is
// the current one on its thread from construction to destruction.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"

namespace fakehost {

struct Registration {
    int calls = 0;
    void* handle = nullptr;
    std::string name, matchName, category, entryPoint, url;
    uint32_t kind = 0;
    int32_t version = 0, subversion = 0, reserved = 0;
};

class RegistrationRecorder {
public:
    explicit RegistrationRecorder(HostError answer = 0) : answer_(answer), previous_(current()) { current() = this; }
    ~RegistrationRecorder() { current() = previous_; }
    RegistrationRecorder(const RegistrationRecorder&) = delete;
    RegistrationRecorder& operator=(const RegistrationRecorder&) = delete;

    // What the module said, call by call (the last call's fields).
    Registration recorded;

    // The callback the module is handed.
    static HostError callback(void* handle, const char* name, const char* matchName, const char* category,
                              const char* entryPoint, uint32_t kind, int32_t version, int32_t subversion,
                              int32_t reserved, const char* url) {
        RegistrationRecorder* self = current();
        if (self == nullptr) return kErrBadCallbackParam;
        Registration& r = self->recorded;
        ++r.calls;
        r.handle = handle;
        r.name = name != nullptr ? name : "";
        r.matchName = matchName != nullptr ? matchName : "";
        r.category = category != nullptr ? category : "";
        r.entryPoint = entryPoint != nullptr ? entryPoint : "";
        r.kind = kind;
        r.version = version;
        r.subversion = subversion;
        r.reserved = reserved;
        r.url = url != nullptr ? url : "";
        return self->answer_;
    }

private:
    static RegistrationRecorder*& current() {
        thread_local RegistrationRecorder* recorder = nullptr;
        return recorder;
    }
    HostError answer_;
    RegistrationRecorder* previous_;
};

}  // namespace fakehost
