// Under the leak sanitizer: the image library's PNG reader loses a message
// string on truncated files, and libx265 one block per encoder it opens.
// Both leaks are the libraries'; this keeps them out of the report.
extern "C" const char* __lsan_default_suppressions() { return "leak:ImageInput::geterror\nleak:x265_malloc\n"; }
