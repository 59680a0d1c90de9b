#include "cli/command_line/manual.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "renderer/formats/movie_containers.h"
#include "renderer/formats/still_formats.h"
#include "renderer/module/module_file.h"
#include "renderer/request/control_table.h"

namespace vantorelle {
namespace {

// ---------------------------------------------------------------- options

struct OptionWords {
    std::vector<std::string> names;  // -o, --output
    std::string value;               // OUTPUT, draft|high, [on|off]; empty for a flag
    bool required = false;           // shown in the synopsis
};

OptionWords wordsOf(const CLI::Option& o) {
    OptionWords w;
    for (const auto& s : o.get_snames()) w.names.push_back("-" + s);
    for (const auto& l : o.get_lnames()) w.names.push_back("--" + l);
    std::string text = o.get_option_text();
    constexpr std::string_view kRequired = " REQUIRED";
    if (text.size() > kRequired.size() && text.ends_with(kRequired)) {
        text.resize(text.size() - kRequired.size());
        w.required = true;
    }
    if (!text.empty())
        w.value = text;
    else if (o.get_type_size_max() > 0 && o.get_expected_max() > 0)
        w.value = o.get_type_name();
    return w;
}

std::vector<const CLI::Option*> namedOptions(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return o->nonpositional(); });
}

std::vector<const CLI::Option*> operands(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->nonpositional(); });
}

// The literal words a value is one of: "draft|high", "[on|off]", "N|auto"
// (N stands for a number: no word of its own).
std::vector<std::string> choicesOf(std::string value) {
    std::erase(value, '[');
    std::erase(value, ']');
    if (value.find('|') == std::string::npos) return {};
    std::vector<std::string> words;
    std::stringstream in(value);
    for (std::string word; std::getline(in, word, '|');) {
        const bool literal = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
            return std::islower(c) || std::isdigit(c) || c == '-';
        });
        if (literal) words.push_back(word);
    }
    return words;
}

// ---------------------------------------------------------------- roff

// Text as roff prints it: backslashes and dashes escaped, no line taken as a
// request.
std::string roff(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        lineStart = c == '\n';
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// A paragraph: blank lines dropped (roff reads one as a break), leading
// spaces kept as an indented line.
std::string paragraph(std::string_view text) {
    std::string out;
    std::stringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (line.front() == ' ') out += ".br\n";
        out += roff(line) + "\n";
    }
    return out;
}

// OUTPUT in italics, draft|high as it is.
std::string valueRoff(const std::string& value) {
    const bool placeholder = std::none_of(value.begin(), value.end(), [](unsigned char c) { return std::islower(c); });
    return placeholder ? "\\fI" + roff(value) + "\\fR" : roff(value);
}

std::string optionLabel(const OptionWords& w) {
    std::string label;
    for (size_t i = 0; i < w.names.size(); ++i) label += (i ? ", " : "") + fmt::format("\\fB{}\\fR", roff(w.names[i]));
    if (!w.value.empty()) label += " " + valueRoff(w.value);
    return label;
}

