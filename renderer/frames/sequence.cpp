#include "renderer/frames/sequence.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace vantorelle {

std::string FramePattern::fileFor(int frame) const {
    if (!isSequence) return path;
    return fmt::format("{}{:0{}d}{}", prefix, frame, width, suffix);
}

FramePattern parseFramePattern(std::string_view path, std::string_view what) {
    FramePattern pattern;
    pattern.path = std::string(path);
    const size_t nameStart = [&] {
        size_t slash = path.find_last_of('/');
        return slash == std::string_view::npos ? size_t{0} : slash + 1;
    }();

    struct Field {
        size_t begin, end;
        int width;
    };
    std::optional<Field> field;
    auto found = [&](Field f) {
        if (field)
            throw UsageError(fmt::format("{}: '{}' has more than one frame-number field; use one of ####, @ or %04d",
                                         what, path));
        field = f;
    };
    for (size_t i = nameStart; i < path.size();) {
        char c = path[i];
        if (c == '#' || c == '@') {
            size_t j = i;
            int width = 0;
            while (j < path.size() && (path[j] == '#' || path[j] == '@')) ++j;
            // A lone # is four digits; otherwise one digit per character, so
            // #### is four digits too and @@@ three. A field mixing both
            // counts each # as four digits and each @ as one: #@@ is six.
            const std::string_view run = path.substr(i, j - i);
            const auto hashes = static_cast<int>(std::count(run.begin(), run.end(), '#'));
            if (j - i == 1 && c == '#')
                width = 4;
            else if (hashes > 0 && hashes < static_cast<int>(run.size()))
                width = 4 * hashes + static_cast<int>(run.size()) - hashes;
            else
                width = static_cast<int>(run.size());

            found({i, j, width});
            i = j;
        } else if (c == '%') {
            size_t j = i + 1;
            int width = 1;
            if (j < path.size() && path[j] == '0') {
                size_t k = j + 1;
                while (k < path.size() && std::isdigit(static_cast<unsigned char>(path[k]))) ++k;
                if (k == j + 1 || k >= path.size() || path[k] != 'd')
                    throw UsageError(fmt::format("{}: '{}' has a malformed frame field; write %04d or %d", what, path));
                width = std::stoi(std::string(path.substr(j + 1, k - j - 1)));
                if (width < 1 || width > 12)
                    throw UsageError(fmt::format("{}: '{}': a frame field of {} digits is not supported", what, path,
                                                 width));
                j = k;
            } else if (j >= path.size() || path[j] != 'd') {
                ++i;  // a lone % is part of the name
                continue;
            }
            found({i, j + 1, width});
            i = j + 1;
        } else {
            ++i;
        }
    }
    if (field) {
        pattern.isSequence = true;
        pattern.prefix = std::string(path.substr(0, field->begin));
        pattern.suffix = std::string(path.substr(field->end));
        pattern.width = field->width;
    }
    return pattern;
}

FramePattern literalName(std::string_view path) {
    FramePattern pattern;
    pattern.path = std::string(path);
    return pattern;
}

FramePattern inputPattern(std::string_view path, bool literalNames) {
    std::error_code ec;
    if (literalNames || std::filesystem::exists(std::filesystem::symlink_status(std::string(path), ec)))
        return literalName(path);
    return parseFramePattern(path, "INPUT");
}

FramePattern outputPattern(std::string_view path, bool framesNumbered, bool literalNames) {
    if (literalNames || !framesNumbered) return literalName(path);
    return parseFramePattern(path, "-o");
}

std::vector<int> framesOnDisk(const FramePattern& pattern) {
    namespace fs = std::filesystem;
    std::vector<int> frames;
    if (!pattern.isSequence) return frames;
    fs::path prefixPath(pattern.prefix);
    fs::path dir = prefixPath.parent_path();
    const std::string namePrefix = prefixPath.filename().string();
    // The prefix may end in '/', leaving an empty file-name part.
    if (!pattern.prefix.empty() && pattern.prefix.back() == '/') dir = fs::path(pattern.prefix);
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
    if (ec) return frames;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= namePrefix.size() + pattern.suffix.size()) continue;
        if (name.compare(0, namePrefix.size(), namePrefix) != 0) continue;
        if (name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) continue;
        const std::string number =
            name.substr(namePrefix.size(), name.size() - namePrefix.size() - pattern.suffix.size());
        // A negative frame's number starts with its sign, as the pattern writes it.
        const bool negative = number.starts_with('-');
        const std::string_view digits = std::string_view(number).substr(negative ? 1 : 0);
        if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        int64_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (value > kMaxFrameNumber) continue;
        const int frame = static_cast<int>(negative ? -value : value);
        // Only names this pattern would produce: the padding must match.
        if (fmt::format("{:0{}d}", frame, pattern.width) != number) continue;
        frames.push_back(frame);
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::optional<FrameRange> findFramesOnDisk(const FramePattern& pattern) {
    const std::vector<int> frames = framesOnDisk(pattern);
    if (frames.empty()) return std::nullopt;
    return FrameRange{frames.front(), frames.back(), 1};
}

}  // namespace vantorelle
