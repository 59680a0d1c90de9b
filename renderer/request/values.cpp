/*
 * Turns option text into typed values, with no state kept between calls. Two number readers do the
 * base work: points, regions, ratios and shutter angles split or scale what these return, and the
 * compound forms swap a part's error for one that shows the whole text and the expected syntax.
 * Keyword readers trim and lower-case the text, then compare it with a fixed set of spellings.
 * Keyframes are only split here, leaving the value as text, and one function goes the other way,
 * from a rectangle back to text.
 */
#include "renderer/request/values.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "renderer/base/text.h"

namespace vantorelle {

// Succeeds only if the whole trimmed text is consumed, so "40px" fails because parsing stops at
// the "p".
double parseNumber(std::string_view text, std::string_view what) {
    std::string_view t = trim(text);
    // std::from_chars accepts a minus sign but no plus, so a leading plus is dropped first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The finite check is needed because std::from_chars also reads "inf" and "nan" as valid
    // doubles.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value))
        throw UsageError(fmt::format("{}: '{}' is not a number", what, text));
    return value;
}

int64_t parseInteger(std::string_view text, std::string_view what, int64_t min, int64_t max) {
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // Overflow is let through here on purpose: std::from_chars still moves `end` past all the
    // digits, so a number too big for 64 bits gets the range message below, while "12.5" stops at
    // the dot and is refused as not whole.
    if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size())
        throw UsageError(fmt::format("{}: '{}' is not a whole number", what, text));
    if (ec == std::errc::result_out_of_range || value < min || value > max)
        throw UsageError(fmt::format("{}: {} is outside the valid range {} to {}", what, text, min, max));
    return value;
}

Point2 parsePoint(std::string_view text, std::string_view what) {
    auto parts = splitOn(text, ',');
    if (parts.size() != 2)
        throw UsageError(fmt::format("{}: '{}' is not a point; write X,Y (for example 480,270)", what, text));
    // A bad coordinate is reported again with the full text, so "480,x" is quoted whole rather
    // than just "x".
    try {
        return {parseNumber(parts[0], what), parseNumber(parts[1], what)};
    } catch (const UsageError&) {
        throw UsageError(fmt::format("{}: '{}' is not a point; write X,Y (for example 480,270)", what, text));
    }
}

Rect parseRegion(std::string_view text, std::string_view what) {
    auto parts = splitOn(text, ',');
    const std::string shape = fmt::format(
        "{}: '{}' is not a region; write LEFT,TOP,RIGHT,BOTTOM in whole pixels, right and bottom exclusive "
        "(for example 0,0,960,540)",
        what, text);
    if (parts.size() != 4) throw UsageError(shape);
    int32_t v[4];
    for (int i = 0; i < 4; ++i) {
        try {
            // The bounds keep the cast to 32 bits lossless. A number outside them, such as 40000,
            // ends in the same syntax message as a malformed one.
            v[i] = static_cast<int32_t>(parseInteger(parts[i], what, -32767, 32767));
        } catch (const UsageError&) {
            throw UsageError(shape);
        }
    }
    Rect r{v[0], v[1], v[2], v[3]};
    // Right and bottom are exclusive, so equal edges hold no pixels: 5,0,5,10 is refused, while
    // 0,0,960,540 is 960 by 540 pixels.
    if (r.left >= r.right || r.top >= r.bottom)
        throw UsageError(
            fmt::format("{}: '{}' is empty; left must be less than right and top less than bottom", what, text));
    return r;
}

std::string regionText(const Rect& r) { return fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom); }

namespace {

// A frame number (or step) of `text`: digits, else UsageError(shape); at
// most kMaxFrameNumber, else a UsageError that says so.
int frameNumber(std::string_view part, std::string_view what, std::string_view text, const std::string& shape) {
    std::string_view digits = trim(part);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Checking for digits first also rules out a minus sign, which std::from_chars would accept.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) throw UsageError(shape);
    // Strips leading zeros but keeps one digit: "0012" becomes "12", and "000", where the search
    // finds nothing, becomes "0".
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // With only digits left, the one possible conversion error is overflow, so it shares the
    // message for numbers above the limit.
    if (ec != std::errc() || value > kMaxFrameNumber)
        throw UsageError(fmt::format("{}: '{}': frame numbers run from 0 to {}", what, text, kMaxFrameNumber));
    return value;
}

}  // namespace