std::string optionList(const CLI::App& app) {
    std::string out;
    for (const CLI::Option* o : operands(app))
        out += fmt::format(".TP\n\\fI{}\\fR\n{}", roff(o->get_name()), paragraph(o->get_description()));
    for (const CLI::Option* o : namedOptions(app)) {
        const OptionWords w = wordsOf(*o);
        out += fmt::format(".TP\n{}\n{}", optionLabel(w), paragraph(o->get_description()));
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string synopsis(const std::string& program, const ManualCommand& c) {
    std::string line = fmt::format(".B {}\n.B {}\n", program, c.name);
    for (const CLI::Option* o : operands(*c.app)) line += fmt::format("[\\fI{}\\fR]\n", roff(o->get_name()));
    if (c.name == "help") return line + "[\\fICOMMAND\\fR]\n.br\n";  // its word is read before the parse
    for (const CLI::Option* o : namedOptions(*c.app)) {
        const OptionWords w = wordsOf(*o);
        if (w.required) line += fmt::format("\\fB{}\\fR {}\n", roff(w.names.front()), valueRoff(w.value));
    }
    return line + "[\\fIOPTION\\fR]...\n.br\n";
}

// ---------------------------------------------------------------- bash

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The extensions of the files the renderer reads and writes, as a pattern
// for _filedir: @(png|tif|...).
std::string fileExtensions() {
    std::set<std::string> seen;
    std::vector<std::string> all;
    const auto add = [&](const ImageFormat& f) {
        for (const std::string& e : f.extensions)
            if (seen.insert(e.substr(1)).second) all.push_back(e.substr(1));
    };
    for (const ImageFormat& f : imageFormats()) add(f);
    for (const MovieContainer& c : movieContainers()) add(c.frames);
    std::string pattern;
    for (const auto& e : all) pattern += (pattern.empty() ? "" : "|") + e;
    return "@(" + pattern + ")";
}

// The case arms of one command: what follows an option that takes a value.
std::string valueArms(const CLI::App& app, const std::string& images) {
    std::string arms, plain;
    std::vector<std::string> keyNames;
    for (const ControlSpec& c : kControls) keyNames.push_back(std::string(c.option) + "@");
    for (const CLI::Option* o : namedOptions(app)) {
        const OptionWords w = wordsOf(*o);
        if (w.value.empty()) continue;
        std::string pattern;
        for (const auto& n : w.names) pattern += (pattern.empty() ? "" : "|") + n;
        const std::vector<std::string> choices = choicesOf(w.value);
        std::string action;
        if (!choices.empty() && w.value.front() == '[')
            // Given alone, the next word may be INPUT: the words or files.
            action = fmt::format("COMPREPLY=($(compgen -W '{}' -- \"$cur\")); _filedir '{}'", joined(choices), images);
        else if (!choices.empty())
            action = fmt::format("COMPREPLY=($(compgen -W '{}' -- \"$cur\"))", joined(choices));
        else if (w.value == "OUTPUT")
            action = fmt::format("_filedir '{}'", images);
        else if (w.value == "NAME@FRAME=VALUE")
            action = fmt::format(
                "[[ $cur == *@* ]] || {{ COMPREPLY=($(compgen -W '{}' -- \"$cur\")); compopt -o nospace; }}",
                joined(keyNames));
        else if (w.value == "FILE" || w.value == "PATH")
            action = "_filedir";
        else {
            plain += (plain.empty() ? "" : "|") + pattern;  // a number, a name: nothing to offer
            continue;
        }
        arms += fmt::format("                {}) {}; return ;;\n", pattern, action);
    }
    if (!plain.empty()) arms += fmt::format("                {}) return ;;\n", plain);
    return arms;
}

std::string optionWords(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : namedOptions(app))
        for (const auto& n : wordsOf(*o).names) names.push_back(n);
    return joined(names);
}

// The case arm of the help command: the other commands' names.
std::string helpArm(const std::vector<ManualCommand>& commands) {
    std::vector<std::string> about;
    for (const ManualCommand& d : commands)
        if (d.name != "help") about.push_back(d.name);
    return fmt::format("        help) COMPREPLY=($(compgen -W '{}' -- \"$cur\")) ;;\n", joined(about));
}

// The case arm of one command: the values of its options, its option
// words, and its files (the module's too for info) when it takes any.
std::string commandArm(const ManualCommand& c, const std::string& images) {
    const bool takesFiles = !operands(*c.app).empty();
    return fmt::format(
        "        {})\n"
        "            case $prev in\n"
        "{}"
        "            esac\n"
        "            if [[ $cur == -* ]]; then\n"
        "                COMPREPLY=($(compgen -W '{}' -- \"$cur\"))\n"
        "                [[ ${{COMPREPLY-}} == *= ]] && compopt -o nospace\n"
        "            else\n"
        "                {}\n"
        "            fi ;;\n",
        c.name, valueArms(*c.app, images), optionWords(*c.app),
        takesFiles ? fmt::format("_filedir '{}'", c.name == "info" ? "@(so|dll|" + images.substr(2) : images) : ":");
}

// The case arms of every command, in the order given.
std::string commandArms(const std::vector<ManualCommand>& commands, const std::string& images) {
    std::string arms;
    for (const ManualCommand& c : commands) arms += c.name == "help" ? helpArm(commands) : commandArm(c, images);
    return arms;
}

}  // namespace

