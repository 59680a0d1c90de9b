#include "cli/stop_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vantorelle {
namespace {

// The write end of the live StopSignals' pipe, for the handler.
std::atomic<int> gWakeFd{-1};

void onSignal(int signal) {
    const int saved = errno;
    const int fd = gWakeFd.load();
    const auto byte = static_cast<unsigned char>(signal);
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

bool ignoredAtStart(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals::StopSignals() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);  // a flood of signals never blocks a handler
    previousWakeFd_ = gWakeFd.exchange(pipe_[1]);

    sigemptyset(&signals_);
    // INT and QUIT are taken even when the starting shell ignored them (as
    // a script does for the programs it starts with &): a signal sent to us
    // by name is meant for us.
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGXCPU}) sigaddset(&signals_, s);
    if (!ignoredAtStart(SIGHUP)) sigaddset(&signals_, SIGHUP);
    // Threads started from here on inherit the block (their system calls are
    // never interrupted); the watcher unblocks them for itself.
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);

    struct sigaction handle {};
    handle.sa_handler = onSignal;
    handle.sa_flags = SA_RESTART;
    sigfillset(&handle.sa_mask);
    for (int s : kSignals)
        if (sigismember(&signals_, s) == 1) sigaction(s, &handle, &previous_[indexOf(s)]);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
}

StopSignals::~StopSignals() {
    stop();
    for (int s : kSignals)
        if (sigismember(&signals_, s) == 1) sigaction(s, &previous_[indexOf(s)], nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
    gWakeFd.store(previousWakeFd_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

int StopSignals::indexOf(int signal) {
    for (int i = 0; i < static_cast<int>(std::size(kSignals)); ++i)
        if (kSignals[i] == signal) return i;
    return 0;
}

void StopSignals::watch(std::function<void(int signal, int received)> onStop) {
    watcher_ = std::thread([this, onStop = std::move(onStop)] {
        // Libraries may have started threads of their own before the block
        // (at load time): a signal may reach one of them, or this thread.
        // Either way the handler runs and the byte arrives here.
        pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
        int received = 0;
        for (;;) {
            unsigned char byte = 0;
            const ssize_t n = ::read(pipe_[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || stopping_) return;
            onStop(byte, ++received);
        }
    });
}

void StopSignals::stop() {
    if (!watcher_.joinable()) return;
    stopping_ = true;
    const unsigned char wake = 0;
    (void)!::write(pipe_[1], &wake, 1);
    watcher_.join();
}

}  // namespace vantorelle
