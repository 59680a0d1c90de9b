// Parameter checkout and check-in, Params Setup's add_param, and the records
// that checkout fills from the parameter store.
#include "refhost/services/param_checkout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "refhost/services/tables.h"

namespace refhost {

namespace {

// Nearest 16.16 value, saturated to the 32-bit range.
Fixed toFixed(double v) {
    const double scaled = std::round(v * 65536.0);
    if (!(scaled > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (scaled >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<Fixed>(scaled);
}

HostError checkoutParam(EffectHandle effect, int32_t index, int32_t time, int32_t, uint32_t timeScale,
                        ParamDef* param) {
    CallContext* ctx = contextOf(effect);
    if (!ctx || !param || timeScale == 0) return kErrBadCallbackParam;
    if (const auto code = injectedFault(ctx, FaultSite::Param)) return *code;
    return fillParamRecord(*ctx, index, static_cast<double>(time) / static_cast<double>(timeScale), param);
}

HostError checkinParam(EffectHandle effect, ParamDef* param) {
    return contextOf(effect) && param ? kErrNone : kErrBadCallbackParam;
}

HostError addParam(EffectHandle effect, int32_t index, ParamDef* def) {
    CallContext* ctx = contextOf(effect);
    if (!ctx || !ctx->addedParams || !def) return kErrBadCallbackParam;
    // Appending is the only placement: -1, or the next index (the layer is 0).
    const auto next = static_cast<int32_t>(ctx->addedParams->size()) + 1;
    if (index != -1 && index != next) return kErrBadCallbackParam;
    ctx->addedParams->push_back(*def);
    return kErrNone;
}

constexpr InteractCallbacks kInteract{checkoutParam, checkinParam, addParam};

}  // namespace

const InteractCallbacks* interactCallbacks() { return &kInteract; }

HostError fillParamRecord(const CallContext& ctx, int32_t index, double frame, ParamDef* out) {
    if (!out) return kErrBadCallbackParam;
    if (index == 0) {
        if (!ctx.layerWorld) return kErrBadCallbackParam;
        *out = ParamDef{};
        out->kind = kParamLayer;
        out->u.layer = *ctx.layerWorld;
        return kErrNone;
    }
    if (!ctx.params || index < 0 || index >= ctx.params->count()) return kErrBadCallbackParam;
    const ParamInfo& p = ctx.params->info(index);
    *out = p.raw;  // the record as declared: names, ranges and defaults
    switch (p.kind) {
        case kParamFixedSlider: {
            // The host keeps a slider inside its valid range.
            const double v = std::clamp(ctx.params->valueAt(index, frame), std::min(p.validMin, p.validMax),
                                        std::max(p.validMin, p.validMax));
            out->u.fixed_slider.value = toFixed(v);
            break;
        }
        case kParamCheckbox: out->u.checkbox.value = ctx.params->valueAt(index, frame) != 0.0 ? 1 : 0; break;
        case kParamPopup: {
            const double v = std::round(ctx.params->valueAt(index, frame));
            out->u.popup.value =
                static_cast<int32_t>(std::clamp(v, 1.0, std::max(1.0, static_cast<double>(p.raw.u.popup.num_choices))));
            break;
        }
        case kParamPoint: {
            const auto [x, y] = ctx.params->pointAt(index, frame);
            out->u.point.x_value = toFixed(x * ctx.pointScaleX);
            out->u.point.y_value = toFixed(y * ctx.pointScaleY);
            break;
        }
        default: break;  // kinds this host does not animate keep their declared record
    }
    return kErrNone;
}

}  // namespace refhost
