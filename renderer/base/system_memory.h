// Freed frames go back to the system at once.
#pragma once

namespace vantorelle {

// Makes every block of 128 KiB or more (frames, strips, area tables,
// encoded images) a mapping of its own, returned to the system when freed.
// Left to itself the allocator raises that threshold after the first large
// frees, and later frames' blocks then come from per-thread heaps whose
// freed pieces stay resident: that alone added some 15 % to a sequence's
// peak, and kept the preview's growing. Call before other threads start.
void returnLargeBlocksWhenFreed();

}  // namespace vantorelle
