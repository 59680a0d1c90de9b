// The commands of `vantorelle`: one row each, read by the start-up program
// (which of them it answers itself), the dispatcher (which one runs, how its
// usage errors end) and the parser (the subcommands and their help).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorelle {

enum class CommandKind { Render, Info, Preview, Help, Version };

struct Command {
    CommandKind kind;
    const char* name;
    const char* summary;    // the command's description in the help
    const char* takes;      // its operands, for a message on an extra one ("one INPUT")
    const char* usageHint;  // printed after a usage error of this command
    bool listed;            // listed among the commands of the program's help (else only in its footer)
    bool renderInterrupts;  // runs with the renderer's interrupt watch (the preview watches signals itself)
};

// render, info, preview, help: in the order the help lists them.
const std::vector<Command>& commands();

// The row named `name`, or nullptr.
const Command* findCommand(std::string_view name);

// The command a program's argv[1] names, or nullptr (an option, nothing, an
// unknown word): the row whose usage hint and interrupt watch apply.
const Command* commandNamedFirst(int argc, const char* const argv[]);

// "render, info, preview and help", for a message.
std::string commandWords();

// The hint after a usage error of no particular command.
extern const char* const kProgramUsageHint;

}  // namespace vantorelle
