// `vantorelle preview [INPUT] [--port N]`: a page on the loopback address
// where the knots are dragged over the image and the controls tuned. Its
// options are rows of the request room (previewOptions(),
// renderer/request/request_options.h); the command line fills them in.
#pragma once

#include <filesystem>

#include "renderer/request/options.h"

namespace vantorelle {

struct PreviewOptions : PreviewRequest {
    std::filesystem::path programDir;  // where the default module is looked for
};

// Serves until a stop signal (Ctrl-C, SIGTERM, ...: renderer/base/stop_signals.h),
// then returns 0. Throws Failure (renderer/base/errors.h) when the module, the input or
// the port cannot be had, UsageError for a bad option value.
int runPreview(const PreviewOptions& options);

}  // namespace vantorelle
