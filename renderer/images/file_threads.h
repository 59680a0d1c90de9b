// How many threads read, convert and write image files.
#pragma once

namespace vantorelle {

// How many threads read, convert and write image files (0: every core):
// the image library's own pools (its "threads" and "exr_threads") and the
// renderer's conversions and PNG encoder. Set once, before files are read.
void useThreadsForImageFiles(int threads);

// While alive, the file work of the thread that made it (its conversions and
// the PNG encoder) runs on `threads` threads instead (0: as set above). Frames
// of a sequence in flight each take their share of the cores this way, rather
// than each starting threads for every core.
class FileThreadsShare {
public:
    explicit FileThreadsShare(int threads);
    ~FileThreadsShare();
    FileThreadsShare(const FileThreadsShare&) = delete;
    FileThreadsShare& operator=(const FileThreadsShare&) = delete;

private:
    int previous_;
};

// The threads the calling thread's file work runs on (0: every core): its
// FileThreadsShare, else what useThreadsForImageFiles set.
int threadsForFileWork();

}  // namespace vantorelle
