#include "renderer/frames/sequence.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vantorelle {

std::string FramePattern::fileFor(int frame) const {
    if (!isSequence) return path;
    return fmt::format("{}{:0{}d}{}", prefix, frame, width, suffix);
}

namespace {

struct FrameField {
    size_t begin, end;
    int width;
};

// Where the file-name part of `path` starts, after its last '/'.
size_t fileNameStart(std::string_view path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? size_t{0} : slash + 1;
}

// The digits a run of # and @ stands for. A lone # is four digits; otherwise
// one digit per character, so #### is four digits too and @@@ three. A field
// mixing both counts each # as four digits and each @ as one: #@@ is six.
int hashRunWidth(std::string_view run) {
    const auto hashes = static_cast<int>(std::count(run.begin(), run.end(), '#'));
    if (run.size() == 1 && run[0] == '#') return 4;
    if (hashes > 0 && hashes < static_cast<int>(run.size())) return 4 * hashes + static_cast<int>(run.size()) - hashes;
    return static_cast<int>(run.size());
}

// The field made by the run of # and @ that starts at `begin`.
FrameField hashField(std::string_view path, size_t begin) {
    size_t end = begin;
    while (end < path.size() && (path[end] == '#' || path[end] == '@')) ++end;
    return {begin, end, hashRunWidth(path.substr(begin, end - begin))};
}

// The field made by the % at `begin` (%d or %04d), or none when that % is
// part of the name. Throws UsageError on a malformed or too wide field.
std::optional<FrameField> percentField(std::string_view path, size_t begin, std::string_view what) {
    size_t j = begin + 1;
    int width = 1;
    if (j < path.size() && path[j] == '0') {
        size_t k = j + 1;
        while (k < path.size() && std::isdigit(static_cast<unsigned char>(path[k]))) ++k;
        if (k == j + 1 || k >= path.size() || path[k] != 'd')
            throw UsageError(fmt::format("{}: '{}' has a malformed frame field; write %04d or %d", what, path));
        width = std::stoi(std::string(path.substr(j + 1, k - j - 1)));
        if (width < 1 || width > 12)
            throw UsageError(fmt::format("{}: '{}': a frame field of {} digits is not supported", what, path, width));
        j = k;
    } else if (j >= path.size() || path[j] != 'd') {
        return std::nullopt;
    }
    return FrameField{begin, j + 1, width};
}

// The one frame-number field in the file-name part of `path`, if any.
// Throws UsageError when there is more than one.
std::optional<FrameField> findFrameField(std::string_view path, std::string_view what) {
    std::optional<FrameField> field;
    for (size_t i = fileNameStart(path); i < path.size();) {
        std::optional<FrameField> next;
        if (path[i] == '#' || path[i] == '@')
            next = hashField(path, i);
        else if (path[i] == '%')
            next = percentField(path, i, what);
        if (!next) {
            ++i;  // an ordinary character, or a lone % that is part of the name
            continue;
        }
        if (field)
            throw UsageError(
                fmt::format("{}: '{}' has more than one frame-number field; use one of ####, @ or %04d", what, path));
        field = next;
        i = next->end;
    }
    return field;
}

}  // namespace

FramePattern parseFramePattern(std::string_view path, std::string_view what) {
    FramePattern pattern;
    pattern.path = std::string(path);
    if (const std::optional<FrameField> field = findFrameField(path, what)) {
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
