// The effect for Python: the module loaded once, a warm host per thread
// count, and renders of arrays and of files through the renderer's own
// option table, plan, reading and writing. No Python here: the bindings
// (bindings.cpp) hold the interpreter's side.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "renderer/request/options.h"
#include "python/src/array_image.h"
#include "refhost/refhost.h"

namespace vantorelle::python {

// A render that the module refused with a code.
class EffectFailure : public std::runtime_error {
public:
    EffectFailure(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Python's keywords as (name, value text) pairs, in the order given: a
// control (its option name, "tile-edges"), "key" (NAME@FRAME=VALUE), or a
// row of the option table that Python takes (renderer/request/
// request_options.h), named with dashes.
using Keywords = std::vector<std::pair<std::string, std::string>>;

// The render request for `keywords`, built from the rows directly: the
// controls first, then the keyframes, then the rows in table order, so that
// of several bad values the one named is the command line's. Messages name
// the keyword as Python spells it ("pixel_aspect: ..."). Throws
// UsageError; TypeError is Python's, for a name that is none of these.
RenderOptions requestFromKeywords(const Keywords& keywords);

// Throws UsageError naming `what` when `text` holds a NUL: a C string would
// end there (Python's open refuses one the same way).
void refuseNul(std::string_view text, std::string_view what);

// The `vantorelle render` command line that makes the same render, kept in
// the output's history as the command line keeps its own.
std::string equivalentCommandLine(const Keywords& keywords, const std::string& input, const std::string& output);

// The renderer's `render` command line without the program and command
// names (INPUT, -o OUTPUT, options), as the farm hands it on: parsed by the
// command line's own parser (command_line.cpp).
RenderOptions parseRenderCommand(const std::vector<std::string>& argv);

struct FrameWritten {
    int frame = 0;
    std::string path;
    double seconds = 0;  // read, render and write
};

// What a render of files wrote, and the warnings the command line prints
// before its first frame (missing frames, channels left out, ...).
struct FilesWritten {
    std::vector<FrameWritten> frames;
    std::vector<std::string> notes;
};

// What a render of files would write, worked out as the command line plans
// it (every check that can refuse the command), without rendering.
struct FilesPlanned {
    std::vector<int> frames;         // in order, without those skipped as missing
    std::vector<std::string> notes;  // what the command line says before the first frame
    std::string output;              // the image pattern; empty: maps only
    std::string stMap, uvOffset;     // the maps' patterns, empty when not asked for
    int width = 0, height = 0;       // the size of each image file written
};

class Effect {
public:
    // Loads the module (the renderer's rule: `module`, else libqvvantorelle.so
    // in `defaultDir`). Throws Failure naming the file.
    Effect(const std::string& module, const std::filesystem::path& defaultDir);

    const refhost::ModuleInfo& info() const { return module_->info(); }
    const std::filesystem::path& modulePath() const { return module_->path(); }

    // The size of the array a render of `in` with `o` returns.
    struct Size {
        int width = 0, height = 0;
    };
    Size resultSize(const StridedPixels& in, const RenderOptions& o) const;

    // Renders `in` at `frame` into `out` (resultSize, zero-filled beyond a
    // region). Throws UsageError for a value the module refuses, EffectFailure
    // for a module code, Interrupted when interrupt() was called meanwhile.
    void renderArray(const StridedPixels& in, const RenderOptions& o, int frame, const StridedPixels& out);

    // Renders o.input into o.output as the command line does, for every frame
    // of `frames` if given (else those o asks for), a movie output finished
    // once every frame is in. Throws UsageError, Failure (files),
    // EffectFailure, Interrupted.
    FilesWritten renderFiles(RenderOptions o, const std::optional<std::vector<int>>& frames);

    // The plan of renderFiles(o) without a frame rendered or a file written
    // (a movie output, which is opened as it is planned, throws UsageError).
    FilesPlanned planFiles(RenderOptions o);

    // Every render in flight on this effect returns promptly with Interrupted
    // (Ctrl-C); clearInterrupt() lets later renders run again.
    void interrupt();
    void clearInterrupt();

private:
    refhost::Host& host(int threads);
    void checkCode(const refhost::RenderResult& result, int frame);

    std::unique_ptr<refhost::Module> module_;
    std::mutex hostsMutex_;
    std::map<int, std::unique_ptr<refhost::Host>> hosts_;  // by thread count: made once, kept warm
    std::filesystem::path defaultDir_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace vantorelle::python
