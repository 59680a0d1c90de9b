// A render command ready to run against the fake host: an input and an
// output world, the parameter array with parameter 0 holding the input, and
// Amount 1 at 10 so that the frame goes to the iterate service.
#pragma once

#include "tests/fakehost/fake_host.h"

struct RenderSetup {
    fakehost::FakeHost host;
    fakehost::TestWorld input{64, 48};
    fakehost::TestWorld output{64, 48};
    ParamDef* params[9];

    RenderSetup() {
        for (int i = 0; i < 9; ++i) params[i] = &host.paramValues[i];
        host.setSlider(3, 10.0);
        host.inputWorldToHand = &input.world;
        host.outputWorldToHand = &output.world;
        host.smartRenderInput.output_request.rect = {0, 0, 64, 48};
    }

    HostError run(int32_t command) {
        host.paramValues[0].u.layer = input.world;
        switch (command) {
            case kCmdRender: return host.call(kCmdRender, params, &output.world);
            case kCmdSmartRender: return host.call(kCmdSmartRender, params, nullptr, &host.smartRenderExtra);
            case kCmdSmartPreRender: return host.call(kCmdSmartPreRender, params, nullptr, &host.preRenderExtra);
            default: return host.call(command, params);
        }
    }
};
