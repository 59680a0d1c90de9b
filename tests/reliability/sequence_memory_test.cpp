// The renderer's peak resident memory, each figure from a process of its
// own (wait4): a sequence with the default frames in flight stays well
// within twice the peak of one of its frames rendered alone. High-quality
// 8-bit frames of 2048 x 2048 each render with an area table of 32 bytes a
// pixel, four times their input and output together, so a second frame
// rendering beside the first shows at once. bench_peak_memory gives the
// figures for every depth; this only guards the bound, with a wide margin.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "renderer/images/writer.h"

#include "tests/reliability/sanitized.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

// Peak resident memory of the renderer run with `args`, in KiB; -1 if it failed.
long rendererPeakKiB(std::vector<std::string> args) {
    args.insert(args.begin(), VANT_RENDERER_PATH);
    for (const char* a : {"--module", VANT_MODULE_PATH, "--progress", "none", "--amount1", "40", "--amount2", "-40"})
        args.emplace_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

}  // namespace

TEST(RendererMemory, ASequencePeaksWellWithinTwiceItsStill) {
#ifdef VANT_SANITIZED
    GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
#endif
    const fs::path dir = fs::temp_directory_path() / ("vantorelle-sequence-memory-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr int kSide = 2048, kFrames = 6;
    refhost::Image layer(refhost::Depth::U8, kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            layer.row<Pixel8>(y)[x] = {255, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                       static_cast<uint8_t>(x ^ y)};
    vantorelle::WriteRequest request;
    request.pixel = vantorelle::FilePixel::U8;
    vantorelle::writeImageAtomic(dir / "in.0001.tif", layer, request);
    for (int f = 2; f <= kFrames; ++f)
        fs::create_hard_link(dir / "in.0001.tif", dir / ("in.000" + std::to_string(f) + ".tif"));

    const long still = rendererPeakKiB({"render", (dir / "in.0001.tif").string(), "-o", (dir / "still.tif").string()});
    const long sequence =
        rendererPeakKiB({"render", (dir / "in.####.tif").string(), "-o", (dir / "out.####.tif").string()});
    fs::remove_all(dir);
    ASSERT_GT(still, 0) << "the still did not render";
    ASSERT_GT(sequence, 0) << "the sequence did not render";
    RecordProperty("still_peak_kib", std::to_string(still));
    RecordProperty("sequence_peak_kib", std::to_string(sequence));
    // Two frames rendering at once would already come to about 1.55 x (the
    // libraries' fixed cost counted once); the default stays near 1.1 x.
    EXPECT_LT(static_cast<double>(sequence), 1.5 * static_cast<double>(still))
        << "still " << still << " KiB, sequence " << sequence << " KiB";
}
