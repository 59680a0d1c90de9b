/*
 * Builds a render command as one line of shell text. Input, output and option values go through
 * shellQuote, file names by way of fileWord first. An option name that is not joined to its value
 * is added as it stands, so it must need no quoting.
 */
#include "preview/command_line.h"

namespace vantorelle::preview {
namespace {

bool shellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./,:=+@%").find(c) != std::string_view::npos;
}

}  // namespace

std::string shellQuote(std::string_view word) {
    // A leading '=' is expanded to a program's path by zsh.
    bool safe = !word.empty() && word.front() != '=';
    for (char c : word) safe = safe && shellSafe(c);
    if (safe) return std::string(word);
    // An empty word comes here too and becomes '', which keeps its place as an argument. An inner
    // quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

namespace {

// A relative name that starts with '-' would be read as an option.
std::string fileWord(const std::filesystem::path& file) {
    const std::string name = file.string();
    return shellQuote(!name.empty() && name.front() == '-' ? "./" + name : name);
}

}  // namespace

std::string renderCommand(const std::filesystem::path& input, const std::filesystem::path& output,
                          const std::vector<CommandOption>& options) {
    std::string line = "vantorelle render";
    auto word = [&line](const std::string& w) {
        line += ' ';
        line += w;
    };
    if (!input.empty()) word(fileWord(input));
    word("-o");
    word(fileWord(output));
    for (const auto& option : options) {
        // A value of -40 for --amount1 gives the single word --amount1=-40, while 40 gives two
        // words.
        if (!option.value.empty() && option.value.front() == '-') {
            word(shellQuote(option.name + "=" + option.value));
        } else {
            word(option.name);
            word(shellQuote(option.value));
        }
    }
    return line;
}

}  // namespace vantorelle::preview
