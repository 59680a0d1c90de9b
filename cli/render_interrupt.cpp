/*
 * Joins stop signals to the running render through an atomic cancel flag and a mutex-guarded host
 * pointer. The signal callback sets the flag and uses the pointer, which InterruptsReachHost sets
 * and clears. One host is known at a time.
 */
#include "cli/render_interrupt.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "cli/errors.h"
#include "cli/imageio.h"
#include "cli/stop_signals.h"

namespace vantorelle {
namespace {

constexpr auto kForcedExitDelay = std::chrono::milliseconds(900);

std::atomic<bool> gCancel{false};
std::mutex gHostMutex;
refhost::Host* gHost = nullptr;

[[noreturn]] void forcedExit() {
    // _exit runs no destructors, so the files are removed by hand.
    removeTemporaryFiles();
    static const char message[] = "\nvantorelle: interrupted\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(kExitInterrupted);
}

void onStopSignal(int received) {
    gCancel = true;
    {
        std::lock_guard lock(gHostMutex);
        if (gHost) gHost->interrupt();
    }
    if (received > 1) forcedExit();
    std::thread([] {
        std::this_thread::sleep_for(kForcedExitDelay);
        forcedExit();
    }).detach();
}

}  // namespace

const std::atomic<bool>* watchRenderInterrupts() {
    static StopSignals signals;
    signals.watch(onStopSignal);
    // Writing past a file-size limit must fail the write, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    return &gCancel;
}

InterruptsReachHost::InterruptsReachHost(refhost::Host& host) {
    std::lock_guard lock(gHostMutex);
    gHost = &host;
    // The callback sets gCancel before it locks, so a signal arriving meanwhile either finds gHost
    // or is seen here.
    if (gCancel) host.interrupt();
}

InterruptsReachHost::~InterruptsReachHost() {
    // Waits out an interrupt() in progress before the host can go away.
    std::lock_guard lock(gHostMutex);
    gHost = nullptr;
}

}  // namespace vantorelle
