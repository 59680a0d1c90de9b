// A frame rendered through the host: its input, with motion blur when asked
// for, its passes warped the same way, and the identity ramp for warp maps.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "renderer/job/plan.h"
#include "renderer/schedule/progress.h"
#include "renderer/schedule/frame_renderer.h"
#include "refhost/refhost.h"

namespace vantorelle {

// What a module's error code means, as " (out of memory)", or "" for a code
// without a name; the Python module words its failures the same way.
std::string codeMeaning(HostError code);

// "frame 12: the effect failed with error code -3 (out of memory)", with
// `onWhat` (" on the render passes") after "failed" when given.
std::string effectFailedText(int frame, HostError code, std::string_view onWhat = {});

class HostFrameRenderer final : public FrameRenderer {
public:
    HostFrameRenderer(const RenderPlan& plan, refhost::Host& host, const refhost::ParamStore& params,
                      Progress& progress, const std::atomic<bool>* cancel)
        : plan_(plan), host_(host), params_(params), progress_(progress), cancel_(cancel) {}

    void render(Frame& frame) override;
    // The tables' memory is of no further use.
    void allRendered() override { host_.stopKeepingTableMemory(); }

private:
    refhost::RenderResult renderOne(const refhost::Image& source, int frame, const refhost::RenderSettings& settings,
                                    bool reportRows) const;
    void renderPasses(Frame& frame) const;
    void renderRamp(Frame& frame) const;
    // Throws Interrupted when the run was interrupted, else nothing.
    void stopIfInterrupted() const;

    const RenderPlan& plan_;
    refhost::Host& host_;
    const refhost::ParamStore& params_;
    Progress& progress_;
    const std::atomic<bool>* cancel_;
};

}  // namespace vantorelle
