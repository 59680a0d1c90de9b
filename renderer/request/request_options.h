// The one table of a render's options, shared by every front end: each row
// names the option, its value syntax and help, how its value applies to the
// RenderOptions being built, and which front ends take it: the command
// line (--NAME), the preview's query (NAME=VALUE) and Python (a keyword,
// dashes as underscores). The command line binds the rows to its parser
// (cli/command_line/parse.cpp); the preview and Python apply them directly.
//
// A new option: a field in options.h and a row in request_options.cpp (its
// group first); the
// front ends named in the row take it by its name: `render --NAME` with the
// row's help, the preview's query field NAME (and, with `shown`, the command
// line the page offers), Python's keyword NAME (underscores for dashes; list
// it in the signatures of vantorelle/__init__.py to document it there).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "renderer/request/options.h"

namespace vantorelle {

// The front ends an option reaches (a row's `frontEnds` holds several).
enum FrontEnd : unsigned {
    kCommandLine = 1u,    // vantorelle render --NAME
    kPreviewQuery = 2u,   // the preview's /api/frame?NAME=VALUE
    kPythonKeyword = 4u,  // vantorelle.render(image, NAME=VALUE)
};

// The groups `render --help` lists options in, in this order. INPUT and -o
// are InputOutput, the controls and --key Controls (cli/command_line/parse.cpp).
enum class OptionGroup { InputOutput, Frames, Controls, Quality, Files, Colour, Movies, Maps, MotionBlur, Running };
inline constexpr OptionGroup kOptionGroups[] = {
    OptionGroup::InputOutput, OptionGroup::Frames, OptionGroup::Controls, OptionGroup::Quality,    OptionGroup::Files,
    OptionGroup::Colour,      OptionGroup::Movies, OptionGroup::Maps,     OptionGroup::MotionBlur, OptionGroup::Running,
};
// The heading the help gives the group: "Input and output".
const char* optionGroupName(OptionGroup group);

struct RequestOption {
    OptionGroup group;   // where the help lists it
    const char* name;    // without dashes: "downsample"
    const char* syntax;  // nullptr for a flag
    std::string help;
    // Reads the value's text into the request; `what` names it in messages
    // (the option, or the query's name=value).
    void (*apply)(RenderOptions&, std::string_view text, std::string_view what) = nullptr;
    bool RenderOptions::*flag = nullptr;  // a flag sets this instead
    unsigned frontEnds = kCommandLine;
    // Values are applied in table order, this one after all others: the order
    // decides which of several bad values a message names.
    bool appliedLast = false;
    bool repeatable = false;      // given any number of times, each applied in order
    const char* alias = nullptr;  // a second spelling on the command line
    // The value as a command line would give it, for the command line the
    // preview offers; empty when it adds nothing there.
    std::string (*shown)(const RenderOptions&) = nullptr;
};

// Every option of `render` but INPUT, -o, the controls (control_table.h)
// and --key, in the order the help lists them.
const std::vector<RequestOption>& requestOptions();

// The row named `name` that `frontEnd` takes, or nullptr.
const RequestOption* findRequestOption(std::string_view name, FrontEnd frontEnd);

// Applies one value of `option` to `r`. A flag's text is a switch
// (on|off|1|0|...: values.h); an empty text sets it.
void applyRequestOption(const RequestOption& option, RenderOptions& r, std::string_view text, std::string_view what);

// The options of `preview` (besides INPUT), filling a PreviewRequest.
struct PreviewOption {
    const char* name;
    const char* syntax;
    const char* help;
    void (*apply)(PreviewRequest&, std::string_view text, std::string_view what);
};
const std::vector<PreviewOption>& previewOptions();

}  // namespace vantorelle
