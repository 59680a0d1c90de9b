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

}  // namespace vantorelle
