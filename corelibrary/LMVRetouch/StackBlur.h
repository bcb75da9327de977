// Stack blur: a separable tent-kernel blur whose cost per pixel does not depend on the radius.
//
// The weighted window sum is divided exactly by (r + 1)^2, so there are no lookup tables and no
// upper limit on the radius. Edge rows and columns repeat the edge pixel.
#pragma once

namespace retouch {

// Blurs every column of an 8-bit plane (`width` bytes a row, `height` rows) in place with radius r.
// Columns go eight at a time through 32-bit lane sums and a single-precision divide; the remaining
// columns one at a time through 64-bit sums and an integer divide (the two can differ by 1).
void stack_blur_columns(unsigned char* plane, int width, int height, int r);

// Single-channel 8-bit blur; rows of src and dst are `stride` bytes apart, src may equal dst.
// The bytes between `width` and `stride` of each destination row are never written.
void stack_blur8_vec(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int r);

// 3-channel 8-bit blur of rows of exactly 3 * width bytes; src may equal dst.
void stack_blur_vec(const unsigned char* src, unsigned char* dst, int width, int height, int r);

}  // namespace retouch
