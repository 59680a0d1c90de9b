// The build's generator of the manual page and the bash completion:
//   vantorelle_manual man|bash OUT
// Both are written from the command lines the programs parse (the program's
// and the preview's), so they say what --help says. Not installed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "cli/command_line/manual.h"
#include "cli/command_line/parse.h"

#ifndef VANTORELLE_VERSION
#define VANTORELLE_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    if (argc != 3 || (std::string_view(argv[1]) != "man" && std::string_view(argv[1]) != "bash")) {
        std::fprintf(stderr, "usage: %s man|bash OUT\n", argv[0]);
        return 2;
    }
    const bool man = std::string_view(argv[1]) == "man";
    std::string text;
    vantorelle::visitCommandLine([&](const CLI::App& program) {
        // In the order `vantorelle --help` names them: render, info, preview, help.
        std::vector<vantorelle::ManualCommand> commands;
        for (const CLI::App* c : program.get_subcommands([](const CLI::App*) { return true; }))
            commands.push_back({c->get_name(), c});
        text = man ? vantorelle::manualPage(program, commands, VANTORELLE_VERSION)
                   : vantorelle::bashCompletion(program, commands);
    });
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
