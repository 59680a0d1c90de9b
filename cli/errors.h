// The renderer's ways to fail, one per exit code, shared by every command.
#pragma once

#include <stdexcept>

namespace vantorelle {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Exit 2: the command line is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit 1: a file, the module or a render failed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit 130: the user pressed Ctrl-C (or the process got SIGTERM).
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

}  // namespace vantorelle
