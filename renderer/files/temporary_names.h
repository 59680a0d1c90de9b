// The names of the atomic file's temporaries, hidden beside their target:
// `.NAME.PID-N.tmpEXT` for target NAME, written by process PID (seven digits,
// zero-padded), its N-th temporary, EXT the extension the file is recognised
// by. One home for the pattern: making a name, and telling one that a run
// which no longer exists left behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantorelle {

std::string temporaryName(std::string_view targetName, pid_t writer, unsigned n, std::string_view extension);

struct TemporaryOwner {
    std::string targetName;
    pid_t writer = 0;
};

// Whose temporary `name` is, if it has the pattern's shape.
std::optional<TemporaryOwner> temporaryOwner(std::string_view name);

// No process of that number exists on this machine (one that exists but is
// another user's counts as running).
bool processEnded(pid_t pid);

}  // namespace vantorelle
