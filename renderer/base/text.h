// Small text helpers for the parsers and the preview.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorelle {

// Byte by byte in lower case: keywords and names are matched in any case
// through this.
std::string toLower(std::string_view text);

// Without the spaces and tabs at either end.
std::string_view trim(std::string_view text);

// The parts between separators; "a,,b" gives three, "" gives one empty part.
std::vector<std::string_view> splitOn(std::string_view text, char separator);

// "vantorelle render in.exr -o 'my out.exr'": the words quoted where a
// shell would need it, for the history an output records.
std::string commandLineText(int argc, const char* const argv[]);

}  // namespace vantorelle
