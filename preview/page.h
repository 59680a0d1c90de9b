// The preview page's own files (preview/page/), built into the program by
// preview/page/embed.cmake.
#pragma once

#include <string_view>

namespace vantorelle::preview {

// The bytes of the page's file `name` ("index.html", "app.js", "app.css"),
// exactly as in preview/page/; empty for a name that is not one of them.
std::string_view pageFile(std::string_view name);

}  // namespace vantorelle::preview
