// A file written under a temporary name beside its target and renamed over
// the target only once it is complete, so that the target is either the
// earlier file or the whole new one, never a part.
//
// Temporaries in progress are registered: removeTemporaryFiles() removes them
// on a forced exit, and the process ending by itself (some image libraries
// call exit() on a write error) removes them too.
#pragma once

#include <filesystem>
#include <string>

namespace vantorelle {

class AtomicFile {
public:
    // Chooses the temporary's name and registers it; creates nothing yet.
    explicit AtomicFile(std::filesystem::path target);
    // A temporary not committed is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::filesystem::path& target() const { return target_; }
    // Where to write: hidden, in the target's folder (so that the rename
    // stays on one file system), with the target's extension (so that the
    // file is recognised by its name).
    const std::filesystem::path& temporary() const { return temporary_; }

    // Flushes the temporary to the disk, which also surfaces a late write
    // error. Returns the reason it failed, or an empty string.
    std::string sync() const;
    // Removes the temporary; the target stays as it was.
    void discard();
    // Renames the temporary over the target. Returns the reason it failed
    // (the temporary is removed then), or an empty string.
    std::string commit();

private:
    std::filesystem::path target_, temporary_;
    bool done_ = false;  // committed or discarded
};

// Why `target`, or the temporary written beside it first, has a name longer
// than its folder takes; empty when both fit.
std::string nameLengthProblem(const std::filesystem::path& target);

// Removes every temporary being written right now (a forced exit on a
// second Ctrl-C).
void removeTemporaryFiles();

}  // namespace vantorelle
