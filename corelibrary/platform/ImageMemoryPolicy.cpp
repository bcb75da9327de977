#include "platform/ImageMemoryPolicy.h"

#include <malloc.h>

namespace imagememory {

void keepImageMemoryBetweenImages()
{
    // Above glibc's mmap threshold (at most 32 MiB) every decoded image, its corrected copy and the
    // engine's working planes would be mapped for one image and unmapped after it, so each image
    // paid again for faulting in and clearing tens of megabytes. Served from the heap, a block of
    // one image is the free space of the next: the same sizes come back in the same order, so the
    // peak stays that of the largest image. The engine's huge-page aligned planes come from the
    // same heap (posix_memalign) and keep their huge pages too.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, int(kKeptFreeBytes));
}

void imageDone(size_t keptFreeBytes)
{
    // The free top of the heap above the threshold is given back by free() itself; free blocks
    // below a block in use are not, so they are counted here.
    if (mallinfo2().fordblks > keptFreeBytes)
        malloc_trim(0);
}

} // namespace imagememory
