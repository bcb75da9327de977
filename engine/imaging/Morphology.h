// Morphology on 8-bit single-plane maps (rows packed): borders, greyscale reconstruction by
// dilation, hole filling, connected components and area opening. The engine's background mask
// (255 background, 0 foreground) is cleaned with these.
#pragma once

#include <stdint.h>

#include <deque>
#include <optional>
#include <vector>

// Padded indices of one reconstruction, first in first out.
using PropagationQueue = std::deque<int32_t>;
// Components as lists of map indices r * width + c, in the order they were started.
using ComponentList = std::vector<std::vector<int32_t>>;

// A new (width + 2p) x (height + 2p) buffer (release with free()) holding the map inside a border
// of the fill value, or mirrored when asked; *paddedWidth receives width + 2p. Null when out of
// memory. A border not smaller than the map mirrors with indices kept inside the map.
uint8_t* create_padded(const uint8_t* map, int width, int height, int fill, int p, bool mirror,
                       int* paddedWidth);
void unpad(uint8_t* destination, const uint8_t* padded, int width, int height, int p);

void imcomplement(uint8_t* buffer, int64_t count);
// Keeps only the first and last column of every row.
void set_nonborder_pixels_to_0(uint8_t* map, int width, int height);

// Passes of the hybrid reconstruction on padded buffers with a 0 border; connectivity 8 is 8,
// anything else 4.
void scan_raster_order(uint8_t* marker, const uint8_t* mask, int width, int height, int connectivity);
PropagationQueue scan_antiraster_order(uint8_t* marker, const uint8_t* mask, int width, int height,
                                       int connectivity);
void propagation_check(uint8_t value, uint8_t* markerNeighbour, uint8_t maskNeighbour,
                       int32_t neighbourIndex, PropagationQueue& queue);
void propagation_step(uint8_t* marker, const uint8_t* mask, int width, int height,
                      PropagationQueue& queue, int connectivity);

// Reconstruction of marker under mask into output (output may alias either input). Returns
// false, leaving output untouched, when scratch memory cannot be had.
bool imreconstruct(uint8_t* output, const uint8_t* marker, const uint8_t* mask, int width,
                   int height, int connectivity);

// Fills regions no path links to the first or last column (connectivity 4 is 4, else 8); with
// the complement flag bright islands are lowered instead.
void imfill_grey(uint8_t* map, int width, int height, int connectivity, bool complement);

// Components of object samples (255 with the flag set, 0 with it clear); connectivity 4 is 4,
// anything else 8. No list (nullopt) when memory runs out.
std::optional<ComponentList> connected_components(const uint8_t* map, int width, int height,
                                                  int connectivity, bool objectFlag);

// Removes object components smaller than area / 10000 of the image; the map stays unchanged when
// the components cannot be listed.
void bwareaopen_grey(uint8_t* map, int width, int height, double area, int connectivity,
                     bool objectFlag);
