#include "renderer/images/metadata.h"

#include <OpenEXR/ImfTimeCode.h>
#include <OpenImageIO/strutil.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "renderer/base/errors.h"
#include "renderer/base/text.h"
#include "renderer/images/attribute_units.h"
#include "renderer/images/attribute_values.h"
#include "renderer/images/png/metadata.h"

#ifndef VANTORELLE_VERSION
#define VANTORELLE_VERSION "0.0.0"
#endif

namespace vantorelle {
namespace {

using OIIO::TypeDesc;
using namespace attribute_values;

// What a format keeps besides the attributes the renderer decides itself.
struct FormatKeeps {
    const char* format;
    bool anyName;                    // every attribute (EXR's header holds any)
    bool anyText;                    // every text attribute (PNG's text chunks)
    std::vector<const char*> names;  // these besides; a trailing * is a prefix
    const char* history;             // where the command line is recorded
    // Attributes of how the input was stored that the output keeps: PNG the
    // transfer tag (oiio:ColorSpace and oiio:Gamma, its gAMA), which holds
    // for the output's pixels when no colour is converted; JPEG a JPEG
    // input's chroma subsampling.
    std::vector<const char*> storageKept = {};
    size_t textBudget = 0;  // bytes of text its header holds in all (0: no limit)
};

const std::vector<FormatKeeps>& keepsTable() {
    static const std::vector<FormatKeeps> table = {
        {"openexr", true, true, {}, "Exif:ImageHistory"},
        {"png",
         false,
         true,
         {"ICCProfile", "XResolution", "YResolution", "ResolutionUnit", "PixelAspectRatio", "Orientation"},
         "Exif:ImageHistory",
         {"oiio:ColorSpace", "oiio:Gamma"}},
        // TIFF holds its own tags only; its writer drops an Exif block, so
        // the command line follows the program's name in Software.
        {"tiff",
         false,
         false,
         {"ICCProfile", "XResolution", "YResolution", "ResolutionUnit", "ImageDescription", "Software", "Artist",
          "Copyright", "DocumentName", "HostComputer", "Orientation"},
         "Software"},
        {"jpeg",
         false,
         false,
         {"ICCProfile", "XResolution", "YResolution", "ResolutionUnit", "ImageDescription", "Software", "Artist",
          "Copyright", "Orientation", "Exif:*", "GPS:*"},
         "Exif:ImageHistory",
         {"jpeg:subsampling"},
         // Its Exif block holds 64 KiB, and the writer puts each text in it
         // twice (measured: one text of 32700 bytes fails, of 32600 passes);
         // the rest leaves room for the numeric tags.
         30000},
        // Film scans: the header's text, timecode, rate and aspect, and the
        // film and television fields (edge code, frame id, slate, scanner,
        // transfer, ...) the image library reads; the command line follows
        // the program's name in its creator field, as for TIFF.
        {"dpx",
         false,
         false,
         {"ImageDescription", "Copyright", "DocumentName", "Software", "PixelAspectRatio", "Orientation",
          "smpte:TimeCode", "smpte:KeyCode", "FramesPerSecond", "dpx:*"},
         "Software"},
    };
    return table;
}

// Attributes that describe how a file is stored, not what it shows: the
// renderer decides them for the output (its compression, its colour space,
// its layout), so they are neither carried nor set with --attrib.
constexpr const char* kStorage[] = {"compression", "planarconfig", "oiio:*", "openexr:*", "tiff:*", "png:*", "jpeg:*",
                                    "DateTime", "name", "type", "tiles", "chunkCount", "lineOrder", "version", "view",
                                    "multiView", "dataWindow", "displayWindow", "channels",
                                    // the image library's read-only summary of a profile, not the file's own
                                    "ICCProfile:*",
                                    // a DPX file's layout, and its code values' range at its own bit depth
                                    "dpx:ImageDescriptor", "dpx:Packing", "dpx:EndOfLinePadding",
                                    "dpx:EndOfImagePadding", "dpx:Version", "dpx:DittoKey", "dpx:LowData",
                                    "dpx:LowQuantity", "dpx:HighData", "dpx:HighQuantity", "dpx:DataSign"};

// The colour space an ICC profile describes (its header's bytes 16 to 19:
// "RGB ", "GRAY", "CMYK", ...); empty when it is too short to say.
std::string profileColourSpace(const OIIO::ParamValue& profile) {
    if (profile.type().basetype != TypeDesc::UINT8 || profile.type().size() < 20) return {};
    return std::string(static_cast<const char*>(profile.data()) + 16, 4);
}

// A profile that describes other colour than the output's: an RGB profile
// on a grey file (which PNG forbids, and its readers drop), a grey or CMYK
// one on an RGB file.
bool profileMismatches(const OIIO::ParamValue& p, const MetadataRequest& request) {
    if (p.name() != "ICCProfile") return false;
    const std::string space = profileColourSpace(p);
    const bool known = space == "RGB " || space == "GRAY" || space == "CMYK";  // bytes of no profile say nothing
    return known && space != (request.greyColour ? "GRAY" : "RGB ");
}

bool nameMatches(std::string_view pattern, std::string_view name) {
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == name;
}

bool isStorage(std::string_view name) {
    return std::any_of(std::begin(kStorage), std::end(kStorage), [&](const char* p) { return nameMatches(p, name); });
}

const FormatKeeps* keepsFor(const ImageFormat& format) {
    for (const FormatKeeps& k : keepsTable())
        if (std::strcmp(k.format, format.libraryName) == 0) return &k;
    return nullptr;
}

// Characters of a UTF-8 name (bytes that begin one).
size_t charactersOf(std::string_view name) {
    return static_cast<size_t>(
        std::count_if(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Why `format`'s writer cannot record an attribute of this name and type
// that the format keeps (a PNG text keyword, an EXR header's name), in a
// few words for a message; empty when it can.
std::string unnameable(const ImageFormat& format, const std::string& name, TypeDesc type) {
    if (std::strcmp(format.libraryName, "openexr") == 0 && name.size() > 255)
        return fmt::format("{} bytes long; an EXR file holds attribute names of at most 255 bytes", name.size());
    if (std::strcmp(format.libraryName, "png") == 0 && (type == OIIO::TypeString || type == OIIO::TypeUnknown) &&
        !pngKeywordFor(name)) {
        if (charactersOf(name) > 79)
            return fmt::format("{} characters long; a PNG file holds attribute names of at most 79 characters",
                               charactersOf(name));
        return "a name a PNG file cannot hold: PNG names are 1 to 79 printable Latin-1 characters, without a space "
               "at either end";
    }
    return {};
}

bool isText(TypeDesc type) { return type == OIIO::TypeString; }

std::string formatTitle(const ImageFormat& format) {
    const std::string name = toLower(format.libraryName);
    if (name == "openexr") return "an EXR file";
    return fmt::format("a {} file", OIIO::Strutil::upper(name));
}

std::string heldList(const FormatKeeps& keeps) {
    std::string list = fmt::format("{}", fmt::join(keeps.names, ", "));
    if (keeps.anyText) list += ", and any text attribute";
    return list;
}

// One --attrib NAME=VALUE, typed and checked against the format.
void addSetting(OIIO::ParamValueList& list, std::string_view setting, const ImageFormat& format) {
    const size_t eq = setting.find('=');
    const std::string name(trim(setting.substr(0, eq)));
    if (eq == std::string_view::npos || name.empty())
        throw UsageError(fmt::format("--attrib: '{}' is not NAME=VALUE", setting));
    const std::string what = fmt::format("--attrib {}", name);
    const std::string_view value = setting.substr(eq + 1);
    if (name.find_first_of(" \t\r\n\"'") != std::string::npos)
        throw UsageError(
            fmt::format("--attrib: '{}' is not an attribute name (a name holds no spaces, tabs, line breaks or quotes)",
                        name));
    if (isStorage(name))
        throw UsageError(
            fmt::format("{}: this attribute says how the file is stored, which the renderer decides; it cannot be set",
                        what));
    const FormatKeeps* keeps = keepsFor(format);
    TypeDesc type = knownType(name);
    if (type.basetype == TypeDesc::UINT8 && type.arraylen == 0)
        throw UsageError(fmt::format("{}: a binary profile cannot be given as text; it is kept from the input", what));
    const bool named = keeps && std::any_of(keeps->names.begin(), keeps->names.end(),
                                            [&](const char* p) { return nameMatches(p, name); });
    const bool held =
        keeps && (keeps->anyName || named || (keeps->anyText && (type == OIIO::TypeUnknown || isText(type))));
    if (!held)
        throw UsageError(fmt::format("{}: {} does not hold this attribute; it holds {}", what, formatTitle(format),
                                     keeps ? heldList(*keeps) : "none"));
    if (const std::string why = unnameable(format, name, type == OIIO::TypeUnknown ? OIIO::TypeString : type);
        !why.empty())
        throw UsageError(fmt::format("--attrib: '{}' is {}", name, why));
    if (type == OIIO::TypeRational) return addRational(list, name, value, what);
    if (type == OIIO::TypeTimeCode) return addTimeCode(list, name, value, what);
    if (type == OIIO::TypeInt) {
        int64_t v = 0;
        if (!wholeNumber(trim(value), v) || v < INT32_MIN || v > INT32_MAX)
            throw UsageError(fmt::format("{}: '{}' is not a whole number", what, value));
        if (name == "Orientation" && (v < 1 || v > 8))
            throw UsageError(fmt::format("{}: '{}' is not an orientation, 1 (as stored) to 8", what, value));
        list.emplace_back(name, static_cast<int>(v));
        return;
    }
    if (type == OIIO::TypeFloat) {
        const float v = floatsOf(value, 1, what).front();
        if (mustBePositive(name) && !(v > 0))
            throw UsageError(fmt::format("{}: '{}' is not a number above 0", what, value));
        list.emplace_back(name, v);
        return;
    }
    if (type != OIIO::TypeUnknown && type.basetype == TypeDesc::FLOAT) {
        const std::vector<float> v = floatsOf(value, type.basevalues(), what);
        list.emplace_back(name, type, 1, v.data());
        return;
    }
    addInferred(list, name, value, !keeps->anyName);
}

// The history's new line: the input's history, then this command.
void recordHistory(OIIO::ParamValueList& out, const FormatKeeps& keeps, const MetadataRequest& request) {
    const std::string software = softwareName();
    if (std::strcmp(keeps.history, "Software") == 0 && !request.commandLine.empty()) {
        out.add_or_replace(OIIO::ParamValue("Software", software + " : " + request.commandLine));
        return;
    }
    out.add_or_replace(OIIO::ParamValue("Software", software));
    if (request.commandLine.empty()) return;
    std::string history = request.commandLine;
    if (auto it = out.find(keeps.history); it != out.end() && it->type() == OIIO::TypeString) {
        const std::string before = it->get_ustring().string();
        if (!before.empty()) history = before + "\n" + history;
    }
    out.add_or_replace(OIIO::ParamValue(keeps.history, history));
}

size_t textBytes(const OIIO::ParamValueList& list) {
    size_t bytes = 0;
    for (const OIIO::ParamValue& p : list)
        if (p.type() == OIIO::TypeString) bytes += p.get_ustring().size();
    return bytes;
}

// The first `bytes` of `text`, not splitting a UTF-8 character.
std::string utf8Prefix(const std::string& text, size_t bytes) {
    if (bytes >= text.size()) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// The texts of `out` within the format's budget: the history loses its
// oldest lines first, then the longest texts are cut. Returns what was
// trimmed, one phrase each.
std::vector<std::string> fitTexts(OIIO::ParamValueList& out, const FormatKeeps& keeps) {
    std::vector<std::string> trimmed;
    if (keeps.textBudget == 0 || textBytes(out) <= keeps.textBudget) return trimmed;
    if (auto it = out.find(keeps.history); it != out.end() && it->type() == OIIO::TypeString) {
        std::string history = it->get_ustring().string();
        const size_t others = textBytes(out) - history.size();
        int dropped = 0;
        for (size_t nl; others + history.size() > keeps.textBudget && (nl = history.find('\n')) != std::string::npos;
             ++dropped)
            history.erase(0, nl + 1);
        if (dropped > 0) {
            trimmed.push_back(
                fmt::format("{} without its {} oldest line{}", keeps.history, dropped, dropped == 1 ? "" : "s"));
            *it = OIIO::ParamValue(keeps.history, history);
        }
    }
    while (textBytes(out) > keeps.textBudget) {
        auto longest = out.end();
        for (auto it = out.begin(); it != out.end(); ++it)
            if (it->type() == OIIO::TypeString &&
                (longest == out.end() || it->get_ustring().size() > longest->get_ustring().size()))
                longest = it;
        const std::string text = longest->get_ustring().string();
        const std::string name = longest->name().string();
        const std::string kept =
            utf8Prefix(text, text.size() - std::min(text.size(), textBytes(out) - keeps.textBudget));
        if (kept.empty()) {
            trimmed.push_back(fmt::format("{} left out ({} bytes)", name, text.size()));
            out.erase(longest);
        } else {
            trimmed.push_back(fmt::format("{} cut from {} to {} bytes", name, text.size(), kept.size()));
            *longest = OIIO::ParamValue(name, kept);
        }
    }
    return trimmed;
}

// An --erase-attrib pattern, any case. RE2 matches in time linear in the
// name, where a backtracking engine takes exponential time on patterns
// such as (\w+)*: ; it has no back-references or look-around, which are
// refused by name.
std::shared_ptr<const re2::RE2> erasePattern(const std::string& pattern) {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(pattern, options);
    if (re->ok()) return re;
    const std::string& arg = re->error_arg();
    const bool backReference = arg.size() >= 2 && arg[0] == '\\' && arg[1] >= '1' && arg[1] <= '9';
    const bool lookAround = arg.starts_with("(?=") || arg.starts_with("(?!") ||
                            (arg.starts_with("(?<") &&
                             (pattern.find("(?<=") != std::string::npos || pattern.find("(?<!") != std::string::npos));
    if (backReference || lookAround)
        throw UsageError(fmt::format("--erase-attrib: '{}' uses a {} ('{}'), which attribute patterns do not take",
                                     pattern, backReference ? "back-reference" : "look-around assertion", arg));
    throw UsageError(fmt::format("--erase-attrib: '{}' is not a regular expression ({})", pattern, re->error()));
}

}  // namespace

bool formatKeeps(const ImageFormat& format, std::string_view name, TypeDesc type) {
    if (isStorage(name)) return false;
    const FormatKeeps* keeps = keepsFor(format);
    if (!keeps) return false;
    if (keeps->anyName) return name != "ICCProfile";  // the EXR writer has no place for a profile
    if (keeps->anyText && isText(type)) return true;
    return std::any_of(keeps->names.begin(), keeps->names.end(), [&](const char* p) { return nameMatches(p, name); });
}

MetadataRequest makeMetadataRequest(const std::vector<std::string>& attribs, const std::vector<std::string>& erase,
                                    const ImageFormat& format, std::string commandLine, int downsample) {
    MetadataRequest request;
    request.commandLine = std::move(commandLine);
    request.downsample = downsample;
    for (const std::string& pattern : erase) request.erase.push_back(erasePattern(pattern));
    for (const std::string& a : attribs) addSetting(request.set, a, format);
    return request;
}

namespace {

// The output's attributes before the format's text budget is applied.
OIIO::ParamValueList untrimmedAttributes(const OIIO::ParamValueList& input, const ImageFormat& format,
                                         const MetadataRequest& request) {
    OIIO::ParamValueList out;
    for (const OIIO::ParamValue& p : input)
        if (formatKeeps(format, p.name().string(), p.type()) &&
            unnameable(format, p.name().string(), p.type()).empty() && !profileMismatches(p, request))
            out.push_back(p);
    if (const FormatKeeps* keeps = keepsFor(format))
        for (const char* name : keeps->storageKept)
            if (auto it = input.find(name); it != input.end()) out.push_back(*it);
    translateFrameRate(out, input, format, formatKeeps(format, "FramesPerSecond", OIIO::TypeRational));
    scaleResolution(out, request.downsample);
    if (const FormatKeeps* keeps = keepsFor(format)) recordHistory(out, *keeps, request);
    for (const auto& pattern : request.erase)
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const OIIO::ParamValue& p) {
                                     return RE2::FullMatch(p.name().string(), *pattern);
                                 }),
                  out.end());
    for (const OIIO::ParamValue& p : request.set) out.add_or_replace(p);
    return out;
}

}  // namespace

OIIO::ParamValueList outputAttributes(const OIIO::ParamValueList& input, const ImageFormat& format,
                                      const MetadataRequest& request) {
    OIIO::ParamValueList out = untrimmedAttributes(input, format, request);
    if (const FormatKeeps* keeps = keepsFor(format)) fitTexts(out, *keeps);
    return out;
}

std::optional<std::string> trimmedWarning(const OIIO::ParamValueList& input, const ImageFormat& format,
                                          const MetadataRequest& request) {
    const FormatKeeps* keeps = keepsFor(format);
    if (!keeps || keeps->textBudget == 0) return std::nullopt;
    OIIO::ParamValueList out = untrimmedAttributes(input, format, request);
    const std::vector<std::string> trimmed = fitTexts(out, *keeps);
    if (trimmed.empty()) return std::nullopt;
    return fmt::format("{} holds {} bytes of text attributes in all; kept what fits: {}", formatTitle(format),
                       keeps->textBudget, fmt::join(trimmed, "; "));
}

std::optional<std::string> unnameableWarning(const OIIO::ParamValueList& input, const ImageFormat& format,
                                             const MetadataRequest& request) {
    std::vector<std::string> left;
    for (const OIIO::ParamValue& p : input) {
        const std::string name = p.name().string();
        if (!formatKeeps(format, name, p.type())) continue;
        const std::string why = unnameable(format, name, p.type());
        if (why.empty() || std::any_of(request.erase.begin(), request.erase.end(),
                                       [&](const auto& pattern) { return RE2::FullMatch(name, *pattern); }))
            continue;
        left.push_back(fmt::format("'{}' ({})", name, why));
    }
    // What changes how the picture is shown, where the format has no place for it.
    for (const OIIO::ParamValue& p : input) {
        const std::string name = p.name().string();
        const bool shown = name == "ICCProfile" || (name == "Orientation" && p.get_int(1) != 1);
        if (!shown || formatKeeps(format, name, p.type()) ||
            std::any_of(request.erase.begin(), request.erase.end(),
                        [&](const auto& pattern) { return RE2::FullMatch(name, *pattern); }))
            continue;
        left.push_back(name == "ICCProfile"
                           ? fmt::format("'ICCProfile' ({} has no place for a colour profile)", formatTitle(format))
                           : fmt::format("'Orientation' ({}: {} has no place for it; the pixels are written as stored)",
                                         p.get_int(1), formatTitle(format)));
    }
    for (const OIIO::ParamValue& p : input)
        if (formatKeeps(format, p.name().string(), p.type()) && profileMismatches(p, request))
            left.push_back(fmt::format("'ICCProfile' (a profile of {} colour, and the output is {})",
                                       trim(profileColourSpace(p)), request.greyColour ? "grey" : "RGB"));
    if (left.empty()) return std::nullopt;
    return fmt::format("the input's attribute{} {} left out of the output: {}", left.size() == 1 ? "" : "s",
                       left.size() == 1 ? "is" : "are", fmt::join(left, "; "));
}

OIIO::ParamValueList movieFrameAttributes(const std::string& timecode, int rateNumerator, int rateDenominator,
                                          double pixelAspect) {
    OIIO::ParamValueList list;
    if (!timecode.empty()) {
        try {
            addTimeCode(list, "smpte:TimeCode", timecode, "timecode");
        } catch (const UsageError&) {
            // not a timecode of a day's clock: left out
        }
    }
    if (rateNumerator > 0 && rateDenominator > 0) {
        const int v[2] = {rateNumerator, rateDenominator};
        list.emplace_back("FramesPerSecond", OIIO::TypeRational, 1, v);
    }
    if (pixelAspect > 0) list.emplace_back("PixelAspectRatio", static_cast<float>(pixelAspect));
    return list;
}

std::string softwareName() { return fmt::format("vantorelle {}", VANTORELLE_VERSION); }

}  // namespace vantorelle
