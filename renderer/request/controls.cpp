/*
 * Turns typed control settings into values the module's parameter store takes. resolveSettings()
 * finds each control in the table, matches it to a declared parameter and has interpret() parse
 * and check its text; inLayerPixels() then shifts the points, and applySettings() writes
 * everything to the store. The steps belong in that order, and the shift must be applied once
 * only, since nothing in a setting tells whether it has been moved.
 */
#include "renderer/request/controls.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "renderer/base/text.h"

namespace vantorelle {
namespace {

// In the table's order, for the message about an unknown control.
std::string controlList() {
    std::vector<std::string_view> names;
    for (const auto& c : kControls) names.emplace_back(c.option);
    return fmt::format("{}", fmt::join(names, ", "));
}

// The value's text as the parameter's kind reads it, checked against the declared range.
void interpret(const ControlSetting& s, const refhost::ParamInfo& p, ResolvedSetting& r) {
    const std::string& what = s.origin;
    switch (p.kind) {
        case kParamFixedSlider:
        // Both ends of the declared range are accepted.
        case kParamSlider: {
            r.value = parseNumber(s.value, what);
            if (r.value < p.validMin || r.value > p.validMax)
                throw UsageError(fmt::format("{}: {} is outside the valid range of {}, {:g} to {:g}", what, s.value,
                                             shownName(p), p.validMin, p.validMax));
            break;
        }
        case kParamPoint: {
            r.point = parsePoint(s.value, what);
            // Tested here on the position as typed; inLayerPixels() tests again, because the shift
            // can push it out.
            if (std::abs(r.point.x) > kPointLimit || std::abs(r.point.y) > kPointLimit)
                throw UsageError(fmt::format("{}: {} is outside the range of a position, {:g} to {:g} pixels", what,
                                             s.value, -kPointLimit, kPointLimit));
            break;
        }
        case kParamCheckbox: r.value = parseSwitch(s.value, what) ? 1 : 0; break;
        case kParamPopup: {
            const std::string typed = toLower(s.value);
            // 0 stands for no match, as choices count from 1: with Low, Medium and High declared,
            // 'MEDIUM' gives 2. If two choices differ only in case, the later one wins.
            int choice = 0;
            for (size_t i = 0; i < p.choices.size(); ++i)
                if (toLower(p.choices[i]) == typed) choice = static_cast<int>(i) + 1;
            if (choice == 0) {
                std::vector<std::string> names;
                for (const auto& c : p.choices) names.push_back(toLower(c));
                throw UsageError(fmt::format("{}: '{}' is not a choice of {}; use {}", what, s.value, shownName(p),
                                             fmt::join(names, ", ")));
            }
            r.value = choice;
            break;
        }
        default:
            // A Failure and not a UsageError: no other text for the value would help.
            throw Failure(fmt::format("{}: the module declares {} as a kind of control the renderer cannot set", what,
                                      shownName(p)));
    }
}

}  // namespace

std::string shownName(const refhost::ParamInfo& p) { return p.name.empty() ? p.label : p.name; }

const refhost::ParamInfo& declaredParam(const refhost::ModuleInfo& module, const ControlSpec& control,
                                        std::string_view origin) {
    // Names are compared exactly, case included, and the first match in the module's order is
    // taken.
    for (const auto& p : module.params)
        if (p.name == control.shown || (!p.label.empty() && p.label == control.shown)) return p;
    throw Failure(fmt::format("the module declares no control \"{}\" (for {})", control.shown, origin));
}

std::vector<ResolvedSetting> resolveSettings(const std::vector<ControlSetting>& settings,
                                             const refhost::ModuleInfo& module) {
    std::vector<ResolvedSetting> resolved;
    std::set<std::string> staticGiven, keyed;
    std::set<std::pair<std::string, int>> keyFrames;

    for (const auto& s : settings) {
        const ControlSpec* control = findControl(s.control);
        if (!control)
            throw UsageError(fmt::format("{}: there is no control named '{}'; the controls are {}", s.origin, s.control,
                                         controlList()));
        const refhost::ParamInfo& p = declaredParam(module, *control, s.origin);

        if (s.frame) {
            // The pair makes a second keyframe on the same frame an error, while the same control
            // on another frame passes.
            if (!keyFrames.insert({s.control, *s.frame}).second)
                throw UsageError(
                    fmt::format("{}: {} already has a keyframe at frame {}", s.origin, s.control, *s.frame));
            keyed.insert(s.control);
        } else {
            staticGiven.insert(s.control);
        }
        // Tested after every setting, so the clash is found in either order: amount1=10 followed
        // by amount1@12=40 fails at the second.
        if (staticGiven.count(s.control) && keyed.count(s.control))
            throw UsageError(fmt::format("{} is given both a value (--{}) and keyframes (--key); use one or the other",
                                         s.control, s.control));

        ResolvedSetting r;
        r.index = p.index;
        r.kind = p.kind;
        r.frame = s.frame;
        r.origin = s.origin;
        // Fills value or point according to the kind; the other keeps its default.
        interpret(s, p, r);
        resolved.push_back(r);
    }
    return resolved;
}

std::vector<ResolvedSetting> inLayerPixels(std::vector<ResolvedSetting> settings, int originX, int originY) {
    for (auto& s : settings) {
        if (s.kind != kParamPoint) continue;
        const Point2 typed = s.point;
        // A layer starting at -100 puts a typed x of 50 at 150; a typed 32700 lands at 32800,
        // beyond 32767, and is refused.
        s.point = {typed.x - originX, typed.y - originY};
        if (std::abs(s.point.x) > kPointLimit || std::abs(s.point.y) > kPointLimit)
            throw UsageError(fmt::format(
                "{}: {:g},{:g} lies at {:g},{:g} in the layer, whose data window starts at {},{}: outside the range "
                "of a position, {:g} to {:g} layer pixels",
                s.origin, typed.x, typed.y, s.point.x, s.point.y, originX, originY, -kPointLimit, kPointLimit));
    }
    return settings;
}

void applySettings(const std::vector<ResolvedSetting>& settings, refhost::ParamStore& store) {
    for (const auto& s : settings) {
        // Points have their own store calls with two coordinates; every other kind that
        // interpret() lets through is a single number.
        if (s.kind == kParamPoint) {
            if (s.frame)
                store.addPointKey(s.index, *s.frame, s.point.x, s.point.y);
            else
                store.setPoint(s.index, s.point.x, s.point.y);
        } else {
            if (s.frame)
                store.addKey(s.index, *s.frame, s.value);
            else
                store.set(s.index, s.value);
        }
    }
}

}  // namespace vantorelle
