// Colour spaces through the image library's colour management (OpenColorIO):
// the layer is converted from the input's space into the working space, the
// effect filters it there, and its output is converted into the output's
// space. Without any colour option nothing is converted: pixels are the
// file's values, as they always were. Passes (depth, vectors) are data and
// never converted.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/refhost.h"

namespace vantorelle {

struct ColourRequest {
    std::string config;   // --colorconfig; empty: $OCIO, else the library's built-in config
    std::string input;    // --in-colorspace; empty: the file's own tag
    std::string output;   // --out-colorspace; empty: the input's space
    std::string working;  // --working-space; empty: the input's space

    bool any() const { return !input.empty() || !output.empty() || !working.empty(); }
};

class ColourConversion {
public:
    // The conversions asked for, or null when none is (no option given, or
    // every space the same). `fileTag` is the input's own colour space as
    // its reader names it (empty: none). Throws UsageError for a colour
    // space the config does not have (naming the near ones) or an input of
    // unknown space, Failure for a config that cannot be read.
    static std::shared_ptr<const ColourConversion> make(const ColourRequest& request, const std::string& fileTag);

    // The layer in the working space, at `depth` (converted in float).
    refhost::Image toWorking(refhost::Image layer, refhost::Depth depth) const;
    // A rendered frame in the output's space, in float.
    refhost::Image toOutput(refhost::Image frame) const;

    const std::string& outputSpace() const { return output_; }

    struct Impl;
    std::shared_ptr<const Impl> impl_;
    std::string output_;
};

// The names of `names` nearest to `wanted` (any case), best first, at most `count`.
std::vector<std::string> nearNames(std::string_view wanted, const std::vector<std::string>& names, size_t count = 5);

}  // namespace vantorelle
