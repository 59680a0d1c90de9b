// The two text files of the pinned frames: the case list (cases.txt, written
// by hand) and the pinned values (expected.txt, written by the update).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace golden {

// One line of cases.txt: a name and the arguments to `vantorelle render`.
struct Case {
    std::string name;
    std::vector<std::string> args;
};

// Lines whose first character that is not blank is '#' are comments; an
// output pattern such as out.####.png is no comment. Throws on a bad or
// repeated name, or a case without arguments.
std::vector<Case> readCases(const std::filesystem::path& file);

// One line of expected.txt: the output's shape and its pin, a pixel hash
// for integer outputs or the reference file for float ones.
struct Pinned {
    std::string shape;  // e.g. 1920x1080x4 uint8
    std::string value;  // 16 hex digits, or a path relative to the golden folder
};

// By case name. A missing file is an empty list: every case is new.
std::map<std::string, Pinned> readPinned(const std::filesystem::path& file);

// Rewrites the file, the cases in the order given.
void writePinned(const std::filesystem::path& file, const std::vector<std::pair<std::string, Pinned>>& pins);

}  // namespace golden
