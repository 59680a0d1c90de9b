// The module loader: opens a module file, checks what it registers, and runs
// About, Global Setup and Params Setup.
#include <cstring>
#include <sstream>

#include "refhost/four_char_code.h"
#include "refhost/services/call_context.h"
#include "refhost/services/in_data.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace refhost {

namespace {

constexpr int32_t kHostApiVersion = 13;
// The lowest subversion accepted from a module. Unlike the version above, it is not passed to the
// registration entry.
constexpr int32_t kHostApiSubversion = 28;
constexpr const char* kHostName = "Vantorelle reference host";

// --- Platform: open, look up, close ---

#ifdef _WIN32
std::string lastSystemError() {
    // Read first, because a later system call may overwrite the thread's last error.
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    // FormatMessageA returns 0 when it has no text for the code. The string is then empty and the
    // message falls back to the number alone, such as "system error 126".
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "system error " + std::to_string(code) : s + " (system error " + std::to_string(code) + ")";
}
void* openLibrary(const std::filesystem::path& path, std::string& error) {
    HMODULE h = LoadLibraryW(path.c_str());
    if (!h) error = lastSystemError();
    return reinterpret_cast<void*>(h);
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openLibrary(const std::filesystem::path& path, std::string& error) {
    // RTLD_NOW resolves the module's undefined functions at once, so a missing one is reported
    // here and not in the middle of a command. RTLD_LOCAL keeps its symbols from being used to
    // resolve those of libraries loaded later.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror clears the message it returns and may return null, so it is called once and its
        // result kept.
        const char* e = dlerror();
        error = e ? e : "unknown loader error";
    }
    return h;
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

// Turns a looked-up address into a function pointer by copying its bytes, because C++ does not
// guarantee a cast between object and function pointers. F must be the true signature: nothing
// here can check it.
template <class F> F symbolAs(void* symbol) {
    F f;
    static_assert(sizeof f == sizeof symbol);
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

// --- Registration ---

struct Registration {
    // Counts the registrations attempted, including those that are ignored. Zero after the entry
    // has returned means that the module registered nothing.
    int calls = 0;
    std::string name, matchName, category, entryPointName, supportUrl;
    uint32_t kind = 0;
    int32_t apiVersion = 0, apiSubversion = 0, reserved = 0;
};

// A null string from the module becomes an empty one; building a std::string from null is
// undefined.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Callback that the module calls from its registration entry. hostHandle is the address of the
// Registration in registerModule, handed back by the module. The strings are copied, so they need
// not outlive the call.
HostError registerEffect(void* hostHandle, const char* name, const char* matchName, const char* category,
                         const char* entryPointName, uint32_t kind, int32_t apiVersion, int32_t apiSubversion,
                         int32_t reserved, const char* supportUrl) {
    auto* r = static_cast<Registration*>(hostHandle);
    if (!r) return kErrBadCallbackParam;
    if (++r->calls > 1) return kErrNone;  // only the first registration is kept
    r->name = text(name);
    r->matchName = text(matchName);
    r->category = text(category);
    r->entryPointName = text(entryPointName);
    r->supportUrl = text(supportUrl);
    r->kind = kind;
    r->apiVersion = apiVersion;
    r->apiSubversion = apiSubversion;
    r->reserved = reserved;
    return kErrNone;
}

// The text sits in a fixed-size field that may be filled without a terminator, so the search for
// the end stops at the field's size.
std::string boundedText(const char* s, size_t size) { return std::string(s, strnlen(s, size)); }

// Turns a module's definition into the host's own description. The kind decides which member of
// the union u is read, so each case must touch its own member alone. Other kinds keep the
// ParamInfo defaults, with the whole definition still available in raw.
ParamInfo decodeParam(int index, const ParamDef& def) {
    ParamInfo p;
    p.index = index;
    p.id = def.id;
    p.kind = static_cast<ParamKind>(def.kind);
    p.name = boundedText(def.name, sizeof def.name);
    p.raw = def;
    switch (def.kind) {
        case kParamFixedSlider: {
            const FixedSliderDef& s = def.u.fixed_slider;
            p.defaultValue = fixedToDouble(s.dephault);
            p.validMin = fixedToDouble(s.valid_min);
            p.validMax = fixedToDouble(s.valid_max);
            p.sliderMin = fixedToDouble(s.slider_min);
            p.sliderMax = fixedToDouble(s.slider_max);
            p.precision = s.precision;
            p.displayFlags = s.display_flags;
            break;
        }
        case kParamCheckbox:
            // Any non-zero default counts as checked and is stored as 1.
            p.defaultValue = def.u.checkbox.dephault ? 1 : 0;
            p.label = text(def.u.checkbox.label);
            break;
        case kParamPopup: {
            p.defaultValue = def.u.popup.dephault;
            // The choices come as one string split at '|': "Red|Green|Blue" gives three entries.
            // An empty entry in the middle is kept, but a '|' at the very end adds none, and an
            // empty string gives no choices.
            std::stringstream choices(text(def.u.popup.names));
            for (std::string c; std::getline(choices, c, '|');) p.choices.push_back(c);
            break;
        }
        case kParamPoint:
            p.defaultXPercent = fixedToDouble(def.u.point.x_dephault);
            p.defaultYPercent = fixedToDouble(def.u.point.y_dephault);
            p.restrictBounds = def.u.point.restrict_bounds != 0;
            break;
        default: break;
    }
    return p;
}

// Runs the module's registration and checks what it registered: an effect,
// of the interface this host speaks, with an entry point name.
Registration registerModule(void* registrationEntry, const std::string& file) {
    // The entry fills r through registerEffect before it returns. Its return code is tested first,
    // so a registration made by an entry that then reports failure is discarded.
    Registration r;
    const HostError regCode =
        symbolAs<PluginDataEntryFunc>(registrationEntry)(&r, registerEffect, kHostApiVersion, kHostName);
    if (regCode != kErrNone)
        throw HostFailure(file + ": " + kPluginDataExportName + " failed with code " + std::to_string(regCode),
                          regCode);
    if (r.calls == 0) throw HostFailure(file + ": " + kPluginDataExportName + " registered nothing");
    if (r.kind != kKindEffect)
        throw HostFailure(file + " declares kind '" + fourCharCodeText(r.kind) + "', not an effect ('eFKT')");
    // Interface 13: subversion 28 is the oldest this host was written against;
    // later subversions only add, so they are accepted.
    if (r.apiVersion != kHostApiVersion || r.apiSubversion < kHostApiSubversion)
        throw HostFailure(file + " declares interface version " + std::to_string(r.apiVersion) + "." +
                          std::to_string(r.apiSubversion) + "; this host needs " + std::to_string(kHostApiVersion) +
                          "." + std::to_string(kHostApiSubversion) + " or a later " + std::to_string(kHostApiVersion) +
                          ".x");
    if (r.entryPointName.empty()) throw HostFailure(file + " declares no entry point name");
    return r;
}

void recordRegistration(const Registration& r, ModuleInfo& info) {
    info.name = r.name;
    info.matchName = r.matchName;
    info.category = r.category;
    info.entryPointName = r.entryPointName;
    info.supportUrl = r.supportUrl;
    info.kind = r.kind;
    info.apiVersion = r.apiVersion;
    info.apiSubversion = r.apiSubversion;
    info.reserved = r.reserved;
}

// About, Global Setup and Params Setup, in that order, recording what each
// reports; globalSetupDone is set as soon as Global Setup has succeeded, so
// that a later failure still gets its Global Setdown.
void runSetupCommands(MainEntryFunc main, const std::string& file, ModuleInfo& info, bool& globalSetupDone) {
    // The context and the input data are shared by all three commands, while the output data is
    // cleared before each.
    CallContext ctx;
    InData in = makeInData(ctx);
    // The commands get a parameter array with the input layer alone at index 0; no pixels are
    // attached to it.
    ParamDef layer{};
    layer.kind = kParamLayer;
    ParamDef* params[] = {&layer};

    OutData out{};
    HostError code = main(kCmdAbout, &in, &out, params, nullptr, nullptr);
    if (code != kErrNone) throw HostFailure(file + ": About failed with code " + std::to_string(code), code);
    info.aboutText = boundedText(out.return_msg, sizeof out.return_msg);

    // Clearing the output keeps values left by About from being read as the version and flags of
    // Global Setup.
    out = OutData{};
    code = main(kCmdGlobalSetup, &in, &out, params, nullptr, nullptr);
    if (code != kErrNone) throw HostFailure(file + ": Global Setup failed with code " + std::to_string(code), code);
    globalSetupDone = true;
    info.version = out.my_version;
    info.outFlags = out.out_flags;
    info.outFlags2 = out.out_flags2;

    std::vector<ParamDef> added;
    // Set just before Params Setup, so parameters are collected for this command alone. The list
    // is a local, so the pointer must not be used after this function returns.
    ctx.addedParams = &added;
    out = OutData{};
    out.num_params = 1;  // the input layer, which the host adds itself
    code = main(kCmdParamsSetup, &in, &out, params, nullptr, nullptr);
    if (code != kErrNone) throw HostFailure(file + ": Params Setup failed with code " + std::to_string(code), code);
    // The module's count includes the layer, which is not in the list. If it added three
    // parameters, it must report 4.
    if (out.num_params != static_cast<int32_t>(added.size()) + 1)
        throw HostFailure(file + ": Params Setup reports " + std::to_string(out.num_params) + " parameters but added " +
                          std::to_string(added.size()) + " besides the layer");
    info.numParams = out.num_params;
    // Index 0 belongs to the layer, so the first added parameter gets index 1. info.params
    // therefore holds one entry fewer than numParams, and params[i] describes parameter i + 1.
    for (size_t i = 0; i < added.size(); ++i) info.params.push_back(decodeParam(static_cast<int>(i) + 1, added[i]));
}

}  // namespace

// Returns a module that has passed every check and completed its setup commands, or throws
// HostFailure with the reason. The checks go from cheap to costly: the file itself, the library,
// its exports, its registration, then the commands.
std::unique_ptr<Module> Module::load(const std::filesystem::path& path) {
    const std::string file = path.string();
    // With an error code the file system queries do not throw on a system error; exists then
    // returns false and the module is reported as missing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw HostFailure("module " + file + " does not exist");
    if (std::filesystem::is_directory(path, ec))
        throw HostFailure("module " + file + " is a directory, not a module file");

    // The owner is made before the library is opened, so a throw below runs the destructor, which
    // undoes just the steps that have been completed.
    std::unique_ptr<Module> m(new Module());
    // A bare file name would make the system loader search its library directories, so the path is
    // made absolute first. If that fails, the path is used as given.
    m->path_ = std::filesystem::absolute(path, ec);
    if (ec) m->path_ = path;
    std::string error;
    m->handle_ = openLibrary(m->path_, error);
    if (!m->handle_) throw HostFailure(file + " is not a loadable module: " + error);

    void* registration = findSymbol(m->handle_, kPluginDataExportName);
    if (!registration)
        throw HostFailure(file + " is not an effect module: it does not export " + kPluginDataExportName);
    // This export must be present even though the function that gets called is the one named in
    // the registration, looked up below. Both tests run before any of the module's entries is
    // called.
    if (!findSymbol(m->handle_, kMainEntryExportName))
        throw HostFailure(file + " is not an effect module: it does not export " + kMainEntryExportName);

    const Registration r = registerModule(registration, file);
    void* entry = findSymbol(m->handle_, r.entryPointName.c_str());
    if (!entry)
        throw HostFailure(file + " declares the entry point '" + r.entryPointName + "', which it does not export");
    // From here main_ points into the loaded library and is valid until the handle is closed.
    m->main_ = symbolAs<MainEntryFunc>(entry);
    recordRegistration(r, m->info_);
    // The flag is passed by reference into the module object, so it is already set there if Params
    // Setup fails and the exception destroys m.
    runSetupCommands(m->main_, file, m->info_, m->globalSetupDone_);
    return m;
}

// Global Setdown must come before the library is closed, since main_ lies inside it. It is sent
// only after a successful Global Setup, and its return code is ignored because a destructor has no
// one to report it to.
Module::~Module() {
    if (handle_ && main_ && globalSetupDone_) {
        CallContext ctx;
        InData in = makeInData(ctx);
        OutData out{};
        ParamDef layer{};
        ParamDef* params[] = {&layer};
        main_(kCmdGlobalSetdown, &in, &out, params, nullptr, nullptr);
    }
    // The handle is null when opening failed; in all other cases the library is closed, even if
    // its setup was not completed.
    if (handle_) closeLibrary(handle_);
}

}  // namespace refhost
