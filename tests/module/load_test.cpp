// The built module loaded by path, as a host loads it: both exports are
// found and answer About, Global Setup, Params Setup and the registration.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/fakehost/registration_recorder.h"

namespace {

// Installed as the host's sprintf callback. vsnprintf cuts the text to size and still ends it with
// a zero, and n is the length the full text would have had.
int boundedPrint(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

// Global because addParam is a plain function pointer with no context argument. The test clears it
// just before Params Setup, so only that command's additions are compared.
std::vector<std::string> addedNames;
HostError addParam(EffectHandle, int32_t, ParamDef* def) {
    // A checkbox is listed by the label in its union member, other kinds by def->name. Each entry
    // is a std::string copy, so it stays valid after def is gone.
    addedNames.emplace_back(def->kind == kParamCheckbox ? def->u.checkbox.label : def->name);
    return kErrNone;
}

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every undefined function at load, so a missing one fails here with a
        // dlerror text and not later, in the middle of a command.
        handle_ = dlopen(VANT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        mainEntry_ = reinterpret_cast<MainEntryFunc>(dlsym(handle_, kMainEntryExportName));
        pluginData_ = reinterpret_cast<PluginDataEntryFunc>(dlsym(handle_, kPluginDataExportName));
        ASSERT_NE(mainEntry_, nullptr);
        ASSERT_NE(pluginData_, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed assertion in SetUp, so the handle can still
        // be null here.
        if (handle_ != nullptr) dlclose(handle_);
    }
    void* handle_ = nullptr;
    MainEntryFunc mainEntry_ = nullptr;
    PluginDataEntryFunc pluginData_ = nullptr;
};

TEST_F(LoadedModule, AnswersTheHostsFirstQuestions) {
    UtilityCallbacks utils{};
    utils.sprintf = boundedPrint;
    InteractCallbacks inter{};
    inter.add_param = addParam;
    InData in{};
    in.utils = &utils;
    in.inter = &inter;
    OutData out{};

    ASSERT_EQ(mainEntry_(kCmdAbout, &in, &out, nullptr, nullptr, nullptr), 0);
    // The expected text is 47 characters long, the \r included. Whatever follows it in the message
    // is not compared.
    EXPECT_EQ(std::string(out.return_msg).substr(0, 47), "Norvale 1.8.9\rQV Vantorelle, v1.10  (Linux x64)");

    ASSERT_EQ(mainEntry_(kCmdGlobalSetup, &in, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(out.my_version, 0xd0600u);
    EXPECT_EQ(out.out_flags, 0x2000040);
    EXPECT_EQ(out.out_flags2, 0x8001400);

    addedNames.clear();
    ASSERT_EQ(mainEntry_(kCmdParamsSetup, &in, &out, nullptr, nullptr, nullptr), 0);
    // Nine parameters against eight added names: the count includes the input layer, which is
    // parameter 0 and is never passed to add_param.
    EXPECT_EQ(out.num_params, 9);
    EXPECT_EQ(addedNames, (std::vector<std::string>{"Finer Controls", "Knot 1", "Amount 1", "Knot 2", "Amount 2",
                                                    "Tile Edges", "Antialiasing", "Falloff"}));

    fakehost::RegistrationRecorder recorder;
    ASSERT_EQ(pluginData_(nullptr, fakehost::RegistrationRecorder::callback, 13, "test"), 0);
    EXPECT_EQ(recorder.recorded.calls, 1);
    EXPECT_EQ(recorder.recorded.name, "QV Vantorelle");
}

}  // namespace
