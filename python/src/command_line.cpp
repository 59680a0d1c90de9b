// The farm's one use of a command line: it hands on a `vantorelle render`
// command line as the user wrote it, and reads it with the command line's
// own parser. Keyword renders never come here (effect.cpp).
#include <fmt/format.h>

#include "cli/command_line/parse.h"
#include "python/src/effect.h"

namespace vantorelle::python {

RenderOptions parseRenderCommand(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"vantorelle", "render"};
    for (size_t i = 0; i < args.size(); ++i) {
        refuseNul(args[i], fmt::format("argument {}", i + 1));
        argv.push_back(args[i].c_str());
    }
    ParsedCommand command = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (command.kind != ParsedCommand::Render) throw UsageError("the options ask for no render");
    return command.render;
}

}  // namespace vantorelle::python
