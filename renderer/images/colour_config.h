// A colour configuration (an OpenColorIO config file) checked before the
// colour library converts anything with it: the file's kind, that it reads
// as a config, and that no colour space is defined through itself. The
// library follows such a loop of references without end (until the stack
// overflows); no conversion is made through a config that has one.
#pragma once

#include <string>

namespace vantorelle {

// Why the file at `path` cannot serve as a colour configuration, for a
// message ("no such file", "it is a folder", "the file is empty", the
// library's reading error, "its colour spaces are defined through each
// other in a loop: 'a' -> 'b' -> 'a'"); empty when it can.
std::string colourConfigProblem(const std::string& path);

}  // namespace vantorelle
