// A file written under a temporary name beside its target and renamed over
// the target only once it is complete, so that the target is either the
// earlier file or the whole new one, never a part.
//
// The target is the file that a write to the given name replaces: a
// symbolic link (or a chain of them) is followed to the file it ends at,
// which is replaced while the link stays. A replaced file keeps its mode,
// and its owner and group where the process may set them; a new file gets
// the mode the umask leaves of 0666. Other hard links to a replaced file
// keep the earlier content: the new file is a new inode.
//
// Temporaries in progress are registered: removeTemporaryFiles() removes them
// on a forced exit, and the process ending by itself (some image libraries
// call exit() on a write error) removes them too. A temporary that a run
// which no longer exists left beside a target (a kill it could not handle)
// is removed when the same target is written again.
#pragma once

#include <filesystem>
#include <string>

namespace vantorelle {

class AtomicFile {
public:
    // Follows the links to the target, removes stale temporaries beside
    // it, chooses the temporary's name and registers it; creates nothing
    // yet. Throws Failure (renderer/base/errors.h) for links that never end.
    explicit AtomicFile(const std::filesystem::path& target);
    // A temporary not committed is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The file replaced: the given name, or where its links end.
    const std::filesystem::path& target() const { return target_; }
    // Where to write: hidden, in the target's folder (so that the rename
    // stays on one file system), with the given name's extension (so that
    // the file is recognised by its name).
    const std::filesystem::path& temporary() const { return temporary_; }

    // Creates the temporary, empty. It is created exclusively (nothing
    // planted under its name is written through) and, when it is to replace
    // a file, readable by this user alone until the commit, so that a
    // private file's new content is never open to others. Returns why it
    // failed, or an empty string.
    std::string create();
    // Flushes the temporary to the disk, which also surfaces a late write
    // error. Returns the reason it failed, or an empty string.
    std::string sync() const;
    // Removes the temporary; the target stays as it was.
    void discard();
    // Gives the temporary the mode, owner and group of the file it replaces,
    // then renames it over the target. Returns the reason it failed (the
    // temporary is removed then), or an empty string.
    std::string commit();

private:
    std::filesystem::path target_, temporary_;
    bool done_ = false;  // committed or discarded
};

// Why `target`, or the temporary written beside it first, has a name longer
// than its folder takes; empty when both fit.
std::string nameLengthProblem(const std::filesystem::path& target);

// The file a write to `path` replaces: `path` itself, or the end of its
// chain of symbolic links (which need not exist yet). Throws Failure for a
// chain that loops.
std::filesystem::path finalTarget(const std::filesystem::path& path);

// Removes every temporary being written right now (a forced exit on a
// second Ctrl-C).
void removeTemporaryFiles();

}  // namespace vantorelle
