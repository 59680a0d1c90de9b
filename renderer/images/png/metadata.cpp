#include "renderer/images/png/metadata.h"

#include <OpenImageIO/strutil.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vantorelle {
namespace {

void put32(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// PNG's fixed point: value × 100000, to nearest.
uint32_t pngFixed(double v) { return static_cast<uint32_t>(std::floor(v * 100000.0 + 0.5)); }

std::string gammaChunk(double gamma) {
    std::string d;
    put32(d, pngFixed(gamma));
    return d;
}

// The sRGB primaries and white point, as PNG's cHRM chunk records them for sRGB.
std::string srgbChromaticities() {
    std::string d;
    for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) put32(d, v);
    return d;
}

// A keyword PNG takes: 1 to 79 printable Latin-1 characters.
bool validKeyword(const std::string& key) {
    if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 32 && u <= 126) || u >= 161;
    });
}

// `text` from UTF-8 into `out` in Latin-1: Beyond when it holds a
// character past Latin-1, NotUtf8 when it is no UTF-8 at all.
enum class Utf8 { Latin1, Beyond, NotUtf8 };
Utf8 latin1Of(const std::string& text, std::string& out) {
    out.clear();
    bool beyond = false;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t extra = c < 0x80             ? 0
                             : (c & 0xE0) == 0xC0 ? 1
                             : (c & 0xF0) == 0xE0 ? 2
                             : (c & 0xF8) == 0xF0 ? 3
                                                  : 4;
        if (extra == 4 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return Utf8::NotUtf8;
        uint32_t code = extra == 0 ? c : c & (0x3Fu >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return Utf8::NotUtf8;
            code = (code << 6) | (d & 0x3Fu);
        }
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000))
            return Utf8::NotUtf8;  // an overlong form
        i += extra + 1;
        if (code > 0xFF)
            beyond = true;
        else
            out += static_cast<char>(code);
    }
    return beyond ? Utf8::Beyond : Utf8::Latin1;
}

std::string textKey(const std::string& name) {
    if (OIIO::Strutil::iequals(name, "Artist")) return "Author";
    if (OIIO::Strutil::iequals(name, "name") || OIIO::Strutil::iequals(name, "DocumentName")) return "Title";
    if (OIIO::Strutil::iequals(name, "description") || OIIO::Strutil::iequals(name, "ImageDescription"))
        return "Description";
    return name;
}

bool skipped(const std::string& name) {
    for (const char* s : {"planarconfig", "compression", "ResolutionUnit", "XResolution", "YResolution"})
        if (OIIO::Strutil::iequals(name, s)) return true;
    return false;
}

float floatAttribute(const OIIO::ImageSpec& spec, const char* name) {
    float v = 0.0f;
    return spec.getattribute(name, OIIO::TypeFloat, &v) ? v : 0.0f;
}

void addColour(const OIIO::ImageSpec& spec, bool hasProfile, std::vector<PngChunk>& chunks) {
    const std::string colourSpace = spec.get_string_attribute("oiio:ColorSpace");
    if (OIIO::Strutil::iequals(colourSpace, "Linear")) {
        chunks.push_back({"gAMA", gammaChunk(1.0)});
    } else if (OIIO::Strutil::istarts_with(colourSpace, "GammaCorrected")) {
        float g = spec.get_float_attribute("oiio:Gamma", 1.0f);
        const std::string rest = colourSpace.substr(14);
        if (!rest.empty()) {
            const float parsed = OIIO::Strutil::stof(rest);
            if (parsed >= 0.01f && parsed <= 10.0f) g = parsed;
        }
        chunks.push_back({"gAMA", gammaChunk(1.0f / g)});
    } else if (OIIO::Strutil::iequals(colourSpace, "sRGB")) {
        chunks.push_back({"gAMA", gammaChunk(1.0f / 2.2f)});
        // With a profile, the profile describes the colour (PNG allows one of the two).
        if (!hasProfile) chunks.push_back({"sRGB", std::string(1, '\x03')});  // absolute colorimetric
        chunks.push_back({"cHRM", srgbChromaticities()});
    }
}

