// The command line as a user types it: the words after the program's name,
// parsed as the program parses its argv.
#pragma once

#include <string>
#include <vector>

#include "renderer/request/options.h"

namespace clitest {

inline vantorelle::ParsedCommand parseWords(const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"vantorelle"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    return vantorelle::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace clitest
