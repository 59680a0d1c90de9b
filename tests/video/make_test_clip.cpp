// make_test_clip OUT [--codec prores|prores4444|h264|ffv1] [--frames N] [--size WxH] [--audio]
//                    [--timecode HH:MM:SS:FF]
// A small clip whose every frame shows its number (tests/video/clip_maker.h),
// for trying the renderer's movie input by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/video/clip_maker.h"

using vantorelle::testclips::ClipSpec;

// Takes OUT from argv[1] and lets the options that follow adjust a ClipSpec before makeClip does
// the work. Returns 2 for a mistake on the command line, 1 when the clip could not be made and 0
// when it was.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: make_test_clip OUT [--codec prores|prores4444|h264|ffv1] [--frames N] "
                     "[--size WxH] [--audio] [--timecode HH:MM:SS:FF]\n");
        return 2;
    }
    ClipSpec s;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // The test against argc keeps the lookup inside argv when an option comes last.
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--codec") {
            const std::string c = v;
            // prores4444 changes the pixel format alone, and prores changes nothing: it stands for
            // ClipSpec's own defaults. The comma operator in the error returns prints first and
            // then yields 2.
            if (c == "h264")
                s.encoder = "libx264", s.pixels = AV_PIX_FMT_YUV420P, s.bFrames = 3, s.gop = 12;
            else if (c == "prores4444")
                s.pixels = AV_PIX_FMT_YUVA444P10LE;
            else if (c == "ffv1")
                s.encoder = "ffv1", s.pixels = AV_PIX_FMT_GBRP16LE;
            else if (c != "prores")
                return std::fprintf(stderr, "unknown codec %s\n", v), 2;
            // Steps over the value just used, so that the loop does not take it for an option.
            // --audio has no value and leaves i alone.
            ++i;
        } else if (a == "--frames") {
            s.frames = std::atoi(v), ++i;
        } else if (a == "--size") {
            if (std::sscanf(v, "%dx%d", &s.width, &s.height) != 2) return std::fprintf(stderr, "bad size\n"), 2;
            ++i;
        } else if (a == "--timecode") {
            s.timecode = v, ++i;
        } else if (a == "--audio") {
            s.audio = true;
        } else {
            return std::fprintf(stderr, "unknown option %s\n", argv[i]), 2;
        }
    }
    const std::string error = vantorelle::testclips::makeClip(argv[1], s);
    if (!error.empty()) return std::fprintf(stderr, "make_test_clip: %s\n", error.c_str()), 1;
    return 0;
}
