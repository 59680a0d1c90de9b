// The values of --attrib typed as image tools read them: the attributes of a
// fixed type (resolutions, rates, timecodes, matrices), and the rest
// inferred as a whole number, a number or text.
#pragma once

#include <OpenImageIO/paramlist.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle::attribute_values {

// The type an attribute of this name always has, or TypeUnknown.
OIIO::TypeDesc knownType(std::string_view name);
// Attributes whose value means nothing at 0 or below (aspect, rate, resolution, ...).
bool mustBePositive(std::string_view name);
// Numbers "a,b,c" for an attribute of `count` floats; throws UsageError naming `what`.
std::vector<float> floatsOf(std::string_view text, size_t count, std::string_view what);
bool wholeNumber(std::string_view t, int64_t& v);
// "24", "24000/1001" or "23.976" as a fraction.
void addRational(OIIO::ParamValueList& list, const std::string& name, std::string_view text, std::string_view what);
// "HH:MM:SS:FF" (";" before the frames for drop frame).
void addTimeCode(OIIO::ParamValueList& list, const std::string& name, std::string_view text, std::string_view what);
// A value of a name of no fixed type: a whole number, a number, or text.
void addInferred(OIIO::ParamValueList& list, const std::string& name, std::string_view text, bool textOnly);

}  // namespace vantorelle::attribute_values
