/*
 * Builds the text that describes an image file or numbered sequence, and decides whether a path
 * counts as one. The name test accepts a numbered pattern that is not itself a file, and otherwise
 * goes by the extension alone, so a missing file can pass it and fails only when described. For a
 * sequence the frames on disk are listed first, then the first of them is described exactly as a
 * single file would be.
 */
#include "renderer/images/image_description.h"

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <vector>

#include "renderer/base/errors.h"
#include "renderer/frames/sequence.h"
#include "renderer/images/reader.h"

namespace vantorelle {
namespace fs = std::filesystem;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extensions the image library reads ("tiff:tif,tiff;openexr:exr;...").
std::set<std::string> readableExtensions() {
    std::set<std::string> out;
    const std::string list = OIIO::get_string_attribute("extension_list");
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (const size_t colon = entry.find(':'); colon != std::string::npos) {
            size_t a = colon + 1;
            // With "tiff:tif,tiff", a starts at 5 and b at 8, giving "tif"; then a is 9 and b 13,
            // giving "tiff"; a becomes 14 and the loop ends. Empty items are skipped by b > a.
            while (a <= entry.size()) {
                size_t b = entry.find(',', a);
                if (b == std::string::npos) b = entry.size();
                if (b > a) out.insert(lower(entry.substr(a, b - a)));
                a = b + 1;
            }
        }
        start = end + 1;
    }
    // Movies are described as movies, never as images.
    for (const char* movie : {"mov", "mp4", "mkv", "avi", "webm", "mxf", "m4v", "mpg", "mpeg"}) out.erase(movie);
    return out;
}

// Frame numbers as runs: "1-8, 10, 12-14".
std::string framesText(const std::vector<int>& frames) {
    std::string t;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        if (!t.empty()) t += ", ";
        t += j == i ? fmt::format("{}", frames[i]) : fmt::format("{}-{}", frames[i], frames[j]);
        i = j + 1;
    }
    return t;
}

std::string channelsText(const OIIO::ImageSpec& spec) {
    bool oneType = true;
    // When every channel has the spec's overall format, the type is written once at the end, as in
    // "R, G, B (uint8)"; otherwise each name carries its own.
    for (int c = 0; c < spec.nchannels; ++c) oneType = oneType && spec.channelformat(c) == spec.format;
    std::string t;
    for (int c = 0; c < spec.nchannels; ++c) {
        if (c) t += ", ";
        t += spec.channel_name(c);
        if (!oneType) t += fmt::format(" ({})", spec.channelformat(c).c_str());
    }
    if (oneType) t += fmt::format(" ({})", spec.format.c_str());
    return t;
}

std::string describeOne(const fs::path& file, int64_t maxPixels) {
    const ImageFileInfo info = probeImage(file, maxPixels);  // refuses what the renderer refuses
    auto in = OIIO::ImageInput::open(file.string());
    if (!in) throw Failure(fmt::format("cannot read '{}': {}", file.string(), OIIO::geterror()));
    const OIIO::ImageSpec spec = in->spec();
    std::string t = fmt::format("  format      {}\n", in->format_name());
    t += fmt::format("  size        {} x {}\n", spec.width, spec.height);
    // The second corner is exclusive: a 1920 x 1080 image at (0, 0) prints "(0, 0) to (1920,
    // 1080)".
    t += fmt::format("  data window ({}, {}) to ({}, {})\n", spec.x, spec.y, spec.x + spec.width, spec.y + spec.height);
    t += fmt::format("  display     ({}, {}) to ({}, {})\n", spec.full_x, spec.full_y, spec.full_x + spec.full_width,
                     spec.full_y + spec.full_height);
    t += fmt::format("  channels    {}: {}\n", spec.nchannels, channelsText(spec));
    t += fmt::format("  data type   {}\n", spec.format.c_str());
    const std::string compression = spec.get_string_attribute("compression");
    t += fmt::format("  compression {}\n", compression.empty() ? "none" : compression);
    // These pointers refer into the local spec, which must outlive them.
    std::vector<const OIIO::ParamValue*> attributes;
    for (const OIIO::ParamValue& p : spec.extra_attribs)
        if (p.name() != "compression") attributes.push_back(&p);
    if (attributes.empty())
        t += "  attributes  none\n";
    else
        t += "  attributes\n";
    for (const OIIO::ParamValue* p : attributes) {
        std::string value = spec.metadata_val(*p, true);
        // The count is the full length, taken before the assignment: a 5000-character value shows
        // 200 characters and "... (5000 characters)".
        if (value.size() > 200) value = value.substr(0, 200) + fmt::format("... ({} characters)", value.size());
        t += fmt::format("    {} ({}): {}\n", p->name().string(), p->type().c_str(), value);
    }
    (void)info;
    in->close();
    return t;
}

}  // namespace

bool isImageFileName(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        try {
            if (parseFramePattern(path, "FILE").isSequence) return true;
        } catch (const UsageError&) {
            return false;
        }
    }
    std::string ext = fs::path(path).extension().string();
    // No extension, or a lone dot.
    if (ext.size() < 2) return false;
    // Built once, on the first call that gets this far.
    static const std::set<std::string> readable = readableExtensions();
    return readable.count(lower(ext.substr(1))) != 0;
}

std::string describeImageFile(const std::string& path, int64_t maxPixels) {
    const FramePattern pattern = inputPattern(path, false);
    if (!pattern.isSequence) return fmt::format("Image {}\n", path) + describeOne(path, maxPixels);
    const std::vector<int> frames = framesOnDisk(pattern);
    // Must come before frames.front(), which is undefined on an empty list.
    if (frames.empty()) throw Failure(fmt::format("no frame of '{}' is on disk", path));
    const std::string first = pattern.fileFor(frames.front());
    std::string t = fmt::format("Sequence {}\n", path);
    t += fmt::format("  frames      {} on disk: {}\n", frames.size(), framesText(frames));
    t += fmt::format("  first       {}\n", first);
    return t + describeOne(first, maxPixels);
}

}  // namespace vantorelle
