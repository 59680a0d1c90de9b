// The manual page and the shell completion, written from the command line
// itself (the commands and options --help lists), so that neither can
// drift from it. Made at build time by the hidden generator
// (cli/start/manual_main.cpp); users never run this.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vantorelle {

// A command of the program: its word and its options (render, info, help
// from the program's command line; preview from the preview's own).
struct ManualCommand {
    std::string name;
    const CLI::App* app;
};

// vantorelle(1) in roff: the program's synopsis and options, then a
// section per command with its operands and options.
std::string manualPage(const CLI::App& program, const std::vector<ManualCommand>& commands, const std::string& version);

// A bash completion script for `vantorelle` (and `vantorelle-preview`, the
// preview's own program): command words, options, the words an option's
// value is one of, control names for --key, file names by extension for
// INPUT and -o. Needs the bash-completion package's helpers.
std::string bashCompletion(const CLI::App& program, const std::vector<ManualCommand>& commands);

}  // namespace vantorelle
