// The built DLL as a Windows host sees it: the "PIPL" resource read from the
// file, and both exports called through GetProcAddress.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/fakehost/registration_recorder.h"
#include "tests/windows/pipl_expected.h"

namespace {

// The build hands a Unix path; under wine the root of that tree is drive Z:.
std::wstring modulePath() {
    std::string path = VANT_MODULE_PATH;
    // For example, /out/a.dll becomes Z:/out/a.dll here and Z:\out\a.dll after the loop. A path
    // that doesn't start with a slash keeps its own root.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    // Widens one char at a time with no code page conversion, so the path is expected to be plain
    // ASCII.
    return std::wstring(path.begin(), path.end());
}

// Loads the DLL afresh for each test and releases it afterwards, so pointers obtained from module_
// are valid only inside the test body.
class Dll : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(modulePath().c_str());
        ASSERT_NE(module_, nullptr) << "LoadLibraryW failed: " << GetLastError();
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and module_ is still null then.
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE module_ = nullptr;
};

// Checks the expected bytes by themselves, without the DLL, so a mistake in the builder shows up
// here and not as a resource mismatch.
TEST(ExpectedPipl, HasTheLayoutOfThePropertyTable) {
    std::vector<size_t> offsets;
    const pipl::Bytes bytes = pipl::expectedResource(&offsets);
    EXPECT_EQ(bytes.size(), 338u);
    // Each step is 16 bytes of property header plus padded data: "kind" holds 4 bytes, so 10 + 20
    // = 30; the name is 1 + 13 = 14 bytes, padded to 16, so 30 + 32 = 62.
    EXPECT_EQ(offsets, (std::vector<size_t>{10, 30, 62, 86, 114, 134, 154, 174, 194, 214, 234, 266, 286}));
}

TEST_F(Dll, CarriesThePiplResourceByteForByte) {
    HRSRC found = FindResourceExW(module_, L"PIPL", MAKEINTRESOURCEW(16000), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr) << "no PIPL 16000 in language 1033";
    const DWORD size = SizeofResource(module_, found);
    HGLOBAL loaded = LoadResource(module_, found);
    ASSERT_NE(loaded, nullptr);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    ASSERT_NE(data, nullptr);
    const pipl::Bytes expected = pipl::expectedResource();
    // Must stop the test on a mismatch, since the loop below indexes data up to the expected size.
    ASSERT_EQ(size, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(data[i], expected[i]) << "byte " << i;
    // Only the one resource of that type.
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(16001), L"PIPL"), nullptr);
}

TEST_F(Dll, RegistersThroughItsExport) {
    auto registerFn =
        reinterpret_cast<PluginDataEntryFunc>(reinterpret_cast<void*>(GetProcAddress(module_, "PluginDataEntryFunction2")));
    ASSERT_NE(registerFn, nullptr);
    fakehost::RegistrationRecorder recorder(42);
    const fakehost::Registration& registration = recorder.recorded;
    int handle = 0;
    EXPECT_EQ(registerFn(&handle, fakehost::RegistrationRecorder::callback, 13, "test host"), 42);
    EXPECT_EQ(registration.calls, 1);
    EXPECT_EQ(registration.handle, &handle);
    EXPECT_EQ(registration.name, "QV Vantorelle");
    EXPECT_EQ(registration.matchName, "QV Vantorelle");
    EXPECT_EQ(registration.category, "Distort");
    EXPECT_EQ(registration.entryPoint, "MainEntry");
    EXPECT_EQ(registration.kind, 0x65464B54u);
    EXPECT_EQ(registration.version, 13);
    EXPECT_EQ(registration.subversion, 28);
    EXPECT_EQ(registration.reserved, 8);
    EXPECT_EQ(registration.url, "https://norvale.example/vantorelle/");
}

// Never writes more than size bytes, terminator included; the result is the untruncated length.
int boundedPrint(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

TEST_F(Dll, MainEntryAnswersAboutAndGlobalSetup) {
    auto mainEntry = reinterpret_cast<MainEntryFunc>(reinterpret_cast<void*>(GetProcAddress(module_, "MainEntry")));
    ASSERT_NE(mainEntry, nullptr);
    UtilityCallbacks utils{};
    utils.sprintf = boundedPrint;
    InData in{};
    in.utils = &utils;
    OutData out{};
    ASSERT_EQ(mainEntry(kCmdAbout, &in, &out, nullptr, nullptr, nullptr), 0);
    // The expected text is exactly 45 characters, so anything after it goes unchecked.
    EXPECT_EQ(std::string(out.return_msg).substr(0, 45), "Norvale 1.8.9\rQV Vantorelle, v1.10  (Win x64)");
    ASSERT_EQ(mainEntry(kCmdGlobalSetup, &in, &out, nullptr, nullptr, nullptr), 0);
    // This and the two flag words equal eVER, eGLO and eGL2 in the expected resource; a change to
    // one side needs the other.
    EXPECT_EQ(out.my_version, 0xd0600u);
    EXPECT_EQ(out.out_flags, 0x2000040);
    EXPECT_EQ(out.out_flags2, 0x8001400);
    // A render with no basic suite fails cleanly across the DLL boundary.
    EXPECT_EQ(mainEntry(kCmdSmartRender, &in, &out, nullptr, nullptr, nullptr), 516);
}

}  // namespace
