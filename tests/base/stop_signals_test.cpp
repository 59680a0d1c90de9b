// A stop signal reaches the watcher whichever thread the kernel hands it to:
// also a thread that a library started before the signals were blocked.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "renderer/base/stop_signals.h"

using namespace vantorelle;

TEST(StopSignals, ASignalToAThreadStartedBeforeThemIsTakenByTheWatcher) {
    // Started before the StopSignals, as a library's thread at load time: the
    // stop signals are not blocked in it.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread early([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    });
    for (const int signal : {SIGTERM, SIGINT, SIGXCPU}) {
        SCOPED_TRACE(signal);
        StopSignals signals;
        std::promise<std::pair<int, int>> taken;
        signals.watch([&](int s, int n) {
            if (n == 1) taken.set_value({s, n});
        });
        ASSERT_EQ(pthread_kill(early.native_handle(), signal), 0);
        auto future = taken.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future.get(), std::make_pair(signal, 1));
    }
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    early.join();
}
