/*
 * Formats what a loaded module reports about itself as readable text. describeModule builds the
 * whole report in order: registration, setup flags, About text, then a table with one row per
 * parameter. It hands the packed values to describeVersion, flagNames and registrationCodeText,
 * which can also be called by themselves and keep no state. Values without a known name are
 * printed as numbers instead of being dropped, so a module with unfamiliar flags or parameter
 * kinds still gets a full report.
 */
#include "renderer/module/description.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/entry.h"
#include "refhost/four_char_code.h"

#include <algorithm>
#include <span>

namespace vantorelle {

std::string describeVersion(uint32_t word) {
    // From the low end: 9 bits of build, 2 of stage, 4 of bug-fix, 4 of minor, 3 of major; higher
    // bits are ignored. For example 0xD0600 is 1 << 19 | 10 << 15 | 3 << 9, which reads as 1.10,
    // bug-fix 0, release, build 0.
    const uint32_t major = (word >> 19) & 0x7, minor = (word >> 15) & 0xF, bug = (word >> 11) & 0xF,
                   stage = (word >> 9) & 0x3, build = word & 0x1FF;
    // The stage is masked to two bits, so it cannot index past these four names; their order is
    // the encoding.
    static const char* const kStages[] = {"development", "alpha", "beta", "release"};
    return fmt::format("{}.{}, bug-fix {}, {}, build {}", major, minor, bug, kStages[stage], build);
}

// Goes from bit 0 upwards, so the names come out in bit order whatever the order of the tables.
// Any `word` other than 1 is looked up in the second table.
std::vector<std::string> flagNames(int32_t flags, int word) {
    struct Named {
        int32_t bit;
        const char* name;
    };
    static const Named kWord1[] = {
        {kOutFlagUseOutputExtent, "renders only the output's extent"},
        {kOutFlagDeepColorAware, "handles 16-bit pixels"},
    };
    static const Named kWord2[] = {
        {kOutFlag2SupportsSmartRender, "smart render (pre-render and render)"},
        {kOutFlag2FloatColorAware, "handles float pixels"},
        {kOutFlag2SupportsThreadedRendering, "renders on several threads at once"},
    };
    std::vector<std::string> names;
    // Unsigned, so that bit 31 can be masked and compared like the others.
    const uint32_t bits = static_cast<uint32_t>(flags);
    for (int b = 0; b < 32; ++b) {
        const uint32_t mask = 1u << b;
        if (!(bits & mask)) continue;
        const char* name = nullptr;
        // The tables differ in length, so both are wrapped in spans to give the conditional a
        // single type.
        for (const auto& n : word == 1 ? std::span<const Named>(kWord1) : std::span<const Named>(kWord2))
            if (static_cast<uint32_t>(n.bit) == mask) name = n.name;
        names.push_back(name ? fmt::format("bit {}: {}", b, name) : fmt::format("bit {}", b));
    }
    return names;
}

std::string registrationCodeText(uint32_t code) { return fmt::format("'{}'", refhost::fourCharCodeText(code)); }

std::string aboutAsLines(const std::string& about) {
    std::string lines;
    for (size_t i = 0; i < about.size(); ++i) {
        if (about[i] == '\r') {
            lines += '\n';
            // A "\r\n" pair makes one break, so its second half is skipped: "a\r\nb" becomes
            // "a\nb", while "a\r\rb" keeps two breaks. A lone '\n' passes through the other branch
            // unchanged.
            if (i + 1 < about.size() && about[i + 1] == '\n') ++i;
        } else {
            lines += about[i];
        }
    }
    return lines;
}

namespace {

std::string kindName(ParamKind kind) {
    switch (kind) {
        case kParamLayer: return "layer";
        case kParamSlider: return "slider";
        case kParamFixedSlider: return "slider";
        case kParamAngle: return "angle";
        case kParamCheckbox: return "checkbox";
        case kParamColor: return "colour";
        case kParamPoint: return "point";
        case kParamPopup: return "popup";
    }
    // Reached by a value that has no case above, since the kind comes from the module and may be
    // one not listed here.
    return fmt::format("kind {}", static_cast<int>(kind));
}

// The prefix also follows a final line break, and empty text gives the prefix alone.
std::string indent(const std::string& text, const char* prefix) {
    std::string out = prefix;
    for (char c : text) {
        out += c;
        if (c == '\n') out += prefix;
    }
    return out;
}

// One parameter's line of the table: index, id, name, kind, default, range.
std::string parameterLine(const refhost::ParamInfo& p) {
    // A parameter without a name shows its label in brackets, so that its row can still be told
    // apart.
    std::string name = p.name.empty() ? fmt::format("[{}]", p.label) : p.name;
    std::string def, range;
    switch (p.kind) {
        case kParamFixedSlider:
        case kParamSlider:
            def = fmt::format("{:.{}f}", p.defaultValue, std::max(p.precision, 0));
            range = fmt::format("valid {:.{}f} to {:.{}f}, slider {:.{}f} to {:.{}f}", p.validMin, p.precision,
                                p.validMax, p.precision, p.sliderMin, p.precision, p.sliderMax, p.precision);
            if (p.displayFlags) range += fmt::format(", display flags {}", p.displayFlags);
            break;
        case kParamCheckbox: def = p.defaultValue != 0 ? "on" : "off"; break;
        case kParamPopup: {
            // Popup choices count from 1: with choices A, B and C a default of 2 prints "B (2)". A
            // default of 0 or 4 has no entry and prints as the bare number, which keeps the index
            // below within the list.
            const int choice = static_cast<int>(p.defaultValue);
            def = choice >= 1 && choice <= static_cast<int>(p.choices.size())
                      ? fmt::format("{} ({})", p.choices[choice - 1], choice)
                      : fmt::format("{}", choice);
            range = fmt::format("{}", fmt::join(p.choices, "|"));
            break;
        }
        case kParamPoint:
            def = fmt::format("{:g}%, {:g}%", p.defaultXPercent, p.defaultYPercent);
            range = p.restrictBounds ? "kept inside the layer" : "anywhere, also outside the layer";
            break;
        // Layers, angles, colours and unlisted kinds leave the default and range columns empty.
        default: break;
    }
    // The widths match the heading row in describeModule, so change both together. They are
    // minimums: a name over 18 characters is not cut but pushes the rest of its row to the right.
    return fmt::format("  {:>2} {:>3}  {:<18}{:<10}{:<16}{}\n", p.index, p.id, name, kindName(p.kind), def, range);
}

}  // namespace

std::string describeModule(const refhost::ModuleInfo& m, const std::filesystem::path& path) {
    std::string s;
    auto line = [&](const std::string& label, const std::string& value) {
        // An empty label still fills its 16 columns, which is how the flag names line up under the
        // hex value they belong to.
        s += fmt::format("  {:<16}{}\n", label, value);
    };
    s += fmt::format("Module {}\n\nRegistration\n", path.string());
    line("name", m.name);
    line("match name", m.matchName);
    line("category", m.category);
    line("entry point", m.entryPointName);
    line("kind", fmt::format("{} (0x{:08X}){}", registrationCodeText(m.kind), m.kind,
                             m.kind == kKindEffect ? ", an effect" : ""));
    line("interface", fmt::format("{}.{}", m.apiVersion, m.apiSubversion));
    line("reserved", fmt::format("{}", m.reserved));
    line("support URL", m.supportUrl);

    s += "\nGlobal Setup\n";
    line("version", fmt::format("{} (0x{:X})", describeVersion(m.version), m.version));
    for (int word = 1; word <= 2; ++word) {
        const int32_t flags = word == 1 ? m.outFlags : m.outFlags2;
        const auto names = flagNames(flags, word);
        // Without the cast, a word with bit 31 set would print as a negative number.
        line(word == 1 ? "flags" : "flags 2", fmt::format("0x{:08X}", static_cast<uint32_t>(flags)));
        for (const auto& n : names) line("", n);
    }

    s += "\nAbout\n";
    s += indent(aboutAsLines(m.aboutText), "  ");
    s += "\n\nParameters (";
    s += fmt::format("{} with the input layer)\n", m.numParams);
    s += fmt::format("  {:>2} {:>3}  {:<18}{:<10}{:<16}{}\n", "#", "id", "name", "kind", "default", "range");
    for (const auto& p : m.params) s += parameterLine(p);
    return s;
}

}  // namespace vantorelle
