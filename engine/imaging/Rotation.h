// Rotation of 8-bit interleaved LMVIMAGEs (formats 0, 1, 2; 4 bytes per pixel for format 2,
// 3 otherwise; only the first three bytes of a pixel are moved or blended). Quarter and half
// turns copy pixels; other angles use three shears with sub-pixel blending. Positive angles turn
// counter-clockwise with row 0 at the top. Every result is a new heap buffer (release with
// free()) stored in the destination; on failure the destination is untouched.
#pragma once

#include <stdint.h>

#include "core/ServiceTypes.h"

bool Rotate90(const LMVIMAGE* source, LMVIMAGE* destination);
bool Rotate180(const LMVIMAGE* source, LMVIMAGE* destination);
bool Rotate270(const LMVIMAGE* source, LMVIMAGE* destination);
// Meant for angles in (-45, 45]; background: one pixel, or null for zero bytes. Exported with C
// linkage (declared in lumivo/LumivoPro.h): the face mesh of the application library turns its
// face crops with it.
extern "C" bool Rotate45(const LMVIMAGE* source, LMVIMAGE* destination, double angle,
                         const void* background);
// One row of a horizontal shear pass.
void HorizontalSkew(const LMVIMAGE* source, LMVIMAGE* destination, int row, int offset, double weight,
                    const void* background);
// Any angle: a quarter or half turn, then shears for the rest.
bool Rotate(const LMVIMAGE* source, LMVIMAGE* destination, double angle, const void* background);
