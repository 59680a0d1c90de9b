// The module and the renderer are found beside the program first (the build
// tree), then in ../lib/vantorelle from it (an installed tree), and the
// message for a missing one names the folder beside the program.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "renderer/base/errors.h"
#include "renderer/module/module_file.h"

namespace fs = std::filesystem;
using vantorelle::findHelper;

namespace {

// A prefix of its own: bin/ and lib/vantorelle/, empty.
struct Tree {
    fs::path root = makeRoot();
    static fs::path makeRoot() {
        std::string name = (fs::temp_directory_path() / "vant-lookup-XXXXXX").string();
        if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
        return name;
    }
    Tree() {
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib/vantorelle");
    }
    ~Tree() { fs::remove_all(root); }
    void put(const fs::path& relative) const { std::ofstream(root / relative) << "x"; }
};

TEST(HelperLookup, BesideTheProgramThenTheInstalledFolder) {
    struct Case {
        const char* name;
        std::vector<const char*> present;
        const char* expected;
    } cases[] = {
        {"installed only", {"lib/vantorelle/vantorelle-images"}, "lib/vantorelle/vantorelle-images"},
        {"beside only", {"bin/vantorelle-images"}, "bin/vantorelle-images"},
        {"both: beside wins", {"bin/vantorelle-images", "lib/vantorelle/vantorelle-images"}, "bin/vantorelle-images"},
        {"neither: named beside", {}, "bin/vantorelle-images"},
    };
    for (const Case& c : cases) {
        const Tree tree;
        for (const char* p : c.present) tree.put(p);
        EXPECT_EQ(findHelper(tree.root / "bin", "vantorelle-images"), tree.root / c.expected) << c.name;
    }
}

TEST(HelperLookup, TheDefaultModuleOfAnInstalledTree) {
    const Tree tree;
    tree.put(fs::path("lib/vantorelle") / vantorelle::kModuleFileName);
    EXPECT_EQ(vantorelle::locateModule("", tree.root / "bin"),
              tree.root / "lib/vantorelle" / vantorelle::kModuleFileName);
    fs::remove(tree.root / "lib/vantorelle" / vantorelle::kModuleFileName);
    try {
        vantorelle::locateModule("", tree.root / "bin");
        ADD_FAILURE() << "a missing module was located";
    } catch (const vantorelle::Failure& e) {
        EXPECT_NE(std::string(e.what()).find((tree.root / "bin" / vantorelle::kModuleFileName).string()),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
