#include "cli/app.h"

int main(int argc, char** argv) { return vantorelle::runMain(argc, argv); }
