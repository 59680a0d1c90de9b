// How many frames of a sequence are in flight at once, and how many of them
// may hold an input: `--frames-in-flight auto` fills the machine's cores as
// far as memory allows; a number is taken as given.
#pragma once

#include <cstdint>
#include <optional>

#include "renderer/base/limits.h"  // kFramesInFlightAuto, kMaxFramesInFlight

namespace vantorelle {

// Each frame in flight holds about this many frames' bytes at the render
// depth: its input or its output, and the writer's converted rows and
// encoded bytes beside the output.
constexpr int64_t kFrameCopiesInFlight = 3;
// The area table of a high-quality render, per render-resolution pixel.
constexpr int64_t kTableBytesPerPixel = 32;

struct MachineShare {
    int cores = 1;                           // threads the render may use
    std::optional<uint64_t> availableBytes;  // memory free for use now; unknown: cores alone decide
};

// `auto`: one frame per core, at most the sequence's frame count, and only as
// many as fit in half the available memory (at least one), each counted with
// its copies and a quarter of an area table of `pixels`, and no more than
// kMaxFramesInFlight. A number given is kept, within the frame count.
int framesInFlightFor(int requested, int frames, int64_t frameBytes, int64_t pixels, const MachineShare& machine);

// Frames that render at the same time. Given a number, one (the host's pool
// spreads a frame over every core, and one area table at a time keeps the
// memory promise of that number). Under `auto`, where most cores are
// encoding other frames and a lone render would wait for its share of them,
// one per four frames in flight; framesInFlightFor counts their tables.
int rendersAtOnceFor(int requested, int inFlight);

// Inputs read ahead while frames render one at a time: two for a few frames in
// flight (one rendering, the next being read), more for many so that reading
// keeps pace with the writes.
int inputSlotsFor(int inFlight);

// The memory the system could give this process now (MemAvailable), if known.
std::optional<uint64_t> availableMemoryBytes();

}  // namespace vantorelle
