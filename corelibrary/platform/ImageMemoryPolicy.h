#pragma once
// How a long-lived process that corrects one image after another keeps its image memory.

namespace imagememory {

// Freed image buffers stay in the process's heap for the next image instead of going back to the
// kernel. Call once at the start of such a process, before any image is loaded.
void keepImageMemoryBetweenImages();

} // namespace imagememory
