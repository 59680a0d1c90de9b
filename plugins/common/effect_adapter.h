// The effect as a plug-in of another program sees it: the module found beside
// the plug-in or where it is installed, loaded once through its exported entry
// points (refhost::Module, as the reference host loads it), its controls in
// the order the effect shows them, and whole frames of straight RGBA, 8-bit
// or float, rendered through the reference host on every core.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "refhost/refhost.h"
#include "renderer/request/control_table.h"

namespace vantorelle::plugins {

// Where the module is looked for by a plug-in in `pluginDir`, in this order
// (the first that exists is loaded):
//   1. pluginDir/libqvvantorelle.so: the build tree, where the build copies
//      the module beside every plug-in;
//   2. pluginDir/../vantorelle/: an install of the frei0r plug-in in
//      PREFIX/lib/frei0r-1 finds PREFIX/lib/vantorelle;
//   3. pluginDir/../../vantorelle/: the GEGL operation in
//      PREFIX/lib/x86_64-linux-gnu/gegl-0.4 finds PREFIX/lib/vantorelle;
//   4. pluginDir/../../bin/ and pluginDir/../../../bin/: the module installed
//      beside the programs in PREFIX/bin.
std::vector<std::filesystem::path> moduleCandidates(const std::filesystem::path& pluginDir);

// The folder of the shared object that holds `address` (a function of it).
std::filesystem::path folderOf(const void* address);

// One control of the effect and the parameter the module declares for it.
struct Control {
    const ControlSpec* spec = nullptr;
    refhost::ParamInfo param;
};

// The module, loaded once per process and shared read-only by every instance
// of a plug-in (nothing in it changes after it is opened).
class Effect {
public:
    // Never throws: a module that is missing, is not a module, or lacks one
    // of the effect's controls leaves ok() false and error() saying which
    // file and why.
    static std::shared_ptr<const Effect> open(const std::filesystem::path& pluginDir);

    bool ok() const { return module_ != nullptr; }
    const std::string& error() const { return error_; }
    const refhost::Module& module() const { return *module_; }
    // In the order of kControls; empty unless ok().
    const std::vector<Control>& controls() const { return controls_; }

private:
    std::unique_ptr<refhost::Module> module_;
    std::vector<Control> controls_;
    std::string error_;
};

// A control's value in the module's units: sliders as numbers, checkboxes
// 0/1, popups their choice from 1; points as fractions of the frame's width
// and height (the module's pixels are those times the frame's size).
struct ControlValue {
    double value = 0;
    double x = 0, y = 0;
};

// Every control's value, in the order of kControls, and the host's quality.
struct Settings {
    std::vector<ControlValue> values;
    bool highQuality = true;
};

// The module's defaults (points from their percentages), all zero without a module.
Settings defaultSettings(const Effect& effect);

// A straight RGBA frame, rows packed: 8-bit channels or floats.
template <class T> struct RgbaFrame {
    T* pixels = nullptr;
    int width = 0, height = 0;
};

// Renders frames of one instance of a plug-in: its own host and thread pool,
// made at the first frame. Not shared between instances; one frame at a time.
class FrameRenderer {
public:
    explicit FrameRenderer(std::shared_ptr<const Effect> effect, int threads = 0);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Renders `in` into `out` (same size, which may be any) at `seconds` of
    // the host's time. On failure `out` holds `in` unchanged and the result
    // says why; an empty result is success.
    std::string render(const RgbaFrame<const uint8_t>& in, uint8_t* out, double seconds, const Settings& settings);
    std::string render(const RgbaFrame<const float>& in, float* out, double seconds, const Settings& settings);

private:
    template <class T>
    std::string renderFrame(const RgbaFrame<const T>& in, T* out, double seconds, const Settings& settings);
    std::shared_ptr<const Effect> effect_;
    int threads_ = 0;
    std::unique_ptr<refhost::Host> host_;
};

// The time the module is given for `seconds` of the host's time: whole
// milliseconds over a scale of 1000, within what 32 bits hold.
refhost::FrameTime hostTime(double seconds);

}  // namespace vantorelle::plugins
