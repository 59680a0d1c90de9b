/*
 * Turns attribute text into typed values, with name tables that say which type a name calls for.
 * The parsers rest on std::from_chars and accept a number only when it uses up the whole text, so
 * trailing characters are an error and not ignored. The add functions append one attribute to the
 * caller's list, while floatsOf hands its numbers back. Bad text for a fixed type throws
 * UsageError before anything is appended; addInferred falls back to text instead.
 */
#include "renderer/images/attribute_values.h"

#include <OpenEXR/ImfTimeCode.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "renderer/base/errors.h"
#include "renderer/base/text.h"

namespace vantorelle::attribute_values {
namespace {

using OIIO::TypeDesc;

const TypeDesc kFloat2(TypeDesc::FLOAT, 2);
const TypeDesc kFloat8(TypeDesc::FLOAT, 8);

}  // namespace

// Attributes of a fixed type: a value given for them is read as that type.
struct KnownType {
    const char* name;
    TypeDesc type;
};

// Attributes that hold one float; `positive`: a number that means nothing at
// 0 or below (a ratio, a resolution, a length, a time, a stop).
struct FloatName {
    const char* name;
    bool positive;
};
// Names are compared exactly, case included, so FNumber and fNumber are separate entries. An entry
// marked false is still a float but may be zero or negative, as a longitude can.
constexpr FloatName kFloatNames[] = {
    {"XResolution", true},
    {"YResolution", true},
    {"PixelAspectRatio", true},
    {"screenWindowWidth", true},
    {"ExposureTime", true},
    {"FNumber", true},
    {"expTime", true},
    {"aperture", true},
    {"isoSpeed", true},
    {"focus", false},
    {"utcOffset", false},
    {"longitude", false},
    {"latitude", false},
    {"altitude", false},
    {"whiteLuminance", true},
    {"nominalFocalLength", true},
    {"effectiveFocalLength", true},
    {"pinholeFocalLength", true},
    {"tStop", true},
    {"fNumber", true},
    {"entrancePupilOffset", false},
    {"xDensity", true},
};

// Searches the float table alone: FramesPerSecond gives false here, and addRational makes its own
// check for a rate above 0.
bool mustBePositive(std::string_view name) {
    return std::any_of(std::begin(kFloatNames), std::end(kFloatNames),
                       [&](const FloatName& f) { return f.positive && name == f.name; });
}

TypeDesc knownType(std::string_view name) {
    // Built on the first call and kept for later ones.
    static const std::vector<KnownType> others = {{"FramesPerSecond", OIIO::TypeRational},
                                                  {"chromaticities", kFloat8},
                                                  {"adoptedNeutral", kFloat2},
                                                  {"screenWindowCenter", kFloat2},
                                                  {"smpte:TimeCode", OIIO::TypeTimeCode},
                                                  {"worldToCamera", OIIO::TypeMatrix44},
                                                  {"worldToNDC", OIIO::TypeMatrix44},
                                                  {"Orientation", OIIO::TypeInt},
                                                  {"ICCProfile", TypeDesc(TypeDesc::UINT8, TypeDesc::SCALAR, 0)}};
    for (const FloatName& f : kFloatNames)
        if (name == f.name) return OIIO::TypeFloat;
    for (const KnownType& k : others)
        if (name == k.name) return k.type;
    return OIIO::TypeUnknown;
}

// Numbers "a,b,c" for an attribute of `count` floats.
std::vector<float> floatsOf(std::string_view text, size_t count, std::string_view what) {
    std::vector<float> values;
    for (std::string_view part : splitOn(text, ',')) {
        // Spaces around a part are allowed, so "1, 2.5" gives 1 and 2.5. "1x" parses as 1 but
        // stops before the x, which the end test rejects. from_chars also reads "inf" and "nan",
        // hence the isfinite test.
        const std::string_view t = trim(part);
        float v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
            throw UsageError(fmt::format("{}: '{}' is not a number", what, part));
        values.push_back(v);
    }
    // Checked after parsing, so a part that is not a number is reported before a wrong count.
    if (values.size() != count)
        throw UsageError(fmt::format("{}: {} number{} expected, separated by commas, not {}", what, count,
                                     count == 1 ? "" : "s", values.size()));
    return values;
}

// Does not trim: a space or a leading plus sign fails, a minus sign is taken. `v` can change even
// when the result is false, since "23.976" leaves 23 in it, so callers must not use it then.
bool wholeNumber(std::string_view t, int64_t& v) {
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

// "24", "24000/1001" or "23.976" as a fraction.
void addRational(OIIO::ParamValueList& list, const std::string& name, std::string_view text, std::string_view what) {
    const std::string_view t = trim(text);
    int64_t n = 0, d = 1;
    const size_t slash = t.find('/');
    bool ok = false;
    if (slash != std::string_view::npos) {
        // The halves are not trimmed, so "24000 / 1001" is refused. The fraction is stored as
        // given, without reducing it.
        ok = wholeNumber(t.substr(0, slash), n) && wholeNumber(t.substr(slash + 1), d) && d > 0;
    } else if (wholeNumber(t, n)) {
        ok = true;
    } else {
        // A decimal is kept to thousandths: 23.976 becomes 23976/1000, not 24000/1001. This also
        // overwrites the 23 that wholeNumber left in `n`. A rate of 0.0004 rounds to 0 and is
        // refused below.
        float f = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
        ok = !t.empty() && ec == std::errc() && end == t.data() + t.size() && std::isfinite(f) && f > 0;
        d = 1000;
        n = ok ? std::llround(static_cast<double>(f) * 1000) : 0;
    }
    // The range must be checked before the casts to int, which would otherwise change the value.
    if (!ok || n < INT32_MIN || n > INT32_MAX || d > INT32_MAX)
        throw UsageError(fmt::format("{}: '{}' is not a rate such as 24, 24000/1001 or 23.976", what, text));
    // "-24" and "0" are well-formed whole numbers and get this far, so they have a message of
    // their own.
    if (n <= 0) throw UsageError(fmt::format("{}: '{}' is not a rate above 0 frames per second", what, text));
    const int v[2] = {static_cast<int>(n), static_cast<int>(d)};
    list.emplace_back(name, OIIO::TypeRational, 1, v);
}

// "HH:MM:SS:FF" (";" before the frames for drop frame).
void addTimeCode(OIIO::ParamValueList& list, const std::string& name, std::string_view text, std::string_view what) {
    int64_t part[4] = {};
    std::string t(trim(text));
    // In "01:02:03;04" the third character from the end is ';'. It is noted as drop frame and
    // replaced by ':', so that one split serves both forms.
    const bool drop = t.size() > 3 && t[t.size() - 3] == ';';
    if (drop) t[t.size() - 3] = ':';
    const auto parts = splitOn(t, ':');
    const int64_t limit[4] = {23, 59, 59, 29};
    bool ok = parts.size() == 4;
    // The count is tested first, so parts[i] exists for each index; the loop ends at the first bad
    // part. Single digits pass, as in "1:2:3:4".
    for (size_t i = 0; ok && i < 4; ++i) ok = wholeNumber(parts[i], part[i]) && part[i] >= 0 && part[i] <= limit[i];
    if (!ok) throw UsageError(fmt::format("{}: '{}' is not a timecode HH:MM:SS:FF", what, text));
    // Imf::TimeCode throws its own exception for fields out of range; the limits above turn such
    // input into a UsageError first.
    Imf::TimeCode tc(static_cast<int>(part[0]), static_cast<int>(part[1]), static_cast<int>(part[2]),
                     static_cast<int>(part[3]), drop);
    const unsigned v[2] = {tc.timeAndFlags(), tc.userData()};
    list.emplace_back(name, OIIO::TypeTimeCode, 1, v);
}

// A value of a name of no fixed type: a whole number, a number, or text,
// as image tools read it.
void addInferred(OIIO::ParamValueList& list, const std::string& name, std::string_view text, bool textOnly) {
    // "12" becomes an int and "1.5" a float. "3000000000" is too large for an int and becomes a
    // float; "nan" stays text. Text is stored untrimmed, and `textOnly` skips both number forms.
    const std::string_view t = trim(text);
    int64_t i = 0;
    float f = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
    if (!textOnly && wholeNumber(t, i) && i >= INT32_MIN && i <= INT32_MAX)
        list.emplace_back(name, static_cast<int>(i));
    else if (!textOnly && !t.empty() && ec == std::errc() && end == t.data() + t.size() && std::isfinite(f))
        list.emplace_back(name, f);
    else
        list.emplace_back(name, OIIO::string_view(text));
}

}  // namespace vantorelle::attribute_values
