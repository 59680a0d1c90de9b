// The registration call: what the host's callback receives, and that its
// result is what the call returns.
#include <gtest/gtest.h>

#include <string>

#include "entry/exports.h"
#include "tests/fakehost/registration_recorder.h"

namespace {

using fakehost::RegistrationRecorder;

TEST(Registration, HandsTheEffectsIdentityToTheHostOnce) {
    // Zero, positive and negative answers must all come back unchanged. 516 is also what the call
    // returns by itself without a callback, so here calls == 1 shows that it came from the host.
    for (HostError answer : {0, 5, -1, 516}) {
        RegistrationRecorder recorder(answer);
        const fakehost::Registration& r = recorder.recorded;
        int handle = 0;
        // Only the address of handle matters: the callback must receive the same pointer, and the
        // int behind it is never compared.
        EXPECT_EQ(PluginDataEntryFunction2(&handle, RegistrationRecorder::callback, 13, "a host"), answer);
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
}

TEST(Registration, NoCallbackIsABadParameter) {
    // With no callback there is nobody to register with, so the error comes from the entry point
    // itself.
    EXPECT_EQ(PluginDataEntryFunction2(nullptr, nullptr, 13, "a host"), 516);
}

}  // namespace
