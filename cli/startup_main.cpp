// The program users start, `vantorelle`. The commands that touch no image
// file (--help, --version, help, info) are answered here, in a process that
// never loads the image library and its few hundred shared libraries, which
// take most of a second-scale start-up; every other command (render,
// preview, and anything this program does not recognise, so that its
// message stays the renderer's own) runs the renderer beside it,
// `vantorelle-images`, in this process's place (exec) before anything else
// is set up: it is the same process to signals, to a parent waiting for it
// and to its output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/app.h"
#include "cli/module_file.h"

namespace {

bool answeredHere(int argc, char** argv) {
    if (argc < 2) return true;
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "--version" || first == "info") return true;
    return first == "help" && !(argc > 2 && std::string_view(argv[2]) == "preview");
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredHere(argc, argv)) return vantorelle::runMain(argc, argv, nullptr);
    const std::string images = (vantorelle::programDirectory(argv[0]) / "vantorelle-images").string();
    ::execv(images.c_str(), argv);
    std::fprintf(stderr, "vantorelle: error: cannot start the renderer '%s': %s\n", images.c_str(),
                 std::strerror(errno));
    return vantorelle::kExitFailure;
}
