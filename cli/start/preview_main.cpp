// vantorelle-preview: the preview as a program of its own (the same as
// `vantorelle preview`).
#include "cli/start/preview_command.h"
#include "cli/start/run_main.h"

int main(int argc, char** argv) {
    return vantorelle::runMain(argc, argv, {nullptr, vantorelle::runPreviewCommand, nullptr}, "preview");
}