std::string manualPage(const CLI::App& program, const std::vector<ManualCommand>& commands,
                       const std::string& version) {
    const std::string name = program.get_name();
    std::string page = fmt::format(
        ".\\\" Written from the program's command line at build time; do not edit.\n"
        ".TH {} 1 \"\" \"{} {}\" \"User Commands\"\n"
        ".SH NAME\n{} \\- {}\n"
        ".SH SYNOPSIS\n",
        upper(name), name, version, name, roff(program.get_description()));
    for (const ManualCommand& c : commands) page += synopsis(name, c);
    page += fmt::format(".B {}\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n", name);

    page += ".SH DESCRIPTION\n" + paragraph(program.get_description());
    page += ".SH COMMANDS\n";
    for (const ManualCommand& c : commands)
        page += fmt::format(".TP\n\\fB{}\\fR\n{}", c.name, paragraph(c.app->get_description()));
    page += ".SH OPTIONS\n" + optionList(program);

    for (const ManualCommand& c : commands) {
        if (namedOptions(*c.app).size() <= 1 && operands(*c.app).empty()) continue;  // help: only --help
        page += fmt::format(".SH {}\n{}", upper(c.name), paragraph(c.app->get_description()));
        page += ".PP\n" + synopsis(name, c);
        page += optionList(*c.app);
        // A command without a footer of its own has the program's (which the OPTIONS cover).
        const std::string footer = c.app->get_footer();
        if (!footer.empty() && footer != program.get_footer()) page += ".PP\n" + paragraph(footer);
    }
    page +=
        ".SH EXIT STATUS\n0 on success, 1 on a failure (a file, the module), 2 for a usage error, 130 when "
        "interrupted.\n";
    // Where the programs look for the module and the renderer, from the rule itself.
    std::string dirs;
    for (const auto& dir : helperDirectories("/usr/bin"))
        dirs += fmt::format("{}\\fI{}\\fR", dirs.empty() ? "" : ", then ", roff(dir.string()));
    page += fmt::format(
        ".SH FILES\nThe effect module \\fB{}\\fR (unless \\fB\\-\\-module\\fR names one) and the renderer "
        "\\fB{}\\fR, which {} runs for every command that reads or writes images, are looked for beside the "
        "program, then where an installed tree keeps them; for \\fI/usr/bin/{}\\fR: {}. An installed tree can "
        "be moved as a whole.\n",
        roff(kModuleFileName), roff(kImagesProgramName), name, name, dirs);
    page += fmt::format(".SH SEE ALSO\n\\fB{}\\-preview\\fR(1), the same as \\fB{} preview\\fR.\n", name, name);
    return page;
}

std::string bashCompletion(const CLI::App& program, const std::vector<ManualCommand>& commands) {
    const std::string name = program.get_name();
    const std::string images = fileExtensions();
    std::vector<std::string> words;
    for (const ManualCommand& c : commands) words.push_back(c.name);

    const std::string arms = commandArms(commands, images);

    return fmt::format(
        "# bash completion for {0} and {0}-preview: written from the program's command line at build\n"
        "# time; do not edit. Uses the bash-completion package's helpers.\n"
        "_{1}_command() {{\n"
        "    local command=$1 cur=$2 prev=$3\n"
        "    case $command in\n"
        "{2}"
        "    esac\n"
        "}}\n"
        "\n"
        "_{1}() {{\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "    local i command=\n"
        "    for ((i = 1; i < cword; i++)); do\n"
        "        case ${{words[i]}} in\n"
        "            {3}) command=${{words[i]}}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    if [[ -z $command ]]; then\n"
        "        COMPREPLY=($(compgen -W '{4} {5}' -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    _{1}_command \"$command\" \"$cur\" \"$prev\"\n"
        "}}\n"
        "\n"
        "_{1}_preview() {{\n"
        "    local cur prev words cword split\n"
        "    _init_completion -s || return\n"
        "    _{1}_command preview \"$cur\" \"$prev\"\n"
        "}}\n"
        "\n"
        "complete -F _{1} {0}\n"
        "complete -F _{1}_preview {0}-preview\n",
        name, "vantorelle", arms, fmt::join(words, "|"), joined(words), optionWords(program));
}

}  // namespace vantorelle
