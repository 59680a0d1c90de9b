// Numbered file names: name.#.exr (a lone # is four digits), name.####.exr
// (four), name.@.png (@ is one digit; @@@ three), name.#@@.exr (each # four
// digits beside an @, so six), name.%04d.tif, name.%d.tif,
// when a name is read as one, and finding which frames of such a pattern
// exist on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/base/errors.h"
#include "renderer/frames/frame_list.h"

namespace vantorelle {

struct FramePattern {
    std::string path;         // as given
    bool isSequence = false;  // has a frame-number field
    std::string prefix, suffix;
    int width = 0;  // digits, zero-padded

    // The file name of one frame (the path itself for a single file).
    std::string fileFor(int frame) const;
};

// Looks for one frame-number field in the file-name part of `path`.
// Throws UsageError when the name holds more than one.
FramePattern parseFramePattern(std::string_view path, std::string_view what);

// `path` exactly as given, with no frame-number field.
FramePattern literalName(std::string_view path);

// The input: a name that exists (a file, a folder, a link) is that name, so
// logo@2x.png is read as it is; any other name is a pattern. With
// `literalNames` every name is taken as it is.
FramePattern inputPattern(std::string_view path, bool literalNames);

// The output: a pattern when frames are numbered (the input is a sequence,
// or --frames was given); otherwise the one frame is written under exactly
// the name given. With `literalNames` every name is taken as it is.
FramePattern outputPattern(std::string_view path, bool framesNumbered, bool literalNames);

// The lowest and highest frame numbers present on disk, if any.
std::optional<FrameRange> findFramesOnDisk(const FramePattern& pattern);

// Every frame number present on disk, in ascending order. A negative
// frame's name holds its sign within the padding, as printf writes it
// (-2 in #### is -002).
std::vector<int> framesOnDisk(const FramePattern& pattern);

}  // namespace vantorelle
