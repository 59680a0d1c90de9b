// A frame on its way through the schedule: read by a source, rendered, and
// written by a sink. What it carries (its input, passes and attributes) goes
// with it to every sink alike.
#pragma once

#include <OpenImageIO/paramlist.h>

#include <memory>
#include <optional>
#include <vector>

#include "renderer/base/errors.h"
#include "refhost/refhost.h"

namespace vantorelle {

struct Frame {
    int index = 0;   // its place in the run, from 0
    int number = 0;  // its frame number

    // From the source. The input is shared where one image serves every
    // frame (a still); null when nothing is rendered from an input.
    std::shared_ptr<const refhost::Image> input;
    std::shared_ptr<const std::vector<refhost::Image>> passGroups;  // extra channels, in groups; null: none
    OIIO::ParamValueList attributes;  // the input's metadata (a sequence's timecode differs per frame)

    // From the render.
    refhost::RenderResult output;               // the input rendered
    std::vector<refhost::Image> passes;         // the pass groups warped the same way
    std::optional<refhost::RenderResult> ramp;  // the identity ramp warped, for warp maps

    double readMs = 0, renderMs = 0;
};

// A frame the module failed with an error code (the Python module hands it on).
struct ModuleFailed : Failure {
    ModuleFailed(const std::string& message, HostError moduleCode) : Failure(message), code(moduleCode) {}
    HostError code;
};

}  // namespace vantorelle
