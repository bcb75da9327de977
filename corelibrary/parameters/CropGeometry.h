#pragma once
// Crop geometry on the public crop record: bounding rectangle, quarter turns, the fit scale of a
// finely turned window, flips and quarter turns folded into the window, and the point transform
// Matrix2d.

#include "parameters/LMVParams.h"

struct CropRectPixels {
    int x = 0, y = 0, width = 0, height = 0;
};

struct LMV_POINT_F {
    float x;
    float y;
};

void CropSettings_Init(LMVCropSettings* crop);
// The crop rectangle in pixels of a width x height image, clamped to the image.
CropRectPixels CropSettings_GetBoundingRect(const LMVCropSettings* crop, int width, int height);
int CropSettings_GetNumberOf90Rotations(const LMVCropSettings* crop);
int getNum90Rotations(float angle);
bool needSwapWH(float angle);
// The largest scale (at most 1) keeping the window turned by angle45 inside the image; bound
// width and height of the turned window after scaling, as fractions of the image.
float getFitScaleAndBoundRect(LMVCropSettings crop, float aspect, float* boundWidth, float* boundHeight);
// The window after the image is mirrored by the flips and turned by the quarter turns.
LMVCropSettings getFlipRotated90(LMVCropSettings crop, float aspect);

class Matrix2d {
public:
    Matrix2d(int width, int height);
    void flip(bool horizontal);
    void rotate(float degrees);
    void translate(float dx, float dy);
    LMV_POINT_F transformPoint(LMV_POINT_F p) const;
    LMV_POINT_F flipRotatePoint(LMV_POINT_F centre, LMV_POINT_F p) const;

    float m0 = 1, m1 = 0, m2 = 0, m3 = 1; // column-major 2 x 2
    float tx = 0, ty = 0;
    int width;
    int height;
};
