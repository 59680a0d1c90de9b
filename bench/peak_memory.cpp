// Peak resident memory, each figure from a process of its own so that
// nothing else has touched its peak:
//
// - the host alone: one 3840 x 2160 float high-quality frame (strong
//   distortion, all cores), against the budget of five input frames + 64 MiB;
// - the renderer whole (read, render, write): a still of each depth and
//   quality, in bytes per pixel beyond the process's fixed cost (its
//   libraries, measured on a 16 x 16 image), against two input frames, one
//   output frame and the area table; and a 16-bit sequence of six frames with
//   1 to 6 frames in flight, against twice the still.
//
// bench_peak_memory [--size WxH] [--renderer PATH]   (default 3840x2160, the renderer built beside it)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/frame_setup.h"
#include "renderer/images/writer.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using refhost::Depth;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kTableBytesPerPixel = 32;  // four double sums per pixel
constexpr int kSequenceFrames = 6;

double ownPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The host alone, in this process.
int hostFrame() {
    constexpr int kWidth = 3840, kHeight = 2160;
    refhost::Module& module = vantbench::module();
    const double beforeMiB = ownPeakMiB();
    const refhost::Image layer = vantbench::layer(Depth::F32, kWidth, kHeight);
    const refhost::ParamStore params = vantbench::distortion(layer, 400, true);
    refhost::Host host(module, 0);
    refhost::RenderSettings settings;
    settings.depth = Depth::F32;
    settings.quality = kQualityHigh;
    const refhost::RenderResult r = host.render(layer, params, 0, settings);
    if (r.code != kErrNone) {
        std::fprintf(stderr, "the module failed the frame (code %d)\n", static_cast<int>(r.code));
        return 1;
    }
    const double frameMiB = double(kWidth) * kHeight * sizeof(PixelFloat) / kMiB;
    const double frame = ownPeakMiB() - beforeMiB;  // the libraries this program links are no part of it
    const double budget = 5.0 * frameMiB + 64.0;
    std::printf(
        "host alone, 4K float high-quality frame: %.1f MiB beyond the %.1f MiB before it (input frame %.1f "
        "MiB; budget 5 x input + 64 MiB = %.1f MiB): %.2f x input, %s\n",
        frame, beforeMiB, frameMiB, budget, frame / frameMiB, frame <= budget ? "within budget" : "OVER BUDGET");
    return 0;
}

// Runs a program (its output silenced, unless `quiet` is false); its peak
// resident memory in MiB, or nothing when it failed.
std::optional<double> childPeakMiB(const std::vector<std::string>& args, bool quiet = true) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t silenced;
    posix_spawn_file_actions_init(&silenced);
    posix_spawn_file_actions_addopen(&silenced, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&silenced, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], quiet ? &silenced : nullptr, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&silenced);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string self() { return fs::canonical("/proc/self/exe").string(); }

// Writes the benchmark's layer of depth "8", "16" or "float" as a file.
int makeInput(const char* path, const std::string& depthName, int w, int h) {
    const Depth depth = depthName == "8" ? Depth::U8 : depthName == "16" ? Depth::U16 : Depth::F32;
    vantorelle::WriteRequest request;
    request.pixel = depth == Depth::U8    ? vantorelle::FilePixel::U8
                    : depth == Depth::U16 ? vantorelle::FilePixel::U16
                                          : vantorelle::FilePixel::F32;
    vantorelle::writeImageAtomic(path, vantbench::layer(depth, w, h), request);
    return 0;
}

struct Bench {
    std::string renderer;
    fs::path folder;
    int width = 3840, height = 2160;

    double pixels() const { return double(width) * height; }

    // An input file, written by a process of its own: a child's peak counts
    // its parent's too (the kernel carries the peak over through exec), so
    // this one must stay small.
    fs::path input(Depth depth, int w, int h, const std::string& name) const {
        const fs::path path = folder / name;
        if (!fs::exists(path) && !childPeakMiB({self(), "--make-input", path.string(), refhost::depthName(depth),
                                                std::to_string(w), std::to_string(h)}))
            throw std::runtime_error("cannot write the input " + path.string());
        return path;
    }

    std::optional<double> render(const fs::path& in, const std::string& out, bool high,
                                 std::vector<std::string> extra = {}) const {
        std::vector<std::string> args =
            {renderer, "render",     in.string(), "-o",        (folder / out).string(), "--amount1", "40", "--amount2",
             "-40",    "--progress", "none",      "--quality", high ? "high" : "draft"};
        args.insert(args.end(), extra.begin(), extra.end());
        return childPeakMiB(args);
    }
};

