#pragma once
// How a long-lived process that corrects one image after another keeps its image memory.
#include <cstddef>

namespace imagememory {

// What may stay free in the heap between two images: the whole working set of an image up to
// this size is reused by the next one; a larger image gives its memory back when it ends.
constexpr size_t kKeptFreeBytes = size_t(1) << 30;

// Freed image buffers stay in the process's heap for the next image instead of going back to the
// kernel. Call once at the start of such a process, before any image is loaded.
void keepImageMemoryBetweenImages();

// Call after each image: gives free heap memory back to the kernel when more than the kept
// amount has gathered (a block still in use above a large image's freed buffers keeps them from
// shrinking the heap), so that what stays between images is bounded.
void imageDone(size_t keptFreeBytes = kKeptFreeBytes);

} // namespace imagememory
