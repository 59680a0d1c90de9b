#include "cli/start/render_interrupt.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "renderer/base/errors.h"
#include "renderer/base/stop_signals.h"
#include "renderer/files/atomic_file.h"  // removeTemporaryFiles

namespace vantorelle {
namespace {

constexpr auto kForcedExitDelay = std::chrono::milliseconds(900);

std::atomic<bool> gCancel{false};
std::atomic<int> gSignal{0};  // the first stop signal taken
std::mutex gHostMutex;
refhost::Host* gHost = nullptr;

[[noreturn]] void forcedExit() {
    removeTemporaryFiles();
    static const char message[] = "\nvantorelle: interrupted\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(interruptedExitCode());
}

// Leaves by force once the delay after the first signal is over. Started
// with the watcher, before any other thread: a thread started at the signal
// could wait for ever where the loader's lock is held (a module being
// loaded from a slow file).
class ForcedExitTimer {
public:
    ForcedExitTimer() {
        std::thread([this] {
            {
                std::unique_lock lock(mutex_);
                started_.wait(lock, [this] { return running_; });
            }
            std::this_thread::sleep_for(kForcedExitDelay);
            forcedExit();
        }).detach();
    }
    void start() {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        started_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable started_;
    bool running_ = false;
};

ForcedExitTimer* gTimer = nullptr;

void onStopSignal(int signal, int received) {
    if (received == 1) gSignal = signal;
    gCancel = true;
    {
        std::lock_guard lock(gHostMutex);
        if (gHost) gHost->interrupt();
    }
    if (received > 1) forcedExit();
    gTimer->start();
}

}  // namespace

const std::atomic<bool>* watchRenderInterrupts() {
    static StopSignals signals;
    // Never destroyed: its thread may still be waiting when the program ends.
    gTimer = new ForcedExitTimer;
    signals.watch(onStopSignal);
    // Writing past a file-size limit must fail the write, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    return &gCancel;
}

int interruptedExitCode() {
    const int signal = gSignal.load();
    return signal > 0 ? kExitSignalBase + signal : kExitInterrupted;
}

InterruptsReachHost::InterruptsReachHost(refhost::Host& host) {
    std::lock_guard lock(gHostMutex);
    gHost = &host;
    if (gCancel) host.interrupt();
}

InterruptsReachHost::~InterruptsReachHost() {
    std::lock_guard lock(gHostMutex);
    gHost = nullptr;
}

}  // namespace vantorelle
