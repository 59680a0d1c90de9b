/*
 * Hands over to previewMain when the first argument is "preview", otherwise to runMain.
 */
#include <string_view>

#include "cli/app.h"
#include "cli/preview/preview.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "preview") return vantorelle::previewMain(argc - 1, argv + 1);
    return vantorelle::runMain(argc, argv);
}
