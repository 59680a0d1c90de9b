// The command line of `vantorelle`: the command table (commands.h) and the
// option rows (renderer/request/request_options.h) bound to the argument
// parser. The only place that parses an argv.
#pragma once

#include <string>

#include "cli/command_line/commands.h"
#include "renderer/request/options.h"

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

}  // namespace vantorelle
