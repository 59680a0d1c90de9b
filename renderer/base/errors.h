// The renderer's ways to fail, one per exit code, shared by every command.
#pragma once

#include <csignal>
#include <stdexcept>

namespace vantorelle {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A run ended by a signal exits with 128 + the signal's number, as the
// shell reports a process the signal killed: 130 for Ctrl-C (SIGINT).
constexpr int kExitSignalBase = 128;
constexpr int kExitInterrupted = kExitSignalBase + SIGINT;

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

// Exit 128 + the signal: the user pressed Ctrl-C, or the process got
// SIGTERM, SIGHUP or SIGQUIT (cli/start/render_interrupt.h gives the code).
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

}  // namespace vantorelle