const char* extensionOf(Depth d) { return d == Depth::F32 ? ".exr" : ".tif"; }

// A still of each depth and quality: bytes per pixel beyond `fixed`.
bool stills(const Bench& b, double fixed) {
    std::printf("  still, peak and bytes per pixel beyond the fixed cost; budget 2 x input + output (+ area table):\n");
    for (Depth d : {Depth::U8, Depth::U16, Depth::F32}) {
        const std::string name = std::string("in-") + refhost::depthName(d) + extensionOf(d);
        const fs::path in = b.input(d, b.width, b.height, name);
        for (bool high : {true, false}) {
            const auto peak = b.render(in, std::string("out-") + name, high);
            if (!peak) return false;
            const double bytes = static_cast<double>(refhost::bytesPerPixel(d));
            const double budget = 3 * bytes + (high ? kTableBytesPerPixel : 0);
            const double perPixel = (*peak - fixed) * kMiB / b.pixels();
            std::printf("    %-5s %-5s %8.1f MiB  %5.1f bytes/pixel  budget %4.0f  %s\n", refhost::depthName(d),
                        high ? "high" : "draft", *peak, perPixel, budget, perPixel <= budget ? "within" : "OVER");
        }
    }
    return true;
}

// A 16-bit sequence at the default and at 1 to 6 frames in flight, against its still.
bool sequences(const Bench& b) {
    std::printf("  16-bit sequence of %d frames, peak against the still's (within 2 x wanted):\n", kSequenceFrames);
    const fs::path first = b.input(Depth::U16, b.width, b.height, "seq.0001.tif");
    for (int f = 2; f <= kSequenceFrames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "seq.%04d.tif", f);
        if (!fs::exists(b.folder / name)) fs::create_hard_link(first, b.folder / name);
    }
    const fs::path pattern = b.folder / "seq.####.tif";
    for (bool high : {true, false}) {
        const char* quality = high ? "high" : "draft";
        const auto still = b.render(first, "still-out.tif", high);
        const auto standard = b.render(pattern, "seq-out.####.tif", high);
        if (!still || !standard) return false;
        std::printf("    %-5s still %8.1f MiB\n", quality, *still);
        std::printf("    %-5s default    %8.1f MiB  %.2f x the still\n", quality, *standard, *standard / *still);
        for (int n : {1, 2, 3, 4, 6}) {
            const auto peak = b.render(pattern, "seq-out.####.tif", high, {"--frames-in-flight", std::to_string(n)});
            if (!peak) break;  // a renderer without the option
            std::printf("    %-5s %d in flight %8.1f MiB  %.2f x the still\n", quality, n, *peak, *peak / *still);
        }
    }
    return true;
}

int renderer(const Bench& b) {
    const auto fixed = b.render(b.input(Depth::U8, 16, 16, "tiny.tif"), "tiny-out.tif", true);
    if (!fixed) {
        std::fprintf(stderr, "the renderer %s failed\n", b.renderer.c_str());
        return 1;
    }
    std::printf(
        "renderer, %d x %d: fixed cost of the process (a 16 x 16 image) %.1f MiB (no figure can be below "
        "this program's own peak, %.1f MiB)\n",
        b.width, b.height, *fixed, ownPeakMiB());
    return stills(b, *fixed) && sequences(b) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--host-frame") == 0) return hostFrame();
    if (argc == 6 && std::strcmp(argv[1], "--make-input") == 0)
        return makeInput(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    Bench b;
    b.renderer = VANT_RENDERER_PATH;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--renderer") == 0)
            b.renderer = argv[i + 1];
        else if (std::strcmp(argv[i], "--size") == 0 && std::sscanf(argv[i + 1], "%dx%d", &b.width, &b.height) == 2) {
        } else {
            std::fprintf(stderr, "usage: %s [--size WxH] [--renderer PATH]\n", argv[0]);
            return 2;
        }
    }
    const auto host = childPeakMiB({self(), "--host-frame"}, false);
    if (!host) std::printf("host alone: the measurement failed\n");
    std::fflush(stdout);

    b.folder = fs::temp_directory_path() / ("vantorelle-peak-memory-" + std::to_string(::getpid()));
    fs::create_directories(b.folder);
    int code = 1;
    try {
        code = renderer(b);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    fs::remove_all(b.folder);
    return code;
}