RationalScale parseRatio(std::string_view text, std::string_view what) {
    auto parts = splitOn(text, '/');
    const std::string shape =
        fmt::format("{}: '{}' is not a ratio; write N/D with positive whole numbers (for example 2/1)", what, text);
    if (parts.size() > 2) throw UsageError(shape);
    try {
        auto num = parseInteger(parts[0], what, 1, 1000000);
        // A lone number gets the denominator 1, so "2" means 2/1. The limit of 1000000 makes both
        // casts below lossless.
        auto den = parts.size() == 2 ? parseInteger(parts[1], what, 1, 1000000) : 1;
        return {static_cast<int32_t>(num), static_cast<uint32_t>(den)};
    } catch (const UsageError&) {
        throw UsageError(shape);
    }
}

ControlSetting parseKey(std::string_view text) {
    const std::string shape = fmt::format(
        "--key: '{}' is not a keyframe; write NAME@FRAME=VALUE (for example amount1@12=40 or knot1@1=480,270)", text);
    size_t at = text.find('@');
    // The search for "=" starts at the "@". In "amount1@12=40", `at` is 7 and `eq` is 10, so the
    // frame is the two characters from 8, "12", and the value is "40". Any later "=" stays in the
    // value.
    size_t eq = text.find('=', at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || eq == std::string_view::npos || at == 0 || eq + 1 >= text.size())
        throw UsageError(shape);
    ControlSetting setting;
    // The name is lower-cased, but the value keeps its case.
    setting.control = toLower(trim(text.substr(0, at)));
    setting.frame = frameNumber(text.substr(at + 1, eq - at - 1), "--key", text, shape);
    setting.value = std::string(trim(text.substr(eq + 1)));
    setting.origin = fmt::format("--key {}", text);
    return setting;
}

// Empty text matches neither list and throws, so a caller that lets a bare flag mean "on" must
// handle that before calling.
bool parseSwitch(std::string_view text, std::string_view what) {
    const std::string t = toLower(trim(text));
    if (t == "on" || t == "1" || t == "true" || t == "yes") return true;
    if (t == "off" || t == "0" || t == "false" || t == "no") return false;
    throw UsageError(fmt::format("{}: '{}' is neither on nor off", what, text));
}

refhost::Depth parseDepth(std::string_view text, std::string_view what) {
    const std::string t = toLower(trim(text));
    if (t == "8") return refhost::Depth::U8;
    if (t == "16") return refhost::Depth::U16;
    if (t == "float" || t == "32") return refhost::Depth::F32;
    throw UsageError(fmt::format("{}: '{}' is not a depth; use 8, 16 or float", what, text));
}

bool parseHighQuality(std::string_view text, std::string_view what) {
    const std::string t = toLower(trim(text));
    if (t == "draft" || t == "low") return false;
    if (t == "high") return true;
    throw UsageError(fmt::format("{}: '{}' is not a quality; use draft or high", what, text));
}

ProgressMode parseProgressMode(std::string_view text, std::string_view what) {
    const std::string t = toLower(trim(text));
    if (t == "bar") return ProgressMode::Bar;
    if (t == "lines") return ProgressMode::Lines;
    if (t == "none") return ProgressMode::None;
    throw UsageError(fmt::format("{}: '{}' is not a progress style; use bar, lines or none", what, text));
}

bool parseStMapOrigin(std::string_view text, std::string_view what) {
    const std::string t = toLower(trim(text));
    if (t == "bottom") return false;
    if (t == "top") return true;
    throw UsageError(fmt::format("{}: '{}' is not an origin; use bottom or top", what, text));
}

ShutterOffset parseShutterOffset(std::string_view text, std::string_view what) {
    const std::string t = toLower(trim(text));
    if (t == "start") return ShutterOffset::Start;
    if (t == "centred" || t == "centered" || t == "centre" || t == "center") return ShutterOffset::Centred;
    if (t == "end") return ShutterOffset::End;
    throw UsageError(fmt::format("{}: '{}' is not a shutter offset; use start, centred or end", what, text));
}

int parseShutterAngle(std::string_view text, std::string_view what) {
    const double degrees = parseNumber(text, what);
    if (degrees < 0 || degrees > 720)
        throw UsageError(fmt::format("{}: {} is not a shutter angle from 0 to 720 degrees", what, text));
    // Rounding comes before the cast because binary fractions fall short: 0.29 * 100 is slightly
    // under 29 and would truncate to 28.
    const double hundredths = std::round(degrees * 100);
    // The tolerance absorbs that floating-point error yet catches a real third decimal: 180.25
    // gives 18025, while 180.255 is half a unit from the nearest whole number and is refused.
    if (std::fabs(hundredths - degrees * 100) > 1e-6)
        throw UsageError(fmt::format("{}: {} has more than two decimals; give the angle to 0.01 degree", what, text));
    return static_cast<int>(hundredths);
}

}  // namespace vantorelle