void addProfile(const OIIO::ImageSpec& spec, std::vector<PngChunk>& chunks) {
    const OIIO::ParamValue* p = spec.find_attribute("ICCProfile");
    if (!p || p->type().size() == 0) return;
    const auto* bytes = static_cast<const Bytef*>(p->data());
    const uLong length = static_cast<uLong>(p->type().size());
    std::string packed(compressBound(length), '\0');
    uLongf packedLength = static_cast<uLongf>(packed.size());
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLength, bytes, length, Z_DEFAULT_COMPRESSION) != Z_OK)
        return;
    packed.resize(packedLength);
    std::string d = "Embedded Profile";
    d += '\0';
    d += '\0';  // deflate
    d += packed;
    chunks.push_back({"iCCP", d});
}

// The unit as text, or as the TIFF and Exif tag's number (2 inch, 3 cm) that
// an eXIf chunk or a JPEG's Exif gives.
std::string resolutionUnit(const OIIO::ImageSpec& spec) {
    const OIIO::ParamValue* p = spec.find_attribute("ResolutionUnit");
    if (!p) return {};
    if (p->type() == OIIO::TypeString) return p->get_string();
    switch (p->get_int()) {
        case 2: return "inch";
        case 3: return "cm";
        default: return "none";
    }
}

void addResolution(const OIIO::ImageSpec& spec, std::vector<PngChunk>& chunks) {
    const std::string unit = resolutionUnit(spec);
    float xres = floatAttribute(spec, "XResolution"), yres = floatAttribute(spec, "YResolution");
    const float aspect = floatAttribute(spec, "PixelAspectRatio");
    if (xres == 0.0f && yres == 0.0f && aspect == 0.0f && unit.empty()) return;
    int unitType = 0;  // unknown: the aspect only
    float scale = 1.0f;
    if (OIIO::Strutil::iequals(unit, "meter") || OIIO::Strutil::iequals(unit, "m")) {
        unitType = 1;
    } else if (OIIO::Strutil::iequals(unit, "cm")) {
        unitType = 1, scale = 100.0f;
    } else if (OIIO::Strutil::iequals(unit, "inch") || OIIO::Strutil::iequals(unit, "in")) {
        unitType = 1, scale = 100.0f / 2.54f;
    }
    if (aspect != 0.0f) {  // the aspect given wins over one of the two resolutions
        if (xres != 0.0f)
            yres = 0.0f;
        else
            xres = 0.0f;
    }
    const float a = aspect != 0.0f ? aspect : 1.0f;
    if (xres == 0.0f && yres == 0.0f) {
        xres = 100.0f;
        yres = xres * a;
    } else if (xres == 0.0f) {
        xres = yres / a;
    } else if (yres == 0.0f) {
        yres = xres * a;
    }
    std::string d;
    put32(d, static_cast<uint32_t>(xres * scale));
    put32(d, static_cast<uint32_t>(yres * scale));
    d += static_cast<char>(unitType);
    chunks.push_back({"pHYs", d});
}

// An orientation other than as stored (2 to 8), as an eXIf chunk: a TIFF
// block of one directory with the one tag.
void addOrientation(const OIIO::ImageSpec& spec, std::vector<PngChunk>& chunks) {
    const OIIO::ParamValue* p = spec.find_attribute("Orientation");
    if (!p || p->type() != OIIO::TypeInt) return;
    const int orientation = p->get_int();
    if (orientation < 1 || orientation > 8) return;
    std::string d = "MM";
    d += '\0';
    d += '*';
    put32(d, 8);                            // the directory follows the header
    d += std::string("\0\x01", 2);          // one entry
    d += std::string("\x01\x12\0\x03", 4);  // Orientation, SHORT
    put32(d, 1);
    d += static_cast<char>(0);
    d += static_cast<char>(orientation);
    d += std::string(2, '\0');
    put32(d, 0);  // no next directory
    chunks.push_back({"eXIf", d});
}

