// The attributes an output file carries: the input's, as far as the output
// format holds them, with Software and the render's command line added, and
// the user's --erase-attrib and --attrib applied. What each format keeps is
// one table in image_metadata.cpp (and in cli/README.md, "What each format
// keeps"); reading hands the input's attributes over as they are, writing
// hands these to the writer as they are.
#pragma once

#include <OpenImageIO/paramlist.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/formats/still_formats.h"

namespace re2 {
class RE2;
}

namespace vantorelle {

// What the user asked for, checked against the output format.
struct MetadataRequest {
    // --erase-attrib: whole names, any case, matched in time linear in the
    // name's length (no back-references or look-around)
    std::vector<std::shared_ptr<const re2::RE2>> erase;
    OIIO::ParamValueList set;  // --attrib, typed, in order
    std::string commandLine;   // recorded in the output's history
    int downsample = 1;        // resolution (DPI) divides with the image
    bool greyColour = false;   // the output's colour is one channel (a profile must be a grey one)
};

// Checks --attrib NAME=VALUE and --erase-attrib PATTERN against what
// `format` holds. Throws UsageError naming the option, the attribute and
// what the format holds (an unknown name, a value of the wrong kind, a
// pattern that is no regular expression).
MetadataRequest makeMetadataRequest(const std::vector<std::string>& attribs, const std::vector<std::string>& erase,
                                    const ImageFormat& format, std::string commandLine, int downsample);

// The output's attributes for a frame whose input carried `input`.
OIIO::ParamValueList outputAttributes(const OIIO::ParamValueList& input, const ImageFormat& format,
                                      const MetadataRequest& request);

// The warning for attributes of `input` that `format` keeps but whose names
// its files cannot hold (a PNG name past 79 characters or outside Latin-1,
// an EXR name past 255 bytes), which outputAttributes leaves out, naming each
// and why; also a profile or an orientation the format has no place for, and
// a profile of other colour than the output's (grey or RGB). Nothing when
// there are none (or --erase-attrib leaves them out).
std::optional<std::string> unnameableWarning(const OIIO::ParamValueList& input, const ImageFormat& format,
                                             const MetadataRequest& request);

// True when a file of `format` keeps an attribute of this name and type.
bool formatKeeps(const ImageFormat& format, std::string_view name, OIIO::TypeDesc type);

// A movie's frame as a still: its timecode ("HH:MM:SS:FF", ';' before the
// frames for drop frame; left out when empty or no timecode), its rate and
// its pixel aspect, as smpte:TimeCode, FramesPerSecond and PixelAspectRatio
// (each output format keeps what it holds of them).
OIIO::ParamValueList movieFrameAttributes(const std::string& timecode, int rateNumerator, int rateDenominator,
                                          double pixelAspect);

// The renderer's name and version, as written to Software.
std::string softwareName();

}  // namespace vantorelle
