// Under the leak sanitizer: the image library's PNG reader loses a message
// string when libpng jumps out of a truncated file (the tests read such
// files on purpose). The leak is the library's; this keeps it out of the
// report. Unused in builds without the sanitizer.
extern "C" const char* __lsan_default_suppressions() { return "leak:ImageInput::geterror\n"; }
