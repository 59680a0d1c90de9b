// Fuzzes the renderer's argument parser: the input is split at NUL bytes
// into an argument vector. Invariants: the parser returns a command or
// throws UsageError with a message, nothing else; a parsed render command
// holds values inside the ranges the parser promises; its file names are
// read as patterns only where frames are numbered and --literal-names is
// not given, and a pattern names each frame with its prefix and suffix.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line/parse.h"
#include "renderer/request/options.h"
#include "renderer/frames/sequence.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_args: %s\n", what);
    std::abort();
}

// An empty or unknown output name passes the parser; the output format is
// checked (and refused with a usage error) when the render starts.
void checkRender(const vantorelle::RenderOptions& r) {
    if (r.downsample < 1) fail("downsample below 1");
    if (r.pixelAspect.num <= 0 || r.pixelAspect.den == 0) fail("pixel aspect not positive");
    if (r.region && (r.region->left >= r.region->right || r.region->top >= r.region->bottom)) fail("empty region");
    if (r.frames) {
        if (r.frames->empty() || r.frames->count() < 1) fail("an empty frame list");
        int64_t total = 0;
        for (const vantorelle::FrameRange& f : r.frames->ranges()) {
            for (const int end : {f.first, f.last})
                if (end < vantorelle::kMinFrameNumber || end > vantorelle::kMaxFrameNumber) fail("a frame out of range");
            if (f.step == 0 || (f.last - f.first) * static_cast<int64_t>(f.step) < 0) fail("a step against its range");
            if (f.count() < 1) fail("an empty frame range");
            total += f.count();
        }
        if (total != r.frames->count()) fail("a frame list's count is not its ranges'");
        const vantorelle::FrameRange& last = r.frames->ranges().back();
        if (r.frames->frameAt(r.frames->count() - 1) != last.frameAt(last.count() - 1)) fail("the last frame lost");
    }
    if (r.encoding.tile && (r.encoding.tile->width < 1 || r.encoding.tile->height < 1)) fail("an empty tile");
    if (r.threads < 0) fail("negative thread count");
    if (r.maxImagePixels < 1) fail("image limit below 1");
}

void checkPattern(const vantorelle::FramePattern& p, const std::string& name, bool mayBePattern) {
    if (p.path != name) fail("a pattern lost its name");
    if (!p.isSequence) {
        if (p.fileFor(7) != name) fail("a plain name changed");
        return;
    }
    if (!mayBePattern) fail("a literal name read as a pattern");
    const std::string file = p.fileFor(123);
    if (file.size() < p.prefix.size() + p.suffix.size() || file.compare(0, p.prefix.size(), p.prefix) != 0 ||
        file.compare(file.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
        fail("a frame's name lost the pattern's prefix or suffix");
}

// The output as a sequence's and as a still's; the input as it would be read.
void checkNames(const vantorelle::RenderOptions& r) {
    for (const bool numbered : {false, true}) {
        try {
            checkPattern(vantorelle::outputPattern(r.output, numbered, r.literalNames), r.output,
                         numbered && !r.literalNames);
        } catch (const vantorelle::UsageError& e) {
            if (!numbered || r.literalNames) fail("a literal output name refused");
            if (std::string(e.what()).empty()) fail("usage error without a message");
        }
    }
    if (r.input.empty()) return;
    try {
        checkPattern(vantorelle::inputPattern(r.input, r.literalNames), r.input, !r.literalNames);
    } catch (const vantorelle::UsageError& e) {
        if (r.literalNames) fail("a literal input name refused");
        if (std::string(e.what()).empty()) fail("usage error without a message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::vector<std::string> words{"vantorelle"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(bytes[i]));
        }
    }
    if (!word.empty()) words.push_back(word);
    if (words.size() > 64) return 0;
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    try {
        const vantorelle::ParsedCommand command = vantorelle::parseCommandLine(static_cast<int>(words.size()), argv.data());
        if (command.kind == vantorelle::ParsedCommand::Render) {
            checkRender(command.render);
            checkNames(command.render);
        }
        if ((command.kind == vantorelle::ParsedCommand::Help || command.kind == vantorelle::ParsedCommand::Version) &&
            command.text.empty())
            fail("help or version without text");
    } catch (const vantorelle::UsageError& e) {
        if (std::string(e.what()).empty()) fail("usage error without a message");
    }
    // Any other exception escapes and is reported by the fuzzer as a crash.
    return 0;
}
