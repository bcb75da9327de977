/*
 * Works out crop geometry from records that hold centre and size as fractions of the image. The
 * angle folding in getNum90Rotations drives both the width and height exchange test and the
 * folding of flips and turns into a plain window. Aspect-aware functions measure in units of the
 * image height, so lengths along x and y compare directly. Matrix2d gathers flips and turns in its
 * 2 x 2 part and keeps its shift apart; flip and rotate multiply from opposite sides, so either
 * call order gives the same matrix.
 */
#include "parameters/CropGeometry.h"

#include <algorithm>
#include <cmath>

void CropSettings_Init(LMVCropSettings* crop)
{
    if (!crop)
        return;
    crop->bFlipX = false;
    crop->bFlipY = false;
    crop->crop_alpha = 0.0f;
    crop->crop_center_x = 0.5f;
    crop->crop_center_y = 0.5f;
    crop->crop_w = 1.0f;
    crop->crop_h = 1.0f;
    crop->angle45 = 0.0f;
}

CropRectPixels CropSettings_GetBoundingRect(const LMVCropSettings* crop, int width, int height)
{
    CropRectPixels r;
    if (!crop)
        return {0, 0, width, height};
    const double cx = double(crop->crop_center_x) * width, cy = double(crop->crop_center_y) * height;
    const double hw = 0.5 * double(crop->crop_w) * width, hh = 0.5 * double(crop->crop_h) * height;
    const double xs[2] = {std::clamp(cx - hw, 0.0, double(width)), std::clamp(cx + hw, 0.0, double(width))};
    const double ys[2] = {std::clamp(cy - hh, 0.0, double(height)), std::clamp(cy + hh, 0.0, double(height))};
    // A negative crop_w or crop_h swaps the two edges; sorting them keeps the size from going
    // negative.
    const double minX = std::min(xs[0], xs[1]), maxX = std::max(xs[0], xs[1]);
    const double minY = std::min(ys[0], ys[1]), maxY = std::max(ys[0], ys[1]);
    r.x = int(minX);
    r.y = int(minY);
    // Truncating the difference keeps the rectangle inside the image: edges 10.6 and 20.5 give x
    // 10 and width 9.
    r.width = int(maxX - minX);
    r.height = int(maxY - minY);
    return r;
}

int CropSettings_GetNumberOf90Rotations(const LMVCropSettings* crop)
{
    int a = crop ? int(crop->crop_alpha) : 0;
    while (a < 0)
        a += 360;
    while (a > 360)
        a -= 360;
    return a / 90;
}

int getNum90Rotations(float angle)
{
    // Far-out angles are folded in one step; the loops then only finish the last turn.
    if (!std::isfinite(angle))
        return 0;
    if (angle > 720.0f || angle < -720.0f)
        angle = std::fmod(angle, 360.0f);
    while (angle < 0.0f)
        angle += 360.0f;
    while (angle > 360.0f)
        angle -= 360.0f;
    // Results run from 0 to 4: -90 becomes 270 and gives 3, while exactly 360 is not folded and
    // gives 4, which both users here treat like no turn.
    return int(angle / 90.0f);
}

bool needSwapWH(float angle) { return getNum90Rotations(angle) % 2 == 1; }

float getFitScaleAndBoundRect(LMVCropSettings crop, float aspect, float* boundWidth, float* boundHeight)
{
    const double rad = double(crop.angle45) * M_PI / 180.0;
    const float s = float(std::fabs(std::sin(rad))), c = float(std::fabs(std::cos(rad)));
    const float w = crop.crop_w * aspect, h = crop.crop_h;
    const float boxH = h * c + w * s;
    const float boxW = h * s + w * c;
    // The centre stays put, so the room is twice the distance to the nearer edge: a centre y of
    // 0.3 leaves 0.6. A full square window turned by 45 degrees needs 1.414, has 1 and is scaled
    // by 0.707.
    const float roomV = 2.0f * std::min(crop.crop_center_y, 1.0f - crop.crop_center_y);
    const float roomH = 2.0f * std::min(crop.crop_center_x * aspect, aspect - crop.crop_center_x * aspect);
    float scale = 1.0f;
    if (boxH > 0.0f)
        scale = std::min(scale, roomV / boxH);
    if (boxW > 0.0f)
        scale = std::min(scale, roomH / boxW);
    if (boundWidth)
        *boundWidth = aspect > 0.0f ? boxW * scale / aspect : 0.0f;
    if (boundHeight)
        *boundHeight = boxH * scale;
    return scale;
}

