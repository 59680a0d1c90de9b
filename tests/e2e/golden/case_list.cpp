/*
 * Reads the golden test cases and their pinned results from plain text, and writes the pinned
 * results back as aligned columns. Both readers split a line at white space, skip blank lines and
 * # comments, and count every line so that an error names its place. The writer's columns must
 * stay readable as four words, since readPinned takes apart what writePinned puts together.
 */
#include "tests/e2e/golden/case_list.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <stdexcept>

namespace golden {
namespace {

namespace fs = std::filesystem;

// There is no quoting, so a case's argument cannot contain a space.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The test for no words must come first, as it guards w[0]. Only a # that starts the first word
// makes a comment; later ones are ordinary arguments.
bool isComment(const std::vector<std::string>& w) { return w.empty() || w[0][0] == '#'; }

// Names become ctest test names and file names: keep them plain.
bool plainName(const std::string& name) {
    // The cast is needed because isalnum is undefined for negative char values.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    // Refusing a leading dot also rules out "." and "..".
    return !name.empty() && name[0] != '.';
}

std::ifstream openOrThrow(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return in;
}

std::string where(const fs::path& file, int line) { return file.filename().string() + ":" + std::to_string(line); }

}  // namespace

std::vector<Case> readCases(const fs::path& file) {
    std::ifstream in = openOrThrow(file);
    std::vector<Case> cases;
    std::set<std::string> names;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> w = words(line);
        if (isComment(w)) continue;
        if (!plainName(w[0]))
            throw std::runtime_error(where(file, number) + ": '" + w[0] + "' is no case name (letters, digits, - _ .)");
        if (!names.insert(w[0]).second)
            throw std::runtime_error(where(file, number) + ": a second case named '" + w[0] + "'");
        if (w.size() == 1) throw std::runtime_error(where(file, number) + ": the case '" + w[0] + "' has no arguments");
        cases.push_back({w[0], {w.begin() + 1, w.end()}});
    }
    return cases;
}

// A file that does not exist gives an empty map, not an error. If a name is repeated, the last
// line wins.
std::map<std::string, Pinned> readPinned(const fs::path& file) {
    std::map<std::string, Pinned> pins;
    if (!fs::exists(file)) return pins;
    std::ifstream in = openOrThrow(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::vector<std::string> w = words(line);
        if (isComment(w)) continue;
        if (w.size() != 4) throw std::runtime_error(where(file, number) + ": expected: name size type value");
        // The shape joins two words, so "480x270x4 uint8" is one string here but two columns in
        // the file.
        pins[w[0]] = Pinned{w[1] + " " + w[2], w[3]};
    }
    return pins;
}

void writePinned(const fs::path& file, const std::vector<std::pair<std::string, Pinned>>& pins) {
    size_t nameWidth = 4, shapeWidth = 4;
    for (const auto& [name, pin] : pins) {
        nameWidth = std::max(nameWidth, name.size());
        shapeWidth = std::max(shapeWidth, pin.shape.size());
    }
    std::ostringstream out;
    out << "# Written by `make update-golden`; edit cases.txt instead (README.md).\n"
        << "# name, width x height x channels, channel type, and for integer outputs the FNV-1a 64 hash of\n"
        << "# the pixels, for float outputs the reference file.\n";
    for (const auto& [name, pin] : pins)
        out << std::left << std::setw(static_cast<int>(nameWidth)) << name << "  "
            << std::setw(static_cast<int>(shapeWidth)) << pin.shape << "  " << pin.value << "\n";
    std::ofstream f(file, std::ios::trunc);
    f << out.str();
    // A failed open also ends here, since the stream stays in its failed state through the write
    // and the flush.
    if (!f.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace golden
