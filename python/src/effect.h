// The effect for Python: the module loaded once, a warm host per thread
// count, and renders of arrays and of files through the renderer's own
// option parsing, plan, reading and writing. No Python here: the bindings
// (bindings.cpp) hold the interpreter's side.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// The renderer's options for `args` (its own syntax: "--amount1=40",
// "--key=amount1@1=0", ...), with no input or output named. Throws UsageError
// with the renderer's message.
RenderOptions parseRenderArgs(const std::vector<std::string>& args);

// The renderer's `render` command line without the program and command
// names (INPUT, -o OUTPUT, options), parsed by the renderer's own parser.
RenderOptions parseRenderCommand(const std::vector<std::string>& argv);

struct FrameWritten {
    int frame = 0;
    std::string path;
    double seconds = 0;  // read, render and write
};

// What a render of files would write, worked out as the command line plans
// it (every check that can refuse the command), without rendering.
struct FilesPlanned {
    std::vector<int> frames;         // in order, without those skipped as missing
    std::vector<std::string> notes;  // what the command line says before the first frame
    std::string output;              // the image pattern; empty: maps only
    std::string stMap, uvOffset;     // the maps' patterns, empty when not asked for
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
    // of `frames` if given (else those o asks for). Throws UsageError,
    // Failure (files), EffectFailure, Interrupted.
    std::vector<FrameWritten> renderFiles(RenderOptions o, const std::optional<std::vector<int>>& frames);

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
