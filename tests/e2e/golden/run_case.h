// One case rendered by the renderer program in a folder of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/golden/case_list.h"

namespace golden {

struct Renderer {
    std::filesystem::path program;  // the vantorelle executable
    std::filesystem::path module;   // the effect module it loads
};

// A new folder under the system's temporary folder, removed when this goes
// away unless kept (to look at a failing case's output).
class TempFolder {
public:
    explicit TempFolder(const std::string& label);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// Runs `vantorelle render --module M --progress none ARGS` inside the folder
// and returns the one file it wrote there. Throws with the renderer's output
// when it fails or writes no file or more than one.
std::filesystem::path renderCase(const Renderer& renderer, const Case& c, const std::filesystem::path& folder);

// The cases rendered side by side, at most `jobs` at a time, case i into
// folders[i]: each result is the output file or why there is none.
struct Rendered {
    std::filesystem::path output;
    std::string error;
};
std::vector<Rendered> renderAll(const Renderer& renderer, const std::vector<Case>& cases,
                                const std::vector<std::filesystem::path>& folders, int jobs);

}  // namespace golden
