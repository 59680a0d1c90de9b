/*
 * Turns the text given for each control into typed values and writes them to the parameter store.
 * resolveSettings goes from option name to the module's parameter, then parses and checks the text
 * by the kind the module declares. applySettings checks nothing itself, so it relies on being
 * given what resolveSettings returned. Since resolving never touches the store, a bad setting
 * throws before any value is written.
 */
#include "cli/controls.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace vantorelle {
namespace {

// Option name -> the name (or checkbox label) the module gives the control.
struct ControlName {
    const char* option;
    // Must equal the module's name or label exactly, case included, or findParam finds nothing.
    const char* shown;
};
constexpr ControlName kControlNames[] = {
    {"finer", "Finer Controls"}, {"knot1", "Knot 1"},       {"amount1", "Amount 1"},
    {"knot2", "Knot 2"},         {"amount2", "Amount 2"},   {"tile-edges", "Tile Edges"},
    {"antialiasing", "Antialiasing"}, {"falloff", "Falloff"},
};

// 16.16 fixed point holds positions strictly inside +-32768.
constexpr double kPointLimit = 32767.0;

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Returns a pointer into module.params, so it lasts only as long as that vector stays unchanged.
// The first match wins; null means no match.
const refhost::ParamInfo* findParam(const refhost::ModuleInfo& module, const std::string& shown) {
    for (const auto& p : module.params)
        if (p.name == shown || (!p.label.empty() && p.label == shown)) return &p;
    return nullptr;
}

std::string shownName(const refhost::ParamInfo& p) { return p.name.empty() ? p.label : p.name; }

}  // namespace

const std::vector<std::string>& controlNames() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& c : kControlNames) n.emplace_back(c.option);
        return n;
    }();
    return names;
}

std::vector<ResolvedSetting> resolveSettings(const std::vector<ControlSetting>& settings,
                                             const refhost::ModuleInfo& module) {
    std::vector<ResolvedSetting> resolved;
    // These sets span the whole loop, because duplicates and value-or-keyframes conflicts arise
    // between settings, not within one.
    std::set<std::string> staticGiven, keyed;
    std::set<std::pair<std::string, int>> keyFrames;

    for (const auto& s : settings) {
        const ControlName* name = nullptr;
        for (const auto& c : kControlNames)
            if (s.control == c.option) name = &c;
        if (!name)
            throw UsageError(fmt::format("{}: there is no control named '{}'; the controls are {}", s.origin,
                                         s.control, fmt::join(controlNames(), ", ")));
        // A control missing here is a Failure, not a UsageError: the user's word was in the table,
        // but the module lacks the parameter.
        const refhost::ParamInfo* p = findParam(module, name->shown);
        if (!p)
            throw Failure(fmt::format("the module declares no control \"{}\" (for {})", name->shown, s.origin));

        // Keyframes of amount1 at frames 1 and 48 both pass; a second one at 48 makes insert
        // report false and throws.
        if (s.frame) {
            if (!keyFrames.insert({s.control, *s.frame}).second)
                throw UsageError(fmt::format("{}: {} already has a keyframe at frame {}", s.origin, s.control,
                                             *s.frame));
            keyed.insert(s.control);
        } else {
            staticGiven.insert(s.control);
        }
        // Tested after each insertion, so the conflict is caught whichever form comes first.
        if (staticGiven.count(s.control) && keyed.count(s.control))
            throw UsageError(fmt::format("{} is given both a value (--{}) and keyframes (--key); use one or the other",
                                         s.control, s.control));

        ResolvedSetting r;
        r.index = p->index;
        r.kind = p->kind;
        r.frame = s.frame;
        r.origin = s.origin;
        const std::string what = s.origin;
        switch (p->kind) {
            case kParamFixedSlider:
            case kParamSlider: {
                r.value = parseNumber(s.value, what);
                // Both ends of the range are accepted.
                if (r.value < p->validMin || r.value > p->validMax)
                    throw UsageError(fmt::format("{}: {} is outside the valid range of {}, {:g} to {:g}", what,
                                                 s.value, shownName(*p), p->validMin, p->validMax));
                break;
            }
            case kParamPoint: {
                r.point = parsePoint(s.value, what);
                if (std::abs(r.point.x) > kPointLimit || std::abs(r.point.y) > kPointLimit)
                    throw UsageError(fmt::format("{}: {} is outside the range of a position, {:g} to {:g} pixels",
                                                 what, s.value, -kPointLimit, kPointLimit));
                break;
            }
            case kParamCheckbox:
                r.value = parseSwitch(s.value, what) ? 1 : 0;
                break;
            case kParamPopup: {
                // Choices match without regard to case and are numbered from 1, leaving 0 to mean
                // no match: the third choice has i = 2 and is stored as 3.
                const std::string typed = lower(s.value);
                int choice = 0;
                for (size_t i = 0; i < p->choices.size(); ++i)
                    if (lower(p->choices[i]) == typed) choice = static_cast<int>(i) + 1;
                if (choice == 0) {
                    std::vector<std::string> names;
                    for (const auto& c : p->choices) names.push_back(lower(c));
                    throw UsageError(fmt::format("{}: '{}' is not a choice of {}; use {}", what, s.value,
                                                 shownName(*p), fmt::join(names, ", ")));
                }
                r.value = choice;
                break;
            }
            default:
                throw Failure(fmt::format("{}: the module declares {} as a kind of control the renderer cannot set",
                                          what, shownName(*p)));
        }
        resolved.push_back(r);
    }
    return resolved;
}

void applySettings(const std::vector<ResolvedSetting>& settings, refhost::ParamStore& store) {
    for (const auto& s : settings) {
        // Points carry two coordinates and use their own store calls; sliders, checkboxes and
        // popups all travel as the single number in value.
        if (s.kind == kParamPoint) {
            if (s.frame) store.addPointKey(s.index, *s.frame, s.point.x, s.point.y);
            else store.setPoint(s.index, s.point.x, s.point.y);
        } else {
            if (s.frame) store.addKey(s.index, *s.frame, s.value);
            else store.set(s.index, s.value);
        }
    }
}

}  // namespace vantorelle
