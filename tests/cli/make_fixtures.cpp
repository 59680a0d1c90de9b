// Writes the input files that the program tests feed to `vantorelle`:
// good images, damaged ones and sequences with faults.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "renderer/images/writer.h"
#include "renderer/job/testcard.h"

using namespace vantorelle;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const refhost::Image& img, FilePixel pixel = FilePixel::U8) {
    WriteRequest r;
    r.pixel = pixel;
    writeImageAtomic(p, img, r);
}

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fixtures DIR\n";
        return 2;
    }
    const fs::path dir = argv[1];
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto small = makeTestCard(refhost::Depth::U8, 64, 36);
    write(dir / "small.png", small);
    write(dir / "small16.png", makeTestCard(refhost::Depth::U16, 64, 36), FilePixel::U16);
    write(dir / "small.exr", makeTestCard(refhost::Depth::F32, 64, 36), FilePixel::F32);

    std::ifstream in(dir / "small.png", std::ios::binary);
    const std::string png{std::istreambuf_iterator<char>(in), {}};
    writeBytes(dir / "truncated.png", png.substr(0, png.size() / 2));
    writeBytes(dir / "not-an-image.png", "This is a text file with an image's name.\n");
    writeBytes(dir / "empty.png", "");
    writeBytes(dir / "not-a-module.so", "This is not a module either.\n");
    writeBytes(dir / "windows.dll", "MZ" + std::string(62, '\0'));  // a Windows module's header

    for (int f : {1, 2, 4}) write(dir / ("gap." + std::string(f < 10 ? "000" : "00") + std::to_string(f) + ".png"), small);
    write(dir / "size.0001.png", makeTestCard(refhost::Depth::U8, 20, 10));
    write(dir / "size.0002.png", makeTestCard(refhost::Depth::U8, 20, 11));

    // Named pipes with the names of an image, a module and a sequence's
    // first frame: opening one for reading waits for a writer for ever.
    for (const char* name : {"pipe.png", "pipe.so", "fifo.0001.png"})
        if (::mkfifo((dir / name).c_str(), 0644) != 0) {
            std::cerr << "make_fixtures: cannot make the named pipe " << name << "\n";
            return 1;
        }
    write(dir / "fifo.0002.png", small);
    fs::create_symlink("pipe.png", dir / "link-to-pipe.png");
    // Symbolic links that lead to each other; a colour config whose YAML breaks off.
    fs::create_symlink("loop-b.ocio", dir / "loop-a.ocio");
    fs::create_symlink("loop-a.ocio", dir / "loop-b.ocio");
    writeBytes(dir / "broken.ocio", "ocio_profile_version: 2\ncolorspaces:\n  - !<ColorSpace> {name: raw\n");
    return 0;
}
