// The parameter store: defaults, keyframe interpolation by kind, and the
// records that parameter checkout hands the module.
#include <gtest/gtest.h>

#include "refhost/services.h"
#include "tests/support/refusal.h"

using testsupport::mentions;
using testsupport::refusalOf;

using namespace refhost;

namespace {

// A module's declaration of four controls: slider (1), checkbox (2),
// popup (3) and point (4).
ModuleInfo fourControls() {
    ModuleInfo info;
    // Four controls plus the input layer, which is parameter 0 and has no entry in the list.
    info.numParams = 5;
    ParamInfo slider;
    slider.index = 1;
    slider.kind = kParamFixedSlider;
    slider.name = "Amount";
    slider.defaultValue = 2.5;
    slider.validMin = -100;
    slider.validMax = 100;
    // The kind is stored both here and in the raw record; the two have to agree, as checkout hands
    // the module a record with its own kind.
    slider.raw.kind = kParamFixedSlider;
    slider.raw.id = 1;
    ParamInfo box;
    box.index = 2;
    box.kind = kParamCheckbox;
    box.label = "Tile";
    box.defaultValue = 1;
    box.raw.kind = kParamCheckbox;
    ParamInfo popup;
    popup.index = 3;
    popup.kind = kParamPopup;
    popup.choices = {"Low", "Medium", "High"};
    // Counted from 1, so the default is "Medium".
    popup.defaultValue = 2;
    popup.raw.kind = kParamPopup;
    popup.raw.u.popup.num_choices = 3;
    ParamInfo point;
    point.index = 4;
    point.kind = kParamPoint;
    point.name = "Knot";
    // Percentages of the layer's size, not pixels: they become a position only once a store is
    // made with a width and height.
    point.defaultXPercent = 25;
    point.defaultYPercent = 75;
    point.raw.kind = kParamPoint;
    // Kept in index order, so that entry i holds parameter i + 1.
    info.params = {slider, box, popup, point};
    return info;
}

// Frame 7 is arbitrary: with no keys a parameter has its default at any time.
TEST(ParamStore, StartsAtTheDeclaredDefaults) {
    const ParamStore store(fourControls(), 200, 100);
    EXPECT_EQ(store.count(), 5);
    EXPECT_DOUBLE_EQ(store.valueAt(1, 7), 2.5);
    EXPECT_DOUBLE_EQ(store.valueAt(2, 7), 1);
    EXPECT_DOUBLE_EQ(store.valueAt(3, 7), 2);
    const auto [x, y] = store.pointAt(4, 7);
    EXPECT_DOUBLE_EQ(x, 50);  // 25 % of 200
    EXPECT_DOUBLE_EQ(y, 75);  // 75 % of 100
}

struct KeyCase {
    int index;
    // Fractional, so that cases can fall between frames, such as 9.99 just before a key.
    double frame;
    double expected;
};

// Any index other than 1 or 2 is called a popup, so a case for another kind needs its own branch
// here.
std::string kindName(int index) { return index == 1 ? "slider" : index == 2 ? "checkbox" : "popup"; }

void PrintTo(const KeyCase& c, std::ostream* os) { *os << "parameter " << c.index << " at " << c.frame; }

class Keyframes : public ::testing::TestWithParam<KeyCase> {};

// Each case gets a fresh store with the same keys and reads one value from it.
TEST_P(Keyframes, SlidersInterpolateCheckboxesAndPopupsHold) {
    ParamStore store(fourControls(), 200, 100);
    // The values rise and then fall, so interpolating over the wrong pair of keys gives a wrong
    // number. Frame 2.5 is a quarter of the way to 100, hence 25. Outside the keys the nearest one
    // holds: 0 at frame -5 and 40 at frame 30.
    store.addKey(1, 0, 0);
    store.addKey(1, 10, 100);
    store.addKey(1, 20, 40);
    // A checkbox keeps its last key until the next is reached: still 0 at frame 9.99, then 1 at
    // exactly 10.
    store.addKey(2, 0, 0);
    store.addKey(2, 10, 1);
    store.addKey(3, 10, 3);  // keys added out of order
    store.addKey(3, 0, 1);
    const KeyCase& c = GetParam();
    EXPECT_DOUBLE_EQ(store.valueAt(c.index, c.frame), c.expected) << "parameter " << c.index << " at " << c.frame;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Keyframes,
    ::testing::Values(KeyCase{1, -5, 0}, KeyCase{1, 0, 0}, KeyCase{1, 2.5, 25}, KeyCase{1, 10, 100},
                      KeyCase{1, 15, 70},  // 100 + (40 - 100) · 0.5
                      KeyCase{1, 30, 40}, KeyCase{2, 9.99, 0}, KeyCase{2, 10, 1}, KeyCase{2, 11, 1},
                      KeyCase{3, 0, 1}, KeyCase{3, 5, 1}, KeyCase{3, 9.5, 1}, KeyCase{3, 10, 3}),
    [](const auto& test) { return kindName(test.param.index) + "_" + std::to_string(test.index); });

// Frame 1 is a quarter of the way from key 0 to key 4, so x is 100 / 4 and y is 50 / 4. Different
// targets for x and y expose swapped coordinates.
TEST(ParamStore, PointsInterpolateBothCoordinates) {
    ParamStore store(fourControls(), 200, 100);
    store.addPointKey(4, 0, 0, 0);
    store.addPointKey(4, 4, 100, 50);
    const auto [x, y] = store.pointAt(4, 1);
    EXPECT_DOUBLE_EQ(x, 25);
    EXPECT_DOUBLE_EQ(y, 12.5);
}

TEST(ParamStore, ASecondKeyAtTheSameFrameReplacesTheFirstAndSetClearsKeys) {
    ParamStore store(fourControls(), 200, 100);
    store.addKey(1, 0, 0);
    store.addKey(1, 10, 100);
    store.addKey(1, 10, 50);
    // Halfway between 0 and the replacement 50. Had the first key at frame 10 survived, this would
    // be 50.
    EXPECT_DOUBLE_EQ(store.valueAt(1, 5), 25);
    // A plain set drops the keys, so the value is 3 at frame 5, between the old keys, as well as
    // at frame 100, beyond them.
    store.set(1, 3);
    EXPECT_DOUBLE_EQ(store.valueAt(1, 5), 3);
    EXPECT_DOUBLE_EQ(store.valueAt(1, 100), 3);
}

// Each refusal throws HostFailure with a message that names the parameter. The message counts 4
// parameters, leaving out the layer, where count() gives 5.
TEST(ParamStore, RefusesUnknownIndicesAndTheWrongKind) {
    ParamStore store(fourControls(), 200, 100);
    EXPECT_TRUE(
        mentions(refusalOf<HostFailure>([&] { store.set(9, 1); }), "there is no parameter 9 (the module declares 4)"));
    EXPECT_TRUE(mentions(refusalOf<HostFailure>([&] { store.set(0, 1); }), "parameter 0 is the input layer"));
    EXPECT_TRUE(mentions(refusalOf<HostFailure>([&] { store.set(4, 1); }),
                         "parameter 4 (Knot) is a point: give it x and y"));  // a point needs x and y
    EXPECT_TRUE(mentions(refusalOf<HostFailure>([&] { store.setPoint(1, 1, 2); }),
                         "parameter 1 (Amount) is not a point"));  // a slider is not a point
}

TEST(ParamCheckout, HandsValuesAtTheCheckoutTimeInTheRecordsUnits) {
    ParamStore store(fourControls(), 200, 100);
    store.addKey(1, 0, 0);
    store.addKey(1, 10, 10);
    // Only y changes between the keys: at frame 5 it is halfway from 20.25 to 40.25, that is
    // 30.25.
    store.addPointKey(4, 0, 100.5, 20.25);
    store.addPointKey(4, 10, 100.5, 40.25);
    store.set(3, 3);
    CallContext ctx;
    ctx.params = &store;
    // The scale applies to points alone, because they are positions in the image. The slider below
    // still comes out as its plain value 5.
    ctx.pointScaleX = 0.5;  // a render at 1/2
    ctx.pointScaleY = 0.5;

    ParamDef def{};
    // Time 10 on a scale of 2 is frame 5.
    ASSERT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 1, 10, 1, 2, &def), kErrNone);
    EXPECT_EQ(def.kind, kParamFixedSlider);
    // Sliders and points are 16.16 fixed point, so 5 is stored as 327680. Popup and checkbox
    // values are plain integers.
    EXPECT_EQ(def.u.fixed_slider.value, 5 * 65536);
    ASSERT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 4, 5, 1, 1, &def), kErrNone);
    // 50.25 is exact in 16.16 (3293184), so the cast drops nothing and equality is a fair check.
    EXPECT_EQ(def.u.point.x_value, static_cast<Fixed>(50.25 * 65536));   // 100.5 / 2
    EXPECT_EQ(def.u.point.y_value, static_cast<Fixed>(15.125 * 65536));  // 30.25 / 2
    ASSERT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 3, 0, 1, 1, &def), kErrNone);
    EXPECT_EQ(def.u.popup.value, 3);
    ASSERT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 2, 0, 1, 1, &def), kErrNone);
    EXPECT_EQ(def.u.checkbox.value, 1);
    EXPECT_EQ(interactCallbacks()->checkin_param(ctx.handle(), &def), kErrNone);
}

