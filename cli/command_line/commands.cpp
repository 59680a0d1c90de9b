/*
 * Holds the command table and the lookups over it. Both searching by name and listing the names
 * for a message go through commands(), so a new row reaches them without further edits. The table
 * is built on the first call and lives until the program ends, which keeps the returned row
 * pointers valid.
 */
#include "cli/command_line/commands.h"

namespace vantorelle {

const char* const kProgramUsageHint = "Run 'vantorelle --help' or 'vantorelle render --help' for the options.";

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {CommandKind::Render, "render", "Render an image, a numbered sequence or the built-in test card", "one INPUT",
         kProgramUsageHint, true, true},
        {CommandKind::Info, "info", "Show what the module declares to a host, or a movie's details", "one MODULE",
         kProgramUsageHint, true, true},
        {CommandKind::Preview, "preview",
         "Opens a page on this computer (loopback only) where the knots are dragged over the image and the controls "
         "tuned; the page offers the render command line for the frame it shows.",
         "one INPUT", "Run 'vantorelle preview --help' for the options.", false, false},
        {CommandKind::Help, "help", "Show this help, or a command's: help render", "one COMMAND", kProgramUsageHint,
         true, true},
    };
    return table;
}

const Command* findCommand(std::string_view name) {
    // Compares whole names, case included: "rend" finds nothing, and neither does "version", since
    // CommandKind::Version has no row.
    for (const Command& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

const Command* commandNamedFirst(int argc, const char* const argv[]) {
    return argc > 1 && argv[1] ? findCommand(argv[1]) : nullptr;
}

std::string commandWords() {
    std::string words;
    const auto& table = commands();
    // The separator goes before each name: none for the first, " and " for the last.
    for (size_t i = 0; i < table.size(); ++i)
        words += std::string(i == 0 ? "" : i + 1 == table.size() ? " and " : ", ") + table[i].name;
    return words;
}

}  // namespace vantorelle
