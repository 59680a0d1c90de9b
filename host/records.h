// The host's records: worlds, parameter definitions, the per-call input and
// output records, the extra records of the smart render commands, and the
// callback tables that InData carries. All are lent for one call.
#pragma once

#include "host/types.h"

extern "C" {

struct ParamDef;
struct EffectWorld;
struct RenderRequest;
struct CheckoutResult;

// A block of pixels. Rows may be padded: always step by rowbytes.
struct EffectWorld {
    int32_t flags;        // kWorldFlagDeep: 16 bits per channel
    int32_t width;
    int32_t height;
    Rect extent_hint;     // the part of the world that holds the image
    int32_t rowbytes;     // bytes from one row to the next
    void* data;           // first pixel of row 0
    int32_t origin_x;     // position of pixel (0, 0) in layer coordinates
    int32_t origin_y;
    // Kept by the host; an effect asks the World Suite for the format.
    uint32_t host_pixel_format;
    int32_t host_reserved;
    void* host_private;
};

constexpr int32_t kWorldFlagDeep = 1;  // bit 0: 16 bits per channel

// --- Parameter definitions (176 bytes, layout pinned below) ---

enum ParamKind : int32_t {
    kParamLayer = 0,
    kParamSlider = 1,
    kParamFixedSlider = 2,
    kParamAngle = 3,
    kParamCheckbox = 4,
    kParamColor = 5,
    kParamPoint = 6,
    kParamPopup = 7,
};

struct CheckboxDef {
    int32_t value;
    uint8_t dephault;      // default value (boolean)
    uint8_t reserved;
    int16_t reserved1;
    const char* label;     // NUL-terminated text beside the box
};

struct PointDef {
    Fixed x_value;
    Fixed y_value;
    uint8_t reserved[3];
    uint8_t restrict_bounds;  // keep the point inside the layer
    Fixed x_dephault;         // default, percent of the layer's width
    Fixed y_dephault;         // default, percent of the layer's height
};

struct FixedSliderDef {
    Fixed value;
    char value_str[32];
    char value_desc[32];
    Fixed valid_min;
    Fixed valid_max;
    Fixed slider_min;
    Fixed slider_max;
    Fixed dephault;
    int16_t precision;        // decimal places shown
    uint16_t display_flags;   // 0: a plain number
};

struct PopupDef {
    int32_t value;            // choice, counted from 1
    int16_t num_choices;
    int16_t dephault;         // default choice, counted from 1
    const char* names;        // choices separated by '|'
};

union ParamValue {
    EffectWorld layer;        // parameter 0: the input layer's world itself
    CheckboxDef checkbox;
    PointDef point;
    FixedSliderDef fixed_slider;
    PopupDef popup;
    uint8_t raw[120];
};

struct ParamDef {
    int32_t id;               // stored in saved projects
    int32_t ui_flags;
    int16_t ui_width;
    int16_t ui_height;
    int32_t kind;             // ParamKind
    char name[32];            // NUL-terminated, at most 31 characters
    int32_t flags;
    int32_t reserved;
    ParamValue u;
};

// --- Callback tables carried by InData ---

// Interaction callbacks, in slot order: checkout (1), check-in (2), add (3).
struct InteractCallbacks {
    HostError (*checkout_param)(EffectHandle effect, int32_t index, int32_t time, int32_t time_step,
                                uint32_t time_scale, ParamDef* param);
    HostError (*checkin_param)(EffectHandle effect, ParamDef* param);
    // index -1 appends after the last parameter.
    HostError (*add_param)(EffectHandle effect, int32_t index, ParamDef* def);
};

// Utility callbacks: world copy and fill, and the ANSI maths and print.
struct UtilityCallbacks {
    // Null rectangles mean the whole world. Rectangles are clipped to both worlds.
    HostError (*copy)(EffectHandle effect, EffectWorld* src, EffectWorld* dst, const Rect* src_rect,
                      const Rect* dst_rect);
    // A null colour is transparent black; a null rectangle is the whole world.
    HostError (*fill)(EffectHandle effect, const Pixel8* color, const Rect* rect, EffectWorld* world);
    double (*pow)(double base, double exponent);
    double (*sqrt)(double value);
    // Bounded formatted print: never writes more than size bytes, NUL included.
    int (*sprintf)(char* buffer, size_t size, const char* format, ...);
};

struct BasicSuite;

struct InData {
    const InteractCallbacks* inter;
    const UtilityCallbacks* utils;
    EffectHandle effect_ref;
    int32_t quality;          // kQualityHigh or kQualityLow
    int32_t current_time;
    int32_t time_step;
    uint32_t time_scale;
    int32_t width;            // full-resolution layer size
    int32_t height;
    RationalScale downsample_x;
    RationalScale downsample_y;
    RationalScale pixel_aspect_ratio;
    const BasicSuite* basic_suite;
};

constexpr int32_t kQualityLow = 0;
constexpr int32_t kQualityHigh = 1;

struct OutData {
    uint32_t my_version;      // packed version word
    int32_t out_flags;
    int32_t out_flags2;
    int32_t num_params;
    char return_msg[256];
};

// --- Smart render extras ---

struct RenderRequest {
    Rect rect;
    int32_t field;                        // 0: the whole frame
    int32_t channel_mask;
    uint8_t preserve_rgb_of_zero_alpha;  // keep colour of transparent pixels
    uint8_t unused[3];
    int32_t reserved[4];
};

struct CheckoutResult {
    Rect result_rect;
    Rect max_result_rect;
    RationalScale par;
    int32_t solid;
    int32_t reserved[3];
};

struct PreRenderInput {
    RenderRequest output_request;
    int32_t bit_depth;
    void* reserved;
};

struct PreRenderOutput {
    Rect result_rect;
    Rect max_result_rect;
    uint8_t solid;
    uint8_t reserved[3];
    int32_t flags;
    void* pre_render_data;
    void (*delete_pre_render_data)(void* data);
};

struct PreRenderCallbacks {
    HostError (*checkout_layer)(EffectHandle effect, int32_t index, int32_t checkout_id,
                                const RenderRequest* request, int32_t time, int32_t time_step,
                                uint32_t time_scale, CheckoutResult* result);
};

struct PreRenderExtra {
    PreRenderInput* input;
    PreRenderOutput* output;
    const PreRenderCallbacks* cb;
};

struct SmartRenderInput {
    RenderRequest output_request;
    int32_t bit_depth;
    void* pre_render_data;
};

// Smart render callbacks, in slot order: checkout layer pixels (1),
// check-in layer pixels (2), checkout output (3).
struct SmartRenderCallbacks {
    HostError (*checkout_layer_pixels)(EffectHandle effect, int32_t checkout_id, EffectWorld** world);
    HostError (*checkin_layer_pixels)(EffectHandle effect, int32_t checkout_id);
    HostError (*checkout_output)(EffectHandle effect, EffectWorld** world);
};

struct SmartRenderExtra {
    SmartRenderInput* input;
    const SmartRenderCallbacks* cb;
};

}  // extern "C"

