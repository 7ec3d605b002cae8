#include "foundation/AllocatorSettings.hpp"

#include <malloc.h>

namespace velmora {

void keepLargeBlocksOutOfTheHeap() {
    // Setting it at all also stops the allocator from raising it.
    (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

} // namespace velmora
