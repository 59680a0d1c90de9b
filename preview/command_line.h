// The `vantorelle render` command line that reproduces what the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle::preview {

// Quotes one word for a POSIX shell: words made only of characters the
// shell leaves alone are kept as they are, anything else goes in single
// quotes (an embedded single quote becomes '\''), and so is a word that
// starts with '='.
std::string shellQuote(std::string_view word);

// One option of the command line, e.g. {"--amount1", "40"}.
struct CommandOption {
    std::string name;
    std::string value;
};

// "vantorelle render INPUT -o OUTPUT --opt value ...", every word quoted.
// An empty input means the built-in test card (no INPUT word). Values that
// start with '-' are attached with '=' so that they are not read as options;
// file names that do get "./" before them. The renderer reads the names as
// given (an existing input, one frame of a still): no frame-number field.
std::string renderCommand(const std::filesystem::path& input, const std::filesystem::path& output,
                          const std::vector<CommandOption>& options);

}  // namespace vantorelle::preview
