// Control values checked against what a module declares, and handed to the
// parameter store as static values or keyframes.
#include <gtest/gtest.h>

#include "renderer/request/controls.h"

using namespace vantorelle;

namespace {

// Resolves control settings against a hand-written module declaration, then checks the parameter
// indices, numbers and messages that come back. The small builders fill one parameter each and
// declared() gathers them into the module the tests use. Refusal tests go through usageMessage,
// which turns a thrown UsageError into text, with an empty string meaning the settings were
// accepted. The last test carries resolved settings on into a parameter store and reads them back
// by parameter index and frame, so both steps must be given the same module description.
refhost::ParamInfo slider(int index, const char* name, double def, double lo, double hi) {
    refhost::ParamInfo p;
    p.index = p.id = index;
    p.kind = kParamFixedSlider;
    p.name = name;
    p.defaultValue = def;
    p.validMin = lo;
    p.validMax = hi;
    return p;
}
// The text goes into label, where the other builders fill name, so "Finer Controls" and "Tile
// Edges" are found in label alone.
refhost::ParamInfo checkbox(int index, const char* label, double def) {
    refhost::ParamInfo p;
    p.index = p.id = index;
    p.kind = kParamCheckbox;
    p.label = label;
    p.defaultValue = def;
    return p;
}
// One percentage serves both axes: 25 puts the default a quarter of the way across and a quarter
// of the way down.
refhost::ParamInfo point(int index, const char* name, double pct) {
    refhost::ParamInfo p;
    p.index = p.id = index;
    p.kind = kParamPoint;
    p.name = name;
    p.defaultXPercent = p.defaultYPercent = pct;
    return p;
}

// A module as the effect declares itself, written out by hand. The ranges
// are deliberately not the effect's, to show they come from the module.
refhost::ModuleInfo declared() {
    refhost::ModuleInfo m;
    // The list below holds eight parameters, with indices 1 to 8, and numParams is one more than
    // that.
    m.numParams = 9;
    m.params = {checkbox(1, "Finer Controls", 0), point(2, "Knot 1", 25), slider(3, "Amount 1", 0, -1600, 1600),
                point(4, "Knot 2", 75), slider(5, "Amount 2", 0, -50, 50), checkbox(6, "Tile Edges", 1)};
    refhost::ParamInfo aa;
    aa.index = aa.id = 7;
    aa.kind = kParamPopup;
    aa.name = "Antialiasing";
    aa.choices = {"Low", "Medium", "High"};
    // Popup values count from 1, so 2 is "Medium"; the cases below expect "low" to give 1 and
    // "HIGH" to give 3.
    aa.defaultValue = 2;
    m.params.push_back(aa);
    m.params.push_back(slider(8, "Falloff", 1, 0, 10));
    return m;
}

// An empty frame marks a static value; key() below fills it in to make a keyframe.
ControlSetting value(const char* control, const char* text) { return {control, std::nullopt, text, "--x"}; }
ControlSetting key(const char* control, int frame, const char* text) { return {control, frame, text, "--key"}; }

// Only UsageError is caught. Any other exception leaves this function and fails the test, so it
// can't pass for a refusal.
std::string usageMessage(const std::vector<ControlSetting>& settings) {
    try {
        resolveSettings(settings, declared());
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(cliControls, ValuesResolveToTheDeclaredParameters) {
    struct Case { ControlSetting setting; int index; double value; };
    // Both ends of a range are allowed: 1600 and -1600, 0 and 10, and -50 all resolve. Choice
    // names match whatever their case, and on and off become 1 and 0.
    const std::vector<Case> cases = {
        {value("amount1", "1600"), 3, 1600},  {value("amount1", "-1600"), 3, -1600}, {value("falloff", "0"), 8, 0},
        {value("falloff", "10"), 8, 10},      {value("finer", "on"), 1, 1},          {value("tile-edges", "off"), 6, 0},
        {value("antialiasing", "low"), 7, 1}, {value("antialiasing", "HIGH"), 7, 3}, {value("amount2", "-50"), 5, -50},
    };
    for (const auto& c : cases) {
        const auto r = resolveSettings({c.setting}, declared());
        // Stops the test here if the count is wrong, because r[0] is read next.
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].index, c.index) << c.setting.control;
        EXPECT_EQ(r[0].value, c.value) << c.setting.control << " " << c.setting.value;
    }
    // A point is two numbers split by a comma, and it may have fractions and negative parts.
    const auto p = resolveSettings({value("knot2", "-40.5,3000")}, declared());
    EXPECT_EQ(p[0].index, 4);
    EXPECT_EQ(p[0].point.x, -40.5);
    EXPECT_EQ(p[0].point.y, 3000);
}

TEST(cliControls, OutOfRangeSaysTheDeclaredRange) {
    struct Case { ControlSetting setting; const char* range; };
    // 1600.5 and -0.001 lie just outside their ranges, so a value that was rounded or clamped
    // first would wrongly pass. A keyframe value is held to the same range as a static one. Knots
    // have no declared range here and are held to -32767 to 32767 on each axis.
    const std::vector<Case> cases = {
        {value("amount1", "1600.5"), "Amount 1, -1600 to 1600"}, {value("amount1", "-2000"), "Amount 1, -1600 to 1600"},
        {value("falloff", "-0.001"), "Falloff, 0 to 10"},        {value("falloff", "11"), "Falloff, 0 to 10"},
        {value("amount2", "51"), "Amount 2, -50 to 50"},          {key("amount1", 3, "5000"), "-1600 to 1600"},
        {value("knot1", "40000,0"), "-32767 to 32767"},
    };
    for (const auto& c : cases) {
        // If the setting were accepted, the message would be empty and both searches below would
        // fail.
        const std::string m = usageMessage({c.setting});
        EXPECT_NE(m.find(c.range), std::string::npos) << c.setting.value << ": " << m;
        EXPECT_NE(m.find(c.setting.value), std::string::npos) << m;
    }
}

TEST(cliControls, OtherUsageErrors) {
    // Each inner list is one call. In the last two, 4 and 5 are both valid amounts, so the refusal
    // can only come from the combination.
    const std::vector<std::vector<ControlSetting>> bad = {
        {value("amount3", "1")},
        {value("amount1", "forty")},
        {value("knot1", "1;2")},
        {value("antialiasing", "ultra")},
        {value("finer", "sometimes")},
        {value("amount1", "4"), key("amount1", 1, "5")},    // static and keyed
        {key("amount1", 1, "4"), key("amount1", 1, "5")},   // two keys on one frame
    };
    for (const auto& settings : bad) EXPECT_FALSE(usageMessage(settings).empty()) << settings[0].control;
    // The choices are listed in lower case and in declared order, though the module spells them
    // "Low", "Medium" and "High".
    EXPECT_NE(usageMessage({value("antialiasing", "ultra")}).find("low, medium, high"), std::string::npos);
}

TEST(cliControls, AppliedValuesAndKeysReachTheStore) {
    const auto info = declared();
    refhost::ParamStore store(info, 200, 100);
    applySettings(resolveSettings({value("amount1", "40"), value("knot1", "10,20"), key("amount2", 1, "0"),
                                   key("amount2", 11, "30"), key("knot2", 1, "0,0"), key("knot2", 5, "8,4"),
                                   value("tile-edges", "off")},
                                  info),
                  store);
    // A static value holds at every frame; 7 is just a frame with no key of its own.
    EXPECT_EQ(store.valueAt(3, 7), 40);
    EXPECT_EQ(store.pointAt(2, 7), (std::pair<double, double>{10, 20}));
    // Linear between keys: 0 at frame 1, 30 at frame 11, so 3 per frame.
    EXPECT_DOUBLE_EQ(store.valueAt(5, 1), 0);
    // Frame 6 is 5 of the 10 frames from key 1 to key 11, so half of 30.
    EXPECT_DOUBLE_EQ(store.valueAt(5, 6), 15);
    EXPECT_DOUBLE_EQ(store.valueAt(5, 11), 30);
    // Both axes move together: frame 3 is half way from frame 1 to frame 5, so 0,0 to 8,4 gives
    // 4,2.
    EXPECT_DOUBLE_EQ(store.pointAt(4, 3).first, 4);
    EXPECT_DOUBLE_EQ(store.pointAt(4, 3).second, 2);
    // The declared default is 1, so 0 shows that the setting replaced it.
    EXPECT_EQ(store.valueAt(6, 1), 0);
    // Untouched controls keep the declared defaults.
    EXPECT_EQ(store.valueAt(8, 1), 1);
    EXPECT_EQ(store.valueAt(7, 1), 2);
}
