// The frei0r filter "vantorelle" (ffmpeg's -vf frei0r=vantorelle, MLT's
// frei0r.vantorelle, GStreamer's frei0r-filter-vantorelle): a front end of
// the effect module through the reference host (plugins/common).
//
// Parameters, in this order, named as the module names its controls:
//    0 Finer Controls  bool    the checkbox
//    1 Knot 1 X        double  fractions of the frame: X * width, Y * height
//    2 Knot 1 Y        double  are the module's pixels (0.25, 0.25 is its
//                              default of 25%); any value, outside 0..1 too
//    3 Amount 1        double  0..1 across the module's valid range:
//                              value = min + f * (max - min), so the default
//                              0 of -1600..1600 is 0.5
//    4 Knot 2 X        double  as Knot 1
//    5 Knot 2 Y        double
//    6 Amount 2        double  as Amount 1
//    7 Tile Edges      bool
//    8 Antialiasing    string  a choice of the module's popup by name, case
//                              ignored (low, medium, high)
//    9 Falloff         double  0..1 across the valid range, as the amounts
//   10 Quality         string  draft (point sampling) or high (area sampling),
//                              the host's quality setting; default high
// A knot is two doubles rather than one frei0r position: MLT (melt, Kdenlive,
// Shotcut) sets and animates double, bool, colour and string parameters only,
// so a position would stay at its default there.
// Amounts and Falloff outside 0..1 are clamped to it (the module's valid
// range); a string that names no choice is refused, keeping the value
// before, with one line on standard error. A mapped number is rounded to a
// billionth of the module's unit, so that a fraction typed in decimals lands
// on the value it names (0.5125 is Amount 40).
//
// The module is opened once per process, at the first instance (see
// plugins/common/effect_adapter.h for where it is looked for); if it cannot
// be, that is said once on standard error with its path, and every frame
// passes through unchanged. Each instance has its own values, host and
// thread pool: instances may run on several threads at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/common/effect_adapter.h"
#include "renderer/base/text.h"

extern "C" {  // the header declares C functions without saying so
#include <frei0r.h>
}

namespace {
using namespace vantorelle;
using namespace vantorelle::plugins;

enum class Kind { Switch, KnotX, KnotY, Number, Choice, Quality };

struct Frei0rParam {
    const char* name;
    int type;
    Kind kind;
    int control;  // index into kControls; -1 for Quality
    const char* explanation;
};

constexpr Frei0rParam kParams[] = {
    {"Finer Controls", F0R_PARAM_BOOL, Kind::Switch, 0, "Finer Controls"},
    {"Knot 1 X", F0R_PARAM_DOUBLE, Kind::KnotX, 1, "Knot 1, across: a fraction of the frame's width"},
    {"Knot 1 Y", F0R_PARAM_DOUBLE, Kind::KnotY, 1, "Knot 1, down: a fraction of the frame's height"},
    {"Amount 1", F0R_PARAM_DOUBLE, Kind::Number, 2,
     "Amount 1: pulls in (above 0.5) or pushes out (below); 0..1 spans the valid range, 0.5 is none"},
    {"Knot 2 X", F0R_PARAM_DOUBLE, Kind::KnotX, 3, "Knot 2, across: a fraction of the frame's width"},
    {"Knot 2 Y", F0R_PARAM_DOUBLE, Kind::KnotY, 3, "Knot 2, down: a fraction of the frame's height"},
    {"Amount 2", F0R_PARAM_DOUBLE, Kind::Number, 4, "Amount 2: as Amount 1"},
    {"Tile Edges", F0R_PARAM_BOOL, Kind::Switch, 5, "Tile Edges: mirror the image at its edges"},
    {"Antialiasing", F0R_PARAM_STRING, Kind::Choice, 6, "Antialiasing: low, medium or high"},
    {"Falloff", F0R_PARAM_DOUBLE, Kind::Number, 7, "Falloff: 0..1 spans the valid range"},
    {"Quality", F0R_PARAM_STRING, Kind::Quality, -1, "draft (point sampling) or high (area sampling)"},
};
constexpr int kParamCount = static_cast<int>(std::size(kParams));

// Each parameter names its control as the module shows it ("Knot 1" for Knot 1 X and Knot 1 Y), so a change of
// the control table's order cannot pair a parameter with another control unnoticed.
constexpr bool namesItsControl(const Frei0rParam& p) {
    if (p.control < 0) return p.kind == Kind::Quality;
    const std::string_view shown = kControls[p.control].shown, name = p.name;
    return name.substr(0, shown.size()) == shown;
}
constexpr bool allNameTheirControls() {
    for (const auto& p : kParams)
        if (!namesItsControl(p)) return false;
    return true;
}
static_assert(allNameTheirControls(), "a frei0r parameter is paired with another control than the one it names");

std::shared_ptr<const Effect> sharedEffect() {
    // Made once, thread-safely, then only read.
    static const std::shared_ptr<const Effect> effect = [] {
        auto e = Effect::open(folderOf(reinterpret_cast<const void*>(&sharedEffect)));
        if (!e->ok())
            std::fprintf(stderr, "vantorelle (frei0r): %s; frames pass through unchanged\n", e->error().c_str());
        return e;
    }();
    return effect;
}

struct Instance {
    Instance(std::shared_ptr<const Effect> e, unsigned w, unsigned h)
        : effect(std::move(e)),
          width(static_cast<int>(w)),
          height(static_cast<int>(h)),
          renderer(effect),
          settings(defaultSettings(*effect)),
          strings(kParamCount) {
        for (int i = 0; i < kParamCount; ++i)
            if (kParams[i].kind == Kind::Choice)
                strings[static_cast<size_t>(i)] = choiceName(kParams[i].control);
            else if (kParams[i].kind == Kind::Quality)
                strings[static_cast<size_t>(i)] = "high";
    }