TEST(ParamCheckout, KeepsSlidersInsideTheirValidRange) {
    ParamStore store(fourControls(), 200, 100);
    // The store takes a value beyond the slider's maximum of 100 without an error; the module must
    // still receive no more than 100.
    store.set(1, 5000);
    CallContext ctx;
    ctx.params = &store;
    ParamDef def{};
    ASSERT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 1, 0, 1, 1, &def), kErrNone);
    EXPECT_EQ(def.u.fixed_slider.value, 100 * 65536);
}

TEST(ParamCheckout, LayerIsTheInputWorldAndBadRequestsAreRefused) {
    ParamStore store(fourControls(), 200, 100);
    Image layer(Depth::U16, 8, 4);
    CallContext ctx;
    ctx.params = &store;
    ctx.layerWorld = &layer.world();
    ParamDef def{};
    ASSERT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 0, 0, 1, 1, &def), kErrNone);
    // The same address, not equal pixels: the module is given the layer's own memory rather than a
    // copy.
    EXPECT_EQ(def.u.layer.data, layer.world().data);
    EXPECT_EQ(def.u.layer.width, 8);
    // Parameters run from 0 to 4 with the layer included, so 5 is the first index past the end.
    EXPECT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 5, 0, 1, 1, &def), kErrBadCallbackParam);
    // The last number is the time scale, by which time is divided to get the frame, so 0 has to be
    // refused.
    EXPECT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 1, 0, 1, 0, &def), kErrBadCallbackParam);
    EXPECT_EQ(interactCallbacks()->checkout_param(ctx.handle(), 1, 0, 1, 1, nullptr), kErrBadCallbackParam);
    // A valid address that no context handed out: the host must recognise its own handles instead
    // of trusting a pointer that is merely not null.
    int notAContext = 0;
    EXPECT_EQ(interactCallbacks()->checkout_param(&notAContext, 1, 0, 1, 1, &def), kErrBadCallbackParam);
}

TEST(AddParam, AppendsOnlyDuringParamsSetup) {
    std::vector<ParamDef> added;
    CallContext ctx;
    ParamDef def{};
    EXPECT_EQ(interactCallbacks()->add_param(ctx.handle(), -1, &def), kErrBadCallbackParam) << "outside Params Setup";
    // Having a list to append to is what marks the context as being in Params Setup; the same call
    // failed above without one.
    ctx.addedParams = &added;
    def.id = 1;
    EXPECT_EQ(interactCallbacks()->add_param(ctx.handle(), -1, &def), kErrNone);
    def.id = 2;
    // An index of -1 appends. An explicit index is accepted when it is the next free one: with the
    // layer at 0 and one parameter added, that is 2. Index 7 would leave a gap.
    EXPECT_EQ(interactCallbacks()->add_param(ctx.handle(), 2, &def), kErrNone);
    EXPECT_EQ(interactCallbacks()->add_param(ctx.handle(), 7, &def), kErrBadCallbackParam);
    // Two entries from four calls: a refused call must leave nothing behind.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].id, 2);
}

}  // namespace
