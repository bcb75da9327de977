#include "platform/ImageMemoryPolicy.h"

#include <malloc.h>

namespace imagememory {

namespace {

// What may stay free at the top of the heap between two images: the whole working set of an
// image up to this size is reused by the next one; a larger image gives everything above the
// heap's top padding back when it ends.
constexpr int kKeptFreeBytes = 1 << 30;

} // namespace

void keepImageMemoryBetweenImages()
{
    // Above glibc's mmap threshold (at most 32 MiB) every decoded image, its corrected copy and the
    // engine's working planes would be mapped for one image and unmapped after it, so each image
    // paid again for faulting in and clearing tens of megabytes. Served from the heap, a block of
    // one image is the free space of the next: the same sizes come back in the same order, so the
    // peak stays that of the largest image. The engine's huge-page aligned planes come from the
    // same heap (posix_memalign) and keep their huge pages too.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

} // namespace imagememory
