// The histogram stage of the core analysis and the clip-art descriptors it yields: level
// histograms of the analysis copy over row bands, and the colour and brightness values of the
// descriptor vector. Internal to the analysis.
#pragma once

#include <stdint.h>

#include "core/ImageRecords.h"

constexpr int kColourCells = 45;

// A blob the analysis can read: pixels and a size of at least one pixel.
inline bool UsableBlob(const LUMIVOIMAGEBLOB* blob) {
  return blob != nullptr && blob->pixels != nullptr && blob->width >= 1 && blob->height >= 1 &&
         blob->rowBytes >= 0;
}

// One band of the histogram stage. Band histograms are 32-bit: a band holds fewer than
// 2^32 / 3 pixels.
struct HistogramBand {
  const uint8_t* firstRow;
  int32_t rows;
  int32_t width;
  int32_t rowBytes;
  bool descriptors;     // also count the saturation and the colour cells
  uint32_t* allChannel;  // three counts per pixel
  uint32_t* brightest;   // max(r, g, b)
  uint32_t* channels;    // 8-bit: the three channels' own counts, [r, g, b][256]
  uint32_t* cells;       // 45 colour cells
  float saturation;      // single-precision running sum of the band, as the classifier expects
  uint8_t* grey;         // 8-bit with descriptors: max(r, g, b) of the band's first row, or null
  int32_t greyStride;
  int32_t* result;
};

// Totals of the stage (allocated from the caller's Allocator).
struct Totals {
  uint64_t* allChannel;
  uint64_t* brightest;
  uint64_t* channels;  // 8-bit: [r, g, b][256]; null for 16-bit
  uint64_t cells[kColourCells];
  double saturation;
};

// Runs the histogram stage over the blob's rows in four fixed bands, on threads of their own when
// T >= 2, and merges the bands in band order. levels is 256 (8-bit, with the colour cells when descriptors is set) or 65536 (16-bit).
// False when a work buffer cannot be had.
// grey (8-bit with descriptors only), when not null, receives max(r, g, b) of every pixel as a
// width x height plane without padding: the clip-art gradients are taken on it.
bool RunHistogramStage(const LUMIVOIMAGEBLOB* blob, int T, bool descriptors, int levels,
                       Totals* totals, Allocator& memory, uint8_t* grey = nullptr);

// Levels of the brightest-channel histogram that hold more than 1/256 of the N pixels.
int PopulatedLevels(const uint64_t* brightest, int64_t N);

// max(r, g, b), colour cell and saturation byte (as CartoonColourCell gives them) of n pixels
// given as channel rows; the histogram stage's per-row kernel.
void CartoonColourCellRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, int n,
                          uint8_t* largest, uint8_t* cell, uint8_t* saturation);

// Descriptor values 0..46 and 89 from the totals.
void WriteColourDescriptors(LVIMAGEPARAM* block, const Totals& totals, int64_t N);
