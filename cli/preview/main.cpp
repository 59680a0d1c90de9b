// vantorelle-preview [INPUT] [--port N] [--module PATH] [--threads N]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <unistd.h>

#include "cli/options.h"
#include "cli/preview/preview.h"

namespace {

std::filesystem::path programDir() {
    std::error_code ec;
    // Linux keeps a link to the running binary here. The error_code overload reports a failed read
    // in ec instead of throwing, and the working directory then stands in.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantorelle;
    PreviewOptions options;
    options.programDir = programDir();
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            // Steps i onto the option's value, so the loop's own ++i goes on to the argument after
            // it. The value is taken whatever it looks like: "--port -1" reaches parseInteger and
            // fails the range check there.
            auto value = [&]() -> std::string_view {
                if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
                return argv[++i];
            };
            if (arg == "--help" || arg == "-h") {
                std::printf("usage: vantorelle-preview [INPUT] [--port N] [--module PATH] [--threads N]\n");
                return 0;
            } else if (arg == "--port") {
                options.port = static_cast<int>(parseInteger(value(), "--port", 1, 65535));
            } else if (arg == "--module") {
                options.modulePath = std::string(value());
            } else if (arg == "--threads") {
                options.threads = static_cast<int>(parseInteger(value(), "--threads", 0, 1024));
            } else if (!arg.empty() && arg.front() == '-') {
                // Tested after the known names, so "--port=80" and a lone "-" end here too and are
                // not taken for INPUT.
                throw UsageError("unknown option " + std::string(arg));
            } else if (options.input.empty()) {
                options.input = std::string(arg);
            } else {
                throw UsageError("only one INPUT may be given");
            }
        }
        return runPreview(options);
    } catch (const UsageError& e) {
        // UsageError is itself a std::exception, so this handler has to come first or a wrong
        // command line would exit with 1.
        std::fprintf(stderr, "vantorelle: error: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantorelle: error: %s\n", e.what());
        return 1;
    }
}
