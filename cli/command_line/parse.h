// The command line of `vantorelle`: the command table (commands.h) and the
// option rows (renderer/request/request_options.h) bound to the argument
// parser. The only place that parses an argv.
#pragma once

#include <functional>
#include <string>

#include "cli/command_line/commands.h"
#include "renderer/request/options.h"

namespace CLI {
class App;
}

namespace vantorelle {

struct ParsedCommand {
    using enum CommandKind;
    CommandKind kind = Help;
    std::string text;  // help or version text to print
    RenderOptions render;
    InfoOptions info;
    PreviewRequest preview;
};

// Parses argv; throws UsageError with a message naming the bad option.
ParsedCommand parseCommandLine(int argc, const char* const argv[]);

// Hands `visit` the command line parseCommandLine builds, its commands and
// options (for the manual page and the shell completion made from it).
void visitCommandLine(const std::function<void(const CLI::App&)>& visit);

}  // namespace vantorelle
