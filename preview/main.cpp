// vantorelle-preview: the preview as a program of its own (the same as
// `vantorelle preview`).
#include "preview/preview.h"

int main(int argc, char** argv) { return vantorelle::previewMain(argc, argv); }
