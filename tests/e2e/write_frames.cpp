// Renders the fixed frame set with the module beside this program and
// writes each frame as a raw file into the folder given as the argument.
#include <cstdio>

#include "tests/e2e/frame_set.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_frames OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        refhost::Host host(e2e::module());
        for (const e2e::FrameSpec& f : e2e::frameSet()) {
            const refhost::RenderResult r = e2e::renderFrameSpec(host, f);
            refhost::writeRawFrame(folder / (std::string(f.name) + ".vraw"), r.output);
            std::printf("%s: %d x %d\n", f.name, r.output.width(), r.output.height());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_frames: %s\n", e.what());
        return 1;
    }
    return 0;
}
