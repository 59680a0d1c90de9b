// vantorelle-images: the renderer itself, which `vantorelle` runs for every
// command that reads or writes images (cli/start/startup_main.cpp).
#include "cli/start/preview_command.h"
#include "cli/start/run_main.h"

int main(int argc, char** argv) {
    return vantorelle::runMain(argc, argv,
                               {vantorelle::runRender, vantorelle::runPreviewCommand, vantorelle::describeMediaFile});
}
