#include "renderer/images/file_threads.h"

#include <OpenImageIO/imageio.h>

#include <atomic>

#include "renderer/base/parallel_tasks.h"

namespace vantorelle {
namespace {

std::atomic<int> fileThreads{0};   // 0: every core
thread_local int threadShare = 0;  // 0: fileThreads (FileThreadsShare)

}  // namespace

int threadsForFileWork() { return threadShare > 0 ? threadShare : fileThreads.load(); }

FileThreadsShare::FileThreadsShare(int threads) : previous_(threadShare) { threadShare = threads; }
FileThreadsShare::~FileThreadsShare() { threadShare = previous_; }

void useThreadsForImageFiles(int threads) {
    fileThreads = threads;
    const int n = workerCount(threads);
    OIIO::attribute("threads", n);
    // One thread: the EXR library (de)compresses in the thread that reads or
    // writes (-1), rather than in one worker of its own that every frame in
    // flight would then queue for.
    OIIO::attribute("exr_threads", n == 1 ? -1 : n);
}

}  // namespace vantorelle