// "YYYY:MM:DD HH:MM:SS" as tIME, or nothing.
void addTime(const std::string& value, std::vector<PngChunk>& chunks) {
    int year, month, day, hour, minute, second;
    if (std::sscanf(value.c_str(), "%4d:%02d:%02d %02d:%02d:%02d", &year, &month, &day, &hour, &minute, &second) != 6)
        return;
    std::string d;
    d += static_cast<char>(year >> 8);
    d += static_cast<char>(year);
    for (int v : {month, day, hour, minute, second}) d += static_cast<char>(v);
    chunks.push_back({"tIME", d});
}

}  // namespace

std::vector<PngChunk> pngChunksFor(const OIIO::ImageSpec& spec) {
    std::vector<PngChunk> colour, chunks;
    const bool hasProfile = spec.find_attribute("ICCProfile") != nullptr;
    addColour(spec, hasProfile, colour);
    // libpng's order: gAMA, iCCP or sRGB, cHRM; then oFFs, pHYs, tIME, text.
    for (const PngChunk& c : colour) {
        if (c.type == "cHRM") addProfile(spec, chunks);
        chunks.push_back(c);
    }
    if (colour.empty() || colour.back().type != "cHRM") addProfile(spec, chunks);
    std::string offset;
    put32(offset, static_cast<uint32_t>(spec.x));
    put32(offset, static_cast<uint32_t>(spec.y));
    offset += '\0';  // pixels
    chunks.push_back({"oFFs", offset});
    addResolution(spec, chunks);
    addOrientation(spec, chunks);
    std::vector<PngChunk> texts;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        const std::string name = p.name().string();
        if (skipped(name) || p.type() != OIIO::TypeString) continue;
        const char* value = *static_cast<const char* const*>(p.data());
        if (!value) continue;
        if (OIIO::Strutil::iequals(name, "DateTime")) {
            addTime(value, chunks);
            continue;
        }
        const std::optional<std::string> key = pngKeywordFor(name);
        if (!key) continue;
        // tEXt holds Latin-1, which ASCII text is; other UTF-8 text goes in
        // iTXt, which holds UTF-8 (uncompressed, no language), so that every
        // reader reads the same characters. Bytes that are no UTF-8 are
        // taken as Latin-1 already, as a PNG's own text reads.
        std::string latin1;
        const std::string text(value);
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
        if (!ascii && latin1Of(text, latin1) != Utf8::NotUtf8)
            texts.push_back({"iTXt", *key + std::string(5, '\0') + text});
        else
            texts.push_back({"tEXt", *key + '\0' + text});
    }
    chunks.insert(chunks.end(), texts.begin(), texts.end());
    return chunks;
}

std::optional<std::string> pngKeywordFor(const std::string& attributeName) {
    const std::string name = textKey(attributeName);
    std::string latin1;
    switch (latin1Of(name, latin1)) {
        case Utf8::Latin1: break;
        case Utf8::Beyond: return std::nullopt;
        case Utf8::NotUtf8: latin1 = name; break;
    }
    if (!validKeyword(latin1)) return std::nullopt;
    return latin1;
}

int pngLevelFor(const OIIO::ImageSpec& spec) {
    int level = 6;
    const std::string compression = spec.get_string_attribute("compression");
    const size_t colon = compression.find(':');
    if (colon != std::string::npos) {
        const std::string kind = compression.substr(0, colon);
        if (OIIO::Strutil::iequals(kind, "zip") || OIIO::Strutil::iequals(kind, "deflate"))
            level = OIIO::Strutil::stoi(compression.substr(colon + 1));
    }
    level = spec.get_int_attribute("png:compressionLevel", level);
    return std::clamp(level, 0, 9);
}

}  // namespace vantorelle
