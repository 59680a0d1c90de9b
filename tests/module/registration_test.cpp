// The registration call: what the host's callback receives, and that its
// result is what the call returns.
#include <gtest/gtest.h>

#include <string>

#include "entry/exports.h"

namespace {

// Holds one call's arguments. The texts are copied into strings, so the checks don't depend on how
// long the module's pointers stay valid. The answer field runs the other way: the test sets it
// before the call and the callback returns it.
struct Registration {
    int calls = 0;
    void* handle = nullptr;
    std::string name, matchName, category, entryPoint, url;
    uint32_t kind = 0;
    int32_t version = 0, subversion = 0, reserved = 0;
    HostError answer = 0;
};
// Leads registerEffect to the current test's record. It has to be set before the registration
// call, because the callback dereferences it straight away. The handle argument can't serve for
// this, as it is itself one of the values being checked.
thread_local Registration* recording = nullptr;

HostError registerEffect(void* handle, const char* name, const char* matchName, const char* category,
                         const char* entryPoint, uint32_t kind, int32_t version, int32_t subversion,
                         int32_t reserved, const char* url) {
    Registration& r = *recording;
    ++r.calls;
    r.handle = handle;
    r.name = name;
    r.matchName = matchName;
    r.category = category;
    r.entryPoint = entryPoint;
    r.kind = kind;
    r.version = version;
    r.subversion = subversion;
    r.reserved = reserved;
    r.url = url;
    return r.answer;
}

TEST(Registration, HandsTheEffectsIdentityToTheHostOnce) {
    // Zero, positive and negative codes must all come back unchanged, including 516, which the
    // function also returns by itself when there is no callback.
    for (HostError answer : {0, 5, -1, 516}) {
        Registration r;
        r.answer = answer;
        recording = &r;
        // The variable's value is irrelevant; its address is a unique handle to recognise in the
        // callback.
        int handle = 0;
        EXPECT_EQ(PluginDataEntryFunction2(&handle, registerEffect, 13, "a host"), answer);
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.handle, &handle);
        EXPECT_EQ(r.name, "QV Vantorelle");
        EXPECT_EQ(r.matchName, "QV Vantorelle");
        EXPECT_EQ(r.category, "Distort");
        EXPECT_EQ(r.entryPoint, "MainEntry");
        EXPECT_EQ(r.kind, 0x65464B54u);  // 'eFKT', first character most significant
        EXPECT_EQ(r.version, 13);
        EXPECT_EQ(r.subversion, 28);
        EXPECT_EQ(r.reserved, 8);
        EXPECT_EQ(r.url, "https://norvale.example/vantorelle/");
        EXPECT_EQ(r.url.size(), 35u);
    }
    // The last record went out of scope with the loop, so the pointer is cleared.
    recording = nullptr;
}

TEST(Registration, NoCallbackIsABadParameter) {
    EXPECT_EQ(PluginDataEntryFunction2(nullptr, nullptr, 13, "a host"), 516);
}

}  // namespace