    const refhost::ParamInfo* param(int control) const {
        return effect->ok() ? &effect->controls()[static_cast<size_t>(control)].param : nullptr;
    }

    std::string choiceName(int control) const {
        const refhost::ParamInfo* p = param(control);
        if (!p || p->kind != kParamPopup) return {};
        const int c = static_cast<int>(settings.values[static_cast<size_t>(control)].value);
        return c >= 1 && c <= static_cast<int>(p->choices.size()) ? toLower(p->choices[static_cast<size_t>(c) - 1])
                                                                  : std::string();
    }

    void refuse(const std::string& what) {
        if (refusedOnce) return;
        refusedOnce = true;
        std::fprintf(stderr, "vantorelle (frei0r): %s; the value before is kept\n", what.c_str());
    }

    void set(const void* value, int i) {
        const Frei0rParam& f = kParams[i];
        if (f.type == F0R_PARAM_STRING) {
            const char* text = *static_cast<const char* const*>(value);
            const std::string typed = toLower(text ? text : "");
            std::string& held = strings[static_cast<size_t>(i)];
            if (f.kind == Kind::Quality) {
                if (typed == "draft" || typed == "high")
                    settings.highQuality = typed == "high", held = typed;
                else
                    refuse("Quality '" + typed + "' is neither draft nor high");
                return;
            }
            const refhost::ParamInfo* p = param(f.control);
            if (!p) return;
            for (size_t c = 0; c < p->choices.size(); ++c)
                if (toLower(p->choices[c]) == typed) {
                    settings.values[static_cast<size_t>(f.control)].value = static_cast<double>(c + 1);
                    held = typed;
                    return;
                }
            std::string names;
            for (const auto& c : p->choices) names += (names.empty() ? "" : ", ") + toLower(c);
            refuse(std::string(f.name) + " '" + typed + "' is not one of " + names);
            return;
        }
        const double d = *static_cast<const double*>(value);
        if (!std::isfinite(d)) return;
        ControlValue& v = settings.values[static_cast<size_t>(f.control)];
        switch (f.kind) {
            case Kind::Switch: v.value = d >= 0.5 ? 1 : 0; break;
            case Kind::KnotX: v.x = d; break;
            case Kind::KnotY: v.y = d; break;
            case Kind::Number: {
                const refhost::ParamInfo* p = param(f.control);
                if (!p) break;
                const double mapped = p->validMin + std::clamp(d, 0.0, 1.0) * (p->validMax - p->validMin);
                v.value = std::clamp(std::round(mapped * 1e9) / 1e9, p->validMin, p->validMax);
                break;
            }
            default: break;
        }
    }

    void get(void* value, int i) {
        const Frei0rParam& f = kParams[i];
        if (f.type == F0R_PARAM_STRING) {
            *static_cast<const char**>(value) = strings[static_cast<size_t>(i)].c_str();
            return;
        }
        const ControlValue& v = settings.values[static_cast<size_t>(f.control)];
        double& out = *static_cast<double*>(value);
        switch (f.kind) {
            case Kind::Switch: out = v.value; break;
            case Kind::KnotX: out = v.x; break;
            case Kind::KnotY: out = v.y; break;
            case Kind::Number: {
                const refhost::ParamInfo* p = param(f.control);
                out = p && p->validMax > p->validMin ? (v.value - p->validMin) / (p->validMax - p->validMin) : 0.0;
                break;
            }
            default: break;
        }
    }

    void update(double time, const uint32_t* in, uint32_t* out) {
        const std::string failure =
            renderer.render(RgbaFrame<const uint8_t>{reinterpret_cast<const uint8_t*>(in), width, height},
                            reinterpret_cast<uint8_t*>(out), time, settings);
        // A missing module was said when it was looked for; anything else once per instance.
        if (!failure.empty() && effect->ok() && !failedOnce) {
            failedOnce = true;
            std::fprintf(stderr, "vantorelle (frei0r): the frame at %.3f s passes through unchanged: %s\n", time,
                         failure.c_str());
        }
    }

    std::shared_ptr<const Effect> effect;
    int width, height;
    FrameRenderer renderer;
    Settings settings;
    std::vector<std::string> strings;  // what get returns for the string parameters
    bool refusedOnce = false, failedOnce = false;
};

}  // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    info->name = "vantorelle";
    info->author = "Norvale";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 10;
    info->num_params = kParamCount;
    info->explanation = "Distorts the frame with two point forces (knots) through the QV Vantorelle module";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (index < 0 || index >= kParamCount) return;
    info->name = kParams[index].name;
    info->type = kParams[index].type;
    info->explanation = kParams[index].explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        return new Instance(sharedEffect(), width, height);
    } catch (...) {
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param || index < 0 || index >= kParamCount) return;
    static_cast<Instance*>(instance)->set(param, index);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance || !param || index < 0 || index >= kParamCount) return;
    static_cast<Instance*>(instance)->get(param, index);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    if (!instance || !inframe || !outframe) return;
    static_cast<Instance*>(instance)->update(time, inframe, outframe);
}

}  // extern "C"
