/*
 * Turns the description of an opened movie into the text report a user reads, one labelled line
 * per property and one per audio stream. It reads nothing from the file itself: what it prints
 * comes from the MovieInfo it is given.
 */
#include "renderer/movies/probe.h"

#include <fmt/format.h>

namespace vantorelle::movies {

std::string describeMovie(const MovieInfo& m) {
    std::string t = fmt::format("Movie {} ({})\n", m.path, m.container);
    t += fmt::format("  frames      {} (numbered 1-{})\n", m.frames, m.frames);
    // The exact fraction comes first, as the decimal is rounded: 24000/1001 prints as 23.976.
    t += fmt::format("  rate        {}/{} fps ({:.3f}){}\n", m.rate.num, m.rate.den, av_q2d(m.rate),
                     m.variableRate ? ", variable: frames are numbered in the order they are shown" : "");
    t += fmt::format("  timecode    {}\n", m.timecode.empty() ? "none" : m.timecode);
    t += fmt::format("  size        {} x {}, pixel aspect {}/{}\n", m.width, m.height, m.sampleAspect.num,
                     m.sampleAspect.den);
    t += fmt::format("  codec       {}, {} ({} bits{})\n", m.codec, pixelFormatName(m.pixelFormat), m.bits,
                     m.alpha ? ", alpha" : "");
    // The stored tags and those used for reading are both shown, as they can differ: an untagged
    // 1920 x 1080 limited-range YUV movie is still read with BT.709.
    const ColourTags read = effectiveTags(m.tags, m.pixelFormat, m.width, m.height);
    t += fmt::format("  colour      {}\n", tagsText(m.tags));
    t += fmt::format("  read as     matrix {}, range {}\n", av_color_space_name(read.matrix),
                     read.range == AVCOL_RANGE_JPEG ? "full" : "limited");
    if (m.audio.empty()) t += "  audio       none\n";
    for (const AudioStreamInfo& a : m.audio)
        t += fmt::format("  audio       stream {}: {}, {} Hz, {} channel{}\n", a.index, a.codec, a.sampleRate,
                         a.channels, a.channels == 1 ? "" : "s");
    return t;
}

}  // namespace vantorelle::movies
