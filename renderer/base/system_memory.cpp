#include "renderer/base/system_memory.h"

#include <cstdlib>  // names the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantorelle {

void returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    // The allocator's own starting value, kept: setting it stops the
    // allocator from moving it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace vantorelle