LMVCropSettings getFlipRotated90(LMVCropSettings crop, float aspect)
{
    float x = crop.crop_center_x * aspect - 0.5f * aspect;
    float y = crop.crop_center_y - 0.5f;
    // Mirroring comes before turning; after an odd number of turns the same flip would act on the
    // other image axis.
    if (crop.bFlipX)
        x = -x;
    if (crop.bFlipY)
        y = -y;
    const int turns = getNum90Rotations(crop.crop_alpha);
    for (int i = 0; i < turns; ++i) {
        const float nx = -y, ny = x;
        x = nx;
        y = ny;
    }
    LMVCropSettings out = crop;
    // The moved centre already contains the flips and turns, so leaving them set would apply them
    // twice. angle45 passes through unchanged.
    out.bFlipX = false;
    out.bFlipY = false;
    out.crop_alpha = 0.0f;
    if (turns % 2 == 0) {
        out.crop_center_x = (x + 0.5f * aspect) / aspect;
        out.crop_center_y = 0.5f + y;
    } else {
        // After an odd turn the image is 1 wide and aspect high in these units, so only y is
        // divided. With aspect 2 and one turn, the centre (0.75, 0.5) goes to (0.5, 0.75).
        out.crop_center_x = x + 0.5f;
        out.crop_center_y = (y + 0.5f * aspect) / aspect;
        out.crop_w = crop.crop_h;
        out.crop_h = crop.crop_w;
    }
    return out;
}

Matrix2d::Matrix2d(int w, int h) : width(w), height(h) {}

void Matrix2d::flip(bool horizontal)
{
    if (horizontal) {
        m0 = -m0;
        m2 = -m2;
    } else {
        m1 = -m1;
        m3 = -m3;
    }
}

void Matrix2d::rotate(float degrees)
{
    while (degrees < 0.0f)
        degrees += 360.0f;
    while (degrees > 360.0f)
        degrees -= 360.0f;
    const double rad = double(degrees) * M_PI / 180.0;
    const float s = float(std::sin(rad)), c = float(std::cos(rad));
    // Copies are needed because m0 and m1 are overwritten before m2 and m3 are computed from them.
    const float a0 = m0, a1 = m1, b0 = m2, b1 = m3;
    m0 = c * a0 - s * b0;
    m1 = c * a1 - s * b1;
    m2 = s * a0 + c * b0;
    m3 = s * a1 + c * b1;
}

void Matrix2d::translate(float dx, float dy)
{
    tx += dx;
    ty += dy;
}

LMV_POINT_F Matrix2d::transformPoint(LMV_POINT_F p) const
{
    return {m0 * p.x + m2 * p.y + tx, m1 * p.x + m3 * p.y + ty};
}

// Reads the 2 x 2 part transposed compared with transformPoint, so a pure rotation turns the other
// way here: after rotate(90) the offset (1, 0) becomes (0, 1), against (0, -1) there. tx and ty
// are ignored.
LMV_POINT_F Matrix2d::flipRotatePoint(LMV_POINT_F centre, LMV_POINT_F p) const
{
    const float vx = p.x - centre.x, vy = p.y - centre.y;
    LMV_POINT_F r{m0 * vx + m1 * vy + centre.x, m2 * vx + m3 * vy + centre.y};
    r.x = std::clamp(r.x, 0.0f, float(width));
    r.y = std::clamp(r.y, 0.0f, float(height));
    return r;
}
