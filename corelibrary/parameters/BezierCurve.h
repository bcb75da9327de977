#pragma once
// Draws a tone curve as a stroked path on a 256 x 256 grey surface and reads the stroke back
// column by column into a 256-entry table (input along x, output along y, coordinates 0..1).
// Columns the stroke never reaches keep their previous table value.

#include <cstdint>

void drawBezierCurve(uint8_t* table, float x0, float y0, float x1, float y1, float cx1, float cy1,
    float cx2, float cy2);
