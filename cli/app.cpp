/*
 * Carries out one command line: prints help, describes a module or renders frames, and turns the
 * outcome into an exit code. The entry point starts the signal watcher before anything else, then
 * passes a context with the cancel flag to the chosen command. A render first checks names,
 * module, settings and frame sizes, then lets up to three threads take frame indices from a shared
 * counter and read, render and write one frame each. The first failure or an interruption raises a
 * shared stop flag, and is thrown only once those threads are joined. The watcher reaches the
 * running host through a global pointer, which is guarded by a mutex.
 */
#include "cli/app.h"

#include <fmt/format.h>

#include <pthread.h>
#include <sys/resource.h>
#include <csignal>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "cli/controls.h"
#include "cli/imageio.h"
#include "cli/info.h"
#include "cli/pipl.h"
#include "cli/progress.h"
#include "cli/sequence.h"
#include "cli/testcard.h"
#include "host/entry.h"
#include "refhost/refhost.h"

namespace vantorelle {
namespace fs = std::filesystem;
using refhost::Depth;
using refhost::Image;

namespace {

// --- --stats ---

double peakMemoryMiB() {
    // This is the high-water mark of the whole process, so it never falls: a frame's line shows
    // the peak so far, not that frame's own use.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Read, render and write times of each frame and of the whole run. Frames in
// flight overlap, so the totals are sums of the frames' own times and the
// wall-clock time is given beside them.
class FrameStats {
public:
    using Clock = std::chrono::steady_clock;
    // The start time comes from the caller, so the wall clock also covers the checks and the
    // module loading done before this object exists.
    FrameStats(bool enabled, std::FILE* out, Clock::time_point start)
        : enabled_(enabled), out_(out), start_(start) {}

    // Called from several frame threads. The lock covers the sums and the printing together, so
    // the totals stay consistent with the lines printed.
    void frame(int frame, double readMs, double renderMs, double writeMs) {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        readMs_ += readMs;
        renderMs_ += renderMs;
        writeMs_ += writeMs;
        ++frames_;
        fmt::print(out_, "stats: frame {}: read {:.3f} ms, render {:.3f} ms, write {:.3f} ms, peak memory {:.1f} MiB\n",
                   frame, readMs, renderMs, writeMs, peakMemoryMiB());
    }

    // Call it after the frame threads are joined. A frame is counted only once its file is
    // written, so a failed or interrupted one is missing from the sums, though not from the wall
    // clock.
    void total() {
        if (!enabled_) return;
        std::lock_guard lock(mutex_);
        const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
        fmt::print(out_,
                   "stats: total of {} frame(s): read {:.3f} ms, render {:.3f} ms, write {:.3f} ms, wall clock "
                   "{:.3f} ms, peak memory {:.1f} MiB\n",
                   frames_, readMs_, renderMs_, writeMs_, wallMs, peakMemoryMiB());
    }

    static double msSince(Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    }

private:
    bool enabled_;
    std::FILE* out_;
    std::mutex mutex_;
    Clock::time_point start_;
    double readMs_ = 0, renderMs_ = 0, writeMs_ = 0;
    int frames_ = 0;
};

// --- Ctrl-C ---
// SIGINT and SIGTERM are blocked in every thread and taken by one watcher
// thread, which asks the host to stop. If the program has not finished by
// itself shortly after, or on a second signal, the watcher removes the
// temporary files and leaves at once.

std::atomic<bool> gCancel{false};
// Guards gHost. The watcher holds it during the call to interrupt, so the host cannot be
// unregistered and destroyed in the middle of that call.
std::mutex gHostMutex;
refhost::Host* gHost = nullptr;

constexpr auto kForcedExitDelay = std::chrono::milliseconds(900);

// Leaves while other threads may still be running, so it uses write and _exit: no destructors,
// exit handlers or stdio flushing take place. The temporary files must therefore be removed
// explicitly, before the exit.
[[noreturn]] void forcedExit() {
    removeTemporaryFiles();
    static const char message[] = "\nvantorelle: interrupted\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(kExitInterrupted);
}

// The signals in the set must already be blocked in every thread, or sigwait would not be sure to
// receive them. The set is passed by value because the function that starts this thread returns at
// once.
void watchSignals(sigset_t set) {
    int received = 0;
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // Set before the mutex is taken. A host registered after this point sees the flag in
        // HostRegistration, and one registered earlier is found through gHost, so the request
        // reaches the host in either order.
        gCancel = true;
        {
            std::lock_guard lock(gHostMutex);
            if (gHost) gHost->interrupt();
        }
        if (++received > 1) forcedExit();
        // The delay runs on a thread of its own so that the watcher can go back to sigwait and act
        // on a second signal at once. If the program ends within the delay, this thread ends with
        // it.
        std::thread([] {
            std::this_thread::sleep_for(kForcedExitDelay);
            forcedExit();
        }).detach();
    }
}

// New threads inherit the signal mask, so this must run before any are started. A thread created
// earlier would keep SIGINT unblocked, and the default action would end the process without any
// cleanup.
void installSignalWatcher() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any other thread exists
    std::thread(watchSignals, set).detach();
    // Writing past a file-size limit must fail the write, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Makes a host reachable for the watcher during its own lifetime. Declare it after the host, so
// that it is destroyed first and gHost never points to a dead object.
class HostRegistration {
public:
    explicit HostRegistration(refhost::Host& host) {
        std::lock_guard lock(gHostMutex);
        gHost = &host;
        // A signal may have arrived during the checks, when there was no host to tell.
        if (gCancel) host.interrupt();
    }
    ~HostRegistration() {
        std::lock_guard lock(gHostMutex);
        gHost = nullptr;
    }
};

// --- rendering ---

std::string codeMeaning(HostError code) {
    // A code not listed adds no text; the caller's message still gives the number.
    switch (code) {
        case kErrInterruptCancel: return " (interrupted)";
        case kErrOutOfMemory: return " (out of memory)";
        case kErrInternalStructDamaged: return " (internal structure damaged)";
        case kErrBadCallbackParam: return " (bad callback parameter)";
        default: return "";
    }
}

// A context without a cancel flag is never cancelled.
bool cancelled(const RunContext& context) { return context.cancel && context.cancel->load(); }

// Without a given path the module is looked for beside the program. The error_code form of exists
// does not throw, so a path that cannot be examined is also reported as missing.
fs::path modulePathFor(const std::string& given, const RunContext& context) {
    fs::path path = given.empty() ? context.programDir / kModuleFileName : fs::path(given);
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw Failure(fmt::format("cannot load the module '{}': no such file{}", path.string(),
                                  given.empty() ? " (give one with --module PATH)" : ""));
    return path;
}

// Turns the host's exception into a Failure that names the path.
std::unique_ptr<refhost::Module> loadModule(const fs::path& path) {
    try {
        return refhost::Module::load(path);
    } catch (const refhost::HostFailure& e) {
        throw Failure(fmt::format("cannot load the module '{}': {}", path.string(), e.what()));
    }
}

// What is known of the input before rendering. half is kept apart from depth and only helps to
// choose the pixel type of the output file.
struct Layer {
    int width = 0, height = 0;
    Depth depth = Depth::U8;
    bool half = false;
};

}  // namespace

// Returns only when every frame is written; all other outcomes leave as UsageError, Failure or
// Interrupted. The checks that need no rendering come first, so a wrong option or a missing frame
// is reported before any output is written.
int runRender(const RenderOptions& o, const RunContext& context) {
    const auto runStart = FrameStats::Clock::now();
    const bool testCard = o.input.empty();
    const FramePattern input = testCard ? FramePattern{} : parseFramePattern(o.input, "INPUT");
    const FramePattern output = parseFramePattern(o.output, "-o");
    const OutputFormat format = outputFormatFor(output.path);

    FrameRange frames{1, 1, 1};
    if (o.frames) {
        // A range from --frames wins over the files on disk. It also applies to a still, which is
        // then rendered once for each frame number.
        frames = *o.frames;
    } else if (input.isSequence) {
        auto found = findFramesOnDisk(input);
        if (!found)
            throw Failure(fmt::format("no frames of the sequence '{}' were found; check the name or give --frames",
                                      input.path));
        frames = *found;
    }
    // Without a number field every frame would be written to the same path, each replacing the one
    // before.
    if (frames.count() > 1 && !output.isSequence)
        throw UsageError(fmt::format("-o: '{}' has no frame-number field, but {} frames are to be rendered; "
                                     "write for example name.####.png",
                                     output.path, frames.count()));
    checkOutputFolder(output.fileFor(frames.first));

    const fs::path modulePath = modulePathFor(o.modulePath, context);
    auto module = loadModule(modulePath);
    // Settings are checked against the module's parameters here, before any image is read, but
    // applied later, since the parameter store needs the layer's size.
    const auto settings = resolveSettings(o.settings, module->info());
    if (cancelled(context)) throw Interrupted();

    // The layer: a still (the test card or one file) or a checked sequence.
    Layer layer;
    std::optional<Image> still;
    double stillReadMs = 0.0;
    if (testCard) {
        still = makeTestCard(o.depth.value_or(Depth::U8));
        layer = {still->width(), still->height(), still->depth(), false};
    } else if (!input.isSequence) {
        ImageFileInfo info;
        const auto readStart = FrameStats::Clock::now();
        still = readImage(input.path, o.maxImagePixels, &info);
        stillReadMs = FrameStats::msSince(readStart);
        layer = {still->width(), still->height(), still->depth(), info.halfFloat};
    } else {
        // Goes through the whole sequence before rendering, so a gap at frame 90 is reported at
        // once and not after 89 frames of work.
        for (int i = 0; i < frames.count(); ++i) {
            const int frame = frames.frameAt(i);
            const std::string file = input.fileFor(frame);
            std::error_code ec;
            if (!fs::exists(file, ec))
                throw Failure(fmt::format("frame {} of the sequence is missing: '{}'", frame, file));
            ImageFileInfo info;
            try {
                info = probeImage(file, o.maxImagePixels);
            } catch (const Failure& e) {
                throw Failure(fmt::format("frame {}: {}", frame, e.what()));
            }
            if (i == 0) {
                // The first frame sets the size, depth and half flag for the run. Later frames are
                // compared by size only.
                layer = {info.width, info.height, info.depth, info.halfFloat};
            } else if (info.width != layer.width || info.height != layer.height) {
                throw Failure(fmt::format("frame {} ('{}') is {} x {}, but frame {} is {} x {}; every frame of a "
                                          "sequence must have the same size",
                                          frame, file, info.width, info.height, frames.first, layer.width,
                                          layer.height));
            }
        }
    }
    const Depth depth = o.depth.value_or(layer.depth);

    if (o.region) {
        const Rect& r = *o.region;
        // right and bottom are exclusive: a 1920 x 1080 layer accepts 0,0,1920,1080, and 1921 on
        // the right is refused.
        if (r.left < 0 || r.top < 0 || r.right > layer.width || r.bottom > layer.height)
            throw UsageError(fmt::format("--region: {},{},{},{} reaches outside the layer, which is {} x {} "
                                         "(0,0,{},{})",
                                         r.left, r.top, r.right, r.bottom, layer.width, layer.height, layer.width,
                                         layer.height));
    }
    // Keeps at least one whole pixel on the shorter side: a 100 x 50 layer can be divided by 50 at
    // most.
    if (o.downsample > std::min(layer.width, layer.height))
        throw UsageError(fmt::format("--downsample: {} is more than the layer's {} x {} pixels can be divided by",
                                     o.downsample, layer.width, layer.height));

    refhost::ParamStore params(module->info(), layer.width, layer.height);
    applySettings(settings, params);

    refhost::RenderSettings render;
    render.quality = o.highQuality ? kQualityHigh : kQualityLow;
    render.depth = depth;
    render.downsampleX = render.downsampleY = o.downsample;
    render.pixelAspect = o.pixelAspect;
    render.region = o.region;
    render.legacyRender = o.legacyRender;

    WriteRequest write;
    write.pixel = filePixelFor(format, depth, layer.half);
    // Rounds up, so a partly covered last column still counts: 1921 pixels at a downsample of 2
    // give (1921 + 1) / 2 = 961.
    write.frameWidth = (layer.width + o.downsample - 1) / o.downsample;
    write.frameHeight = (layer.height + o.downsample - 1) / o.downsample;

    // The host refers to the module, so the module is declared earlier and destroyed later.
    refhost::Host host(*module, o.threads);
    HostRegistration registration(host);
    Progress progress(o.progress, frames.count(), context.err);
    FrameStats stats(o.stats, context.err, runStart);

    // From here to the lambda is the state the frame threads share. It lives on this stack frame,
    // which is why they must be joined before the function is left.
    std::atomic<int> next{0};
    std::atomic<bool> stop{false}, interrupted{false};
    std::mutex errorMutex;
    std::optional<std::string> firstError;
    // Keeps the first message only, as later failures may just follow from it. Raising stop keeps
    // the other threads from starting further frames.
    auto failWith = [&](const std::string& message) {
        std::lock_guard lock(errorMutex);
        if (!firstError) firstError = message;
        stop = true;
    };

    // The body of each frame thread. Everything thrown for a frame is caught inside, because an
    // exception leaving a std::thread would terminate the program.
    auto renderFrames = [&] {
        for (;;) {
            // The atomic increment hands out each index once. Every thread also takes one last
            // index past the end, so with 10 frames and three threads the counter can reach 13;
            // compare it with >=, not ==.
            const int i = next++;
            if (i >= frames.count() || stop) return;
            const int frame = frames.frameAt(i);
            try {
                if (cancelled(context)) throw Interrupted();
                auto phase = FrameStats::Clock::now();
                Image loaded;
                // A still is shared by all threads through a pointer to const, while a sequence
                // frame is read into this iteration's own image.
                const Image* source = still ? &*still : nullptr;
                if (!source) {
                    const std::string file = input.fileFor(frame);
                    try {
                        loaded = readImage(file, o.maxImagePixels);
                    } catch (const Failure& e) {
                        throw Failure(fmt::format("frame {}: {}", frame, e.what()));
                    }
                    // The file may have been replaced since the check before rendering, and the
                    // parameters and output size rest on the layer's size.
                    if (loaded.width() != layer.width || loaded.height() != layer.height)
                        throw Failure(fmt::format("frame {} ('{}') changed size while rendering", frame, file));
                    source = &loaded;
                }
                // A still is read once, before the frames; its time counts in the first.
                const double readMs = FrameStats::msSince(phase) + (i == 0 ? stillReadMs : 0.0);
                phase = FrameStats::Clock::now();
                refhost::RenderResult result =
                    host.render(*source, params, frame, render, [&](const refhost::FrameProgress& p) {
                        progress.rows(p);
                    });
                if (result.code != kErrNone) {
                    // Once the run is being stopped, any error code counts as an interruption, so
                    // that the user is not told of a failure of the effect.
                    if (cancelled(context) || host.interrupted()) throw Interrupted();
                    throw Failure(fmt::format("frame {}: the effect failed with error code {}{}", frame, result.code,
                                              codeMeaning(result.code)));
                }
                const double renderMs = FrameStats::msSince(phase);
                // No frame left to start: the tables' memory is of no further
                // use and need not stay beside the frames being written.
                if (next.load() >= frames.count()) host.stopKeepingTableMemory();
                phase = FrameStats::Clock::now();
                WriteRequest request = write;
                // Only a region render needs a placement within the full frame, whose size the
                // request already holds.
                if (o.region) request.placement = result.outputRect;
                writeImageAtomic(output.fileFor(frame), result.output, request, context.cancel);
                stats.frame(frame, readMs, renderMs, FrameStats::msSince(phase));
                progress.frameDone(frame);
            } catch (const Interrupted&) {
                // Recorded apart from firstError, so that the end of the run can tell an
                // interruption from a failure.
                interrupted = true;
                stop = true;
            } catch (const Failure& e) {
                failWith(e.what());
            } catch (const refhost::HostFailure& e) {
                failWith(fmt::format("frame {}: {}", frame, e.what()));
            } catch (const std::bad_alloc&) {
                failWith(fmt::format("frame {}: out of memory", frame));
            } catch (const std::exception& e) {
                failWith(fmt::format("frame {}: {}", frame, e.what()));
            }
        }
    };

    // Several frames in flight keep the pool busy while others read and write.
    const int inFlight = std::clamp(frames.count(), 1, 3);
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread renders as well: one frame needs no extra thread, two
    // need one, and a hundred need two.
    for (int w = 1; w < inFlight; ++w) workers.emplace_back(renderFrames);
    renderFrames();
    for (auto& t : workers) t.join();
    progress.finish();
    stats.total();

    // An interruption takes precedence over a recorded failure, which may only be its consequence.
    // It is also reported when the signal came after the last frame was done.
    if (interrupted || cancelled(context)) throw Interrupted();
    if (firstError) throw Failure(*firstError);
    return kExitOk;
}

int runInfo(const InfoOptions& options, const RunContext& context) {
    const fs::path path = modulePathFor(options.modulePath, context);
    if (isWindowsModule(path)) {
        // A Windows module cannot run here, but its property list can be read.
        PiplList list;
        try {
            // Reads the resource as data, without loading the module. Whatever goes wrong becomes
            // a Failure that names the path.
            list = decodePipl(readWindowsResource(path, u"PIPL", kPiplResourceId));
        } catch (const std::exception& e) {
            throw Failure(fmt::format("cannot read the PIPL resource of '{}': {}", path.string(), e.what()));
        }
        fmt::print(context.out, "Module {} (Windows; not loaded here)\n\n{}", path.string(), describePipl(list));
        return kExitOk;
    }
    auto module = loadModule(path);
    fmt::print(context.out, "{}", describeModule(module->info(), path));
    return kExitOk;
}

// Maps every outcome to an exit code: wrong usage and interruption have their own, and the other
// caught exceptions print their message and fall through to the failure code at the end.
int runMain(int argc, char** argv) {
    installSignalWatcher();
    RunContext context;
    context.cancel = &gCancel;
    std::error_code ec;
    // The link gives the real location of the binary, however it was started. If it cannot be
    // read, the folder part of argv[0] is used.
    context.programDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) context.programDir = fs::path(argv[0]).parent_path();

    auto error = [&](const std::string& message) { fmt::print(stderr, "vantorelle: error: {}\n", message); };
    try {
        const ParsedCommand command = parseCommandLine(argc, argv);
        switch (command.kind) {
            case ParsedCommand::Help:
            case ParsedCommand::Version:
                fmt::print("{}", command.text);
                return kExitOk;
            case ParsedCommand::Info:
                return runInfo(command.info, context);
            case ParsedCommand::Render:
                return runRender(command.render, context);
        }
    } catch (const UsageError& e) {
        error(e.what());
        fmt::print(stderr, "Run 'vantorelle --help' or 'vantorelle render --help' for the options.\n");
        return kExitUsage;
    } catch (const Interrupted&) {
        fmt::print(stderr, "vantorelle: interrupted\n");
        return kExitInterrupted;
    } catch (const Failure& e) {
        error(e.what());
    } catch (const refhost::HostFailure& e) {
        error(e.what());
    } catch (const std::bad_alloc&) {
        error("out of memory");
    } catch (const std::exception& e) {
        error(e.what());
    }
    return kExitFailure;
}

}  // namespace vantorelle
