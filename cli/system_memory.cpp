#include "cli/system_memory.h"

#include <cstdlib>  // names the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantorelle {

void returnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    // Setting the threshold also stops the allocator from moving it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace vantorelle