// The parameter definition is the host's 176-byte record; its layout is part
// of the contract, on every platform (pointers are 8 bytes on both).
static_assert(sizeof(void*) == 8);
static_assert(sizeof(ParamDef) == 176);
static_assert(offsetof(ParamDef, id) == 0);
static_assert(offsetof(ParamDef, ui_flags) == 4);
static_assert(offsetof(ParamDef, ui_width) == 8);
static_assert(offsetof(ParamDef, ui_height) == 10);
static_assert(offsetof(ParamDef, kind) == 12);
static_assert(offsetof(ParamDef, name) == 16);
static_assert(offsetof(ParamDef, flags) == 48);
static_assert(offsetof(ParamDef, reserved) == 52);
static_assert(offsetof(ParamDef, u) == 56);
static_assert(sizeof(ParamValue) == 120);
static_assert(offsetof(ParamDef, u.checkbox.value) == 56);
static_assert(offsetof(ParamDef, u.checkbox.dephault) == 60);
static_assert(offsetof(ParamDef, u.checkbox.reserved) == 61);
static_assert(offsetof(ParamDef, u.checkbox.reserved1) == 62);
static_assert(offsetof(ParamDef, u.checkbox.label) == 64);
static_assert(offsetof(ParamDef, u.point.x_value) == 56);
static_assert(offsetof(ParamDef, u.point.y_value) == 60);
static_assert(offsetof(ParamDef, u.point.reserved) == 64);
static_assert(offsetof(ParamDef, u.point.restrict_bounds) == 67);
static_assert(offsetof(ParamDef, u.point.x_dephault) == 68);
static_assert(offsetof(ParamDef, u.point.y_dephault) == 72);
static_assert(offsetof(ParamDef, u.fixed_slider.value) == 56);
static_assert(offsetof(ParamDef, u.fixed_slider.value_str) == 60);
static_assert(offsetof(ParamDef, u.fixed_slider.value_desc) == 92);
static_assert(offsetof(ParamDef, u.fixed_slider.valid_min) == 124);
static_assert(offsetof(ParamDef, u.fixed_slider.valid_max) == 128);
static_assert(offsetof(ParamDef, u.fixed_slider.slider_min) == 132);
static_assert(offsetof(ParamDef, u.fixed_slider.slider_max) == 136);
static_assert(offsetof(ParamDef, u.fixed_slider.dephault) == 140);
static_assert(offsetof(ParamDef, u.fixed_slider.precision) == 144);
static_assert(offsetof(ParamDef, u.fixed_slider.display_flags) == 146);
static_assert(offsetof(ParamDef, u.popup.value) == 56);
static_assert(offsetof(ParamDef, u.popup.num_choices) == 60);
static_assert(offsetof(ParamDef, u.popup.dephault) == 62);
static_assert(offsetof(ParamDef, u.popup.names) == 64);
