#include <string_view>

#include "cli/start/run_main.h"
#include "preview/preview.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "preview") return vantorelle::previewMain(argc - 1, argv + 1);
    if (argc == 3 && std::string_view(argv[1]) == "help" && std::string_view(argv[2]) == "preview") {
        char name[] = "preview", help[] = "--help";
        char* args[] = {name, help, nullptr};
        return vantorelle::previewMain(2, args);
    }
    return vantorelle::runMain(argc, argv, vantorelle::runRender, vantorelle::describeMovieFile);
}
