// The program users start, `vantorelle`. The commands that touch no image
// file (--help, --version, help, info of a module) are answered here, in a process that
// never loads the image library and its few hundred shared libraries, which
// take most of a second-scale start-up; every other command (render,
// preview, and anything this program does not recognise, so that its
// message stays the renderer's own) runs the renderer beside it,
// `vantorelle-images` (beside it, or where it is installed: findHelper),
// in this process's place (exec) before anything else
// is set up: it is the same process to signals, to a parent waiting for it
// and to its output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/command_line/commands.h"
#include "cli/start/run_main.h"
#include "renderer/files/file_kind.h"
#include "renderer/module/module_file.h"

namespace {

// A module starts as a shared library does: ELF here, PE ("MZ") for Windows.
// What is not a regular file is refused here by its kind, never opened (a
// named pipe would wait for a writer).
bool looksLikeModule(const char* path) {
    // The message for a missing file is the same either way, but a numbered
    // name (plate.####.exr, plate.%04d.exr, plate.@@.exr) that is no file is
    // a sequence of images, described by the renderer.
    struct stat st {};
    if (::lstat(path, &st) != 0 && errno == ENOENT) return std::strpbrk(path, "#%@") == nullptr;
    if (!vantorelle::whyNotARegularFile(path).empty()) return true;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return true;
    unsigned char head[4] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return (n == 4 && std::memcmp(head,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) ||
           (n >= 2 && head[0] == 'M' && head[1] == 'Z');
}

// The commands of the table (cli/command_line/commands.h) this program
// answers: help of any command, and `info` of a module (a movie's details
// need the renderer's libraries).
bool answeredHere(int argc, char** argv) {
    if (argc < 2) return true;
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "--version") return true;
    const vantorelle::Command* command = vantorelle::findCommand(first);
    if (!command) return false;
    switch (command->kind) {
        case vantorelle::CommandKind::Help: return true;
        case vantorelle::CommandKind::Info: return argc == 2 || argv[2][0] == '-' || looksLikeModule(argv[2]);
        default: return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredHere(argc, argv)) return vantorelle::runMain(argc, argv, {});
    const std::string images =
        vantorelle::findHelper(vantorelle::programDirectory(argv[0]), vantorelle::kImagesProgramName).string();
    ::execv(images.c_str(), argv);
    std::fprintf(stderr, "vantorelle: error: cannot start the renderer '%s': %s\n", images.c_str(),
                 std::strerror(errno));
    return vantorelle::kExitFailure;
}
