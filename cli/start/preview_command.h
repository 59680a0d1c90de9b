// The preview as a command of runMain (run_main.h), for the two programs
// that run it: vantorelle-images and vantorelle-preview.
#pragma once

#include "cli/start/run_main.h"
#include "preview/preview.h"

namespace vantorelle {

inline int runPreviewCommand(const PreviewRequest& request, const RunContext& context) {
    PreviewOptions options;
    static_cast<PreviewRequest&>(options) = request;
    options.programDir = context.programDir;
    return runPreview(options);
}

}  // namespace vantorelle
