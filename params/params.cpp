// Params Setup: the same eight controls, in the same order, every time.
#include "params/params.h"

#include <cstring>

namespace vant {
namespace {

// Shifts the whole number up 16 bits: 25 becomes 25 * 65536 = 1638400. The result fits only for
// -32768 to 32767; the widest value used below is 1600.
constexpr Fixed fixedFromWhole(int32_t whole) { return intToFixed(whole); }

constexpr const char* kAntialiasingChoices = "Low|Medium|High";

void setName(ParamDef& def, const char* name) {
    // strncpy leaves the array unterminated when the name fills it, so the last byte is set by
    // hand. A longer name is cut to sizeof(def.name) - 1 characters.
    std::strncpy(def.name, name, sizeof(def.name));
    def.name[sizeof(def.name) - 1] = '\0';
}

void describeCheckbox(ParamDef& def, const char* label, bool on) {
    def.kind = kParamCheckbox;
    // The checkbox's text goes in its label and the name is left blank. The label is stored as a
    // pointer, so it must outlive this call, as the string literals passed here do.
    setName(def, "");
    def.u.checkbox.value = on ? 1 : 0;
    def.u.checkbox.dephault = on ? 1 : 0;
    def.u.checkbox.label = label;
}

// Point defaults are percentages of the layer's size from its top-left.
void describePoint(ParamDef& def, const char* name, int32_t percent) {
    def.kind = kParamPoint;
    setName(def, name);
    def.u.point.x_value = fixedFromWhole(percent);
    def.u.point.y_value = fixedFromWhole(percent);
    def.u.point.restrict_bounds = 0;
    def.u.point.x_dephault = fixedFromWhole(percent);
    def.u.point.y_dephault = fixedFromWhole(percent);
}

struct SliderRange {
    Fixed validMin, validMax, sliderMin, sliderMax, dephault;
    int16_t precision;
};

void describeFixedSlider(ParamDef& def, const char* name, const SliderRange& range) {
    def.kind = kParamFixedSlider;
    setName(def, name);
    def.u.fixed_slider.value = range.dephault;
    def.u.fixed_slider.valid_min = range.validMin;
    def.u.fixed_slider.valid_max = range.validMax;
    def.u.fixed_slider.slider_min = range.sliderMin;
    def.u.fixed_slider.slider_max = range.sliderMax;
    def.u.fixed_slider.dephault = range.dephault;
    def.u.fixed_slider.precision = range.precision;
    def.u.fixed_slider.display_flags = 0;  // a plain number
}

// choiceCount must equal the number of entries separated by '|' in choices, and dephault counts
// from 1: with "Low|Medium|High" the count is 3 and 2 selects Medium. The choices string is kept
// by pointer too.
void describePopup(ParamDef& def, const char* name, int16_t choiceCount, int16_t dephault,
                   const char* choices) {
    def.kind = kParamPopup;
    setName(def, name);
    def.u.popup.value = dephault;
    def.u.popup.num_choices = choiceCount;
    def.u.popup.dephault = dephault;
    def.u.popup.names = choices;
}

// Amounts accept typed values sixteen times wider than the slider's travel.
constexpr SliderRange kAmountRange{fixedFromWhole(-1600), fixedFromWhole(1600), fixedFromWhole(-100),
                                   fixedFromWhole(100), 0, 1};
constexpr SliderRange kFalloffRange{0, fixedFromWhole(10), 0, fixedFromWhole(3), kFixedOne, 3};

void describeParam(ParamDef& def, int32_t index) {
    switch (index) {
        case kParamFinerControls: describeCheckbox(def, "Finer Controls", false); break;
        case kParamKnot1: describePoint(def, "Knot 1", 25); break;
        case kParamAmount1: describeFixedSlider(def, "Amount 1", kAmountRange); break;
        case kParamKnot2: describePoint(def, "Knot 2", 75); break;
        case kParamAmount2: describeFixedSlider(def, "Amount 2", kAmountRange); break;
        case kParamTileEdges: describeCheckbox(def, "Tile Edges", true); break;
        case kParamAntialiasing:
            describePopup(def, "Antialiasing", 3, kAntialiasMedium, kAntialiasingChoices);
            break;
        case kParamFalloff: describeFixedSlider(def, "Falloff", kFalloffRange); break;
        default: break;
    }
    def.id = index;
}

}  // namespace

HostError paramsSetup(InData* in, OutData* out, ParamDef** /*params*/) {
    ParamDef def;
    for (int32_t index = kParamFinerControls; index <= kParamFalloff; ++index) {
        // One ParamDef is reused for all the controls and each describe function sets only its own
        // fields, so without clearing, values of Knot 1 could still be in the definition of Amount
        // 1.
        std::memset(&def, 0, sizeof def);
        describeParam(def, index);
        const HostError err = in->inter->add_param(in->effect_ref, -1, &def);
        if (err != kErrNone) return err;
    }
    // Counts the input layer at index 0 as well as the eight controls added above, hence 9. It is
    // set only once every add_param has succeeded; the first error ends the command and is
    // returned unchanged.
    out->num_params = kParamCount;
    return kErrNone;
}

}  // namespace vant
