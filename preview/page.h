// The preview page's own files, built into the program.
#pragma once

#include <string_view>

namespace vantorelle::preview {

std::string_view pageHtml();
std::string_view pageScript();
std::string_view pageStyle();

}  // namespace vantorelle::preview
