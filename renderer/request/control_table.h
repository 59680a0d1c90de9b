// The effect's controls as the renderer and the preview name them, in the
// order the effect shows them: the one list that pairs each option name
// with the control the module declares, for the command line (--amount1,
// --key amount1@12=40), its help, and the preview's requests (amount1=40).
// Ranges, defaults and choices are not here: they come from the module.
#pragma once

#include <string_view>

namespace vantorelle {

struct ControlSpec {
    const char* option;  // amount1, knot1, tile-edges, ...
    const char* shown;   // the name (or checkbox label) the module gives the control
    const char* syntax;  // the value as the help shows it
    const char* help;
    const char* alone = nullptr;  // the value of the option given alone (--finer), if it may be
};

inline constexpr ControlSpec kControls[] = {
    {"finer", "Finer Controls", "[on|off]", "Finer Controls (alone: on; not given: the effect's default)", "on"},
    {"knot1", "Knot 1", "X,Y", "Knot 1: position in full-resolution frame pixels (an EXR's display window)"},
    {"amount1", "Amount 1", "N", "Amount 1: pulls in (positive) or pushes out (negative)"},
    {"knot2", "Knot 2", "X,Y", "Knot 2: position in full-resolution frame pixels (an EXR's display window)"},
    {"amount2", "Amount 2", "N", "Amount 2"},
    {"tile-edges", "Tile Edges", "on|off", "Tile Edges: mirror the image at its edges"},
    {"antialiasing", "Antialiasing", "low|medium|high", "Antialiasing"},
    {"falloff", "Falloff", "N", "Falloff"},
};

// The control with this option name, or nullptr.
constexpr const ControlSpec* findControl(std::string_view option) {
    for (const auto& c : kControls)
        if (option == c.option) return &c;
    return nullptr;
}

}  // namespace vantorelle
