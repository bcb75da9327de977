/*
 * Converts crop records and works out crop rectangles from a window held as fractions of the image
 * and an angle of which only whole quarter turns count in the geometry. Records enter through
 * initWithLMVCropSettings, which adjusts angle and centre for the flips, while fillLMVCropSettings
 * copies the current fields out without undoing that. Counting the turns rewrites crop_alpha, so
 * the const methods count them on a copy through quarterTurns.
 */
#include "platform/PlatformCropSettings.h"

#include <cmath>

void PlatformCropSettings::toDefault()
{
    bFlipX = bFlipY = false;
    crop_alpha = 0.0f;
    angle45 = 0.0f;
    crop_center_x = crop_center_y = 0.5f;
    crop_w = crop_h = 1.0f;
}

std::unique_ptr<PlatformCropSettings> PlatformCropSettings::initWithLMVCropSettings(const LMVCropSettings* r)
{
    auto c = std::make_unique<PlatformCropSettings>();
    if (!r)
        return c;
    c->bFlipX = r->bFlipX;
    c->bFlipY = r->bFlipY;
    c->crop_alpha = r->crop_alpha;
    c->crop_center_x = r->crop_center_x;
    c->crop_center_y = r->crop_center_y;
    c->crop_w = r->crop_w;
    c->crop_h = r->crop_h;
    c->angle45 = r->angle45;
    // A mirror and a quarter turn do not commute: swapping their order reverses the turn, which is
    // a half turn of difference. So 90 becomes 270, and 270 becomes 450 and wraps to 90. Counting
    // the turns has already brought crop_alpha into 0..360, so one subtraction is enough.
    if (c->getNumber90Rotations() % 2 == 1 && (c->bFlipX != c->bFlipY)) {
        c->crop_alpha += 180.0f;
        if (c->crop_alpha > 360.0f)
            c->crop_alpha -= 360.0f;
    }
    if (c->bFlipX)
        c->crop_center_x = 1.0f - c->crop_center_x;
    if (c->bFlipY)
        c->crop_center_y = 1.0f - c->crop_center_y;
    return c;
}

std::unique_ptr<PlatformCropSettings> PlatformCropSettings::initWithCropSettings(const PlatformCropSettings* other)
{
    auto c = std::make_unique<PlatformCropSettings>();
    if (other)
        *c = *other;
    return c;
}

void PlatformCropSettings::fillLMVCropSettings(LMVCropSettings* r) const
{
    if (!r)
        return;
    r->bFlipX = bFlipX;
    r->bFlipY = bFlipY;
    r->crop_alpha = crop_alpha;
    r->crop_center_x = crop_center_x;
    r->crop_center_y = crop_center_y;
    r->crop_w = crop_w;
    r->crop_h = crop_h;
    r->angle45 = angle45;
}

int PlatformCropSettings::getNumber90Rotations()
{
    // An infinite angle would keep the loops below running forever, and a NaN has no defined
    // conversion to int.
    if (!std::isfinite(crop_alpha))
        crop_alpha = 0.0f;
    // fmod keeps the loops short for huge angles, and is needed because subtracting 360 from a
    // very large float may not change it.
    if (crop_alpha > 720.0f || crop_alpha < -720.0f)
        crop_alpha = std::fmod(crop_alpha, 360.0f);
    while (crop_alpha < 0.0f)
        crop_alpha += 360.0f;
    while (crop_alpha > 360.0f)
        crop_alpha -= 360.0f;
    // The division truncates, so 179 degrees count as one turn.
    return int(crop_alpha / 90.0f);
}

bool PlatformCropSettings::isFullCrop() const
{
    // The defaults 0.5 and 1 are exact in float, so exact comparison recognises them; a window
    // that is off by a rounding error counts as a crop.
    return crop_center_x == 0.5f && crop_center_y == 0.5f && crop_w == 1.0f && crop_h == 1.0f;
}

bool PlatformCropSettings::needCropRotate()
{
    // The turns are counted, and crop_alpha normalised, only when the window is full, because ||
    // stops at the first true operand.
    return !isFullCrop() || getNumber90Rotations() != 0 || bFlipX || bFlipY || angle45 != 0.0f;
}

QRectF PlatformCropSettings::getCropRectInImageSize(int width, int height) const
{
    const float x = (crop_center_x - crop_w / 2.0f) * float(width);
    const float y = (crop_center_y - crop_h / 2.0f) * float(height);
    return QRectF(x, y, crop_w * float(width), crop_h * float(height));
}

QRectF PlatformCropSettings::getRectInImageSize(int width, int height) const
{
    const double x = (crop_center_x - crop_w / 2.0) * width;
    // Here y is measured from the bottom edge, unlike in getCropRectInImageSize. With height 100,
    // centre y 0.3 and crop_h 0.4 the window starts 10 below the top, and y is 100 - 40 - 10 = 50.
    const double y = height - height * crop_h - (crop_center_y - crop_h / 2.0) * height;
    return QRectF(x, y, crop_w * width, crop_h * height);
}

namespace {

// Quarter turns of the angle in 0..3, without storing the normalised angle back.
int quarterTurns(float alpha)
{
    // The probe takes the normalisation in place of the caller's object, and the modulo folds the
    // 4 turns of 360 degrees to 0.
    PlatformCropSettings probe;
    probe.crop_alpha = alpha;
    return probe.getNumber90Rotations() % 4;
}

// `turns` clockwise quarter turns of a point around `center` (y points down).
QPointF turnedAround(QPointF p, const QPointF& center, int turns)
{
    // Negative counts fold to the inverse turn: -1 becomes 3.
    turns = ((turns % 4) + 4) % 4;
    for (int i = 0; i < turns; ++i) {
        const QPointF d = p - center;
        // With y pointing down, the offset (1, 0) to the right of the centre becomes (0, 1) below
        // it, which is clockwise.
        p = center + QPointF(-d.y(), d.x());
    }
    return p;
}

// After a turn the two corners may no longer be top left and bottom right; normalized() makes
// width and height non-negative again.
QRectF rectTurnedAround(const QRectF& rect, const QPointF& center, int turns)
{
    // Quarter turns keep the rectangle axis-aligned: two opposite corners fix it.
    return QRectF(turnedAround(rect.topLeft(), center, turns), turnedAround(rect.bottomRight(), center, turns))
        .normalized();
}

} // namespace

QPointF PlatformCropSettings::flipRotateAroundUnitCenter(double x, double y) const
{
    // The turn has to precede the mirroring. With one turn and bFlipY, (0.2, 0.5) goes to (0.5,
    // 0.2) and then to (0.5, 0.8).
    QPointF p = turnedAround(QPointF(x, y), QPointF(0.5, 0.5), quarterTurns(crop_alpha));
    if (bFlipX)
        p.setX(1.0 - p.x());
    if (bFlipY)
        p.setY(1.0 - p.y());
    return p;
}

QRectF PlatformCropSettings::getRectInRotatedImageRect(const QRectF& rect) const
{
    const QPointF c = flipRotateAroundUnitCenter(crop_center_x, crop_center_y);
    // `rect` already has the turned proportions, so an odd count exchanges the fractions. For a
    // 400 x 200 image turned into 200 x 400, crop_w 0.5 and crop_h 1 give a window of 200 x 200.
    const bool odd = quarterTurns(crop_alpha) % 2 == 1;
    const double w = (odd ? crop_h : crop_w) * rect.width();
    const double h = (odd ? crop_w : crop_h) * rect.height();
    const double cx = rect.x() + c.x() * rect.width(), cy = rect.y() + c.y() * rect.height();
    return QRectF(cx - w / 2.0, cy - h / 2.0, w, h);
}

QSizeF PlatformCropSettings::getCropRotateSizeForImageSize(int width, int height) const
{
    const double w = double(crop_w) * width, h = double(crop_h) * height;
    return quarterTurns(crop_alpha) % 2 == 1 ? QSizeF(h, w) : QSizeF(w, h);
}

QRectF PlatformCropSettings::getRectRotatedAround(const QRectF& rect, const QPointF& center) const
{
    return rectTurnedAround(rect, center, quarterTurns(crop_alpha));
}

QRectF PlatformCropSettings::getRectRotatedBackAround(const QRectF& rect, const QPointF& center) const
{
    return rectTurnedAround(rect, center, -quarterTurns(crop_alpha));
}

std::unique_ptr<PlatformCropSettings> PlatformCropSettings::getCropSettingsForEXIFOrientation(
    int orientation, const PlatformCropSettings* crop, int width, int height)
{
    if (!crop)
        return nullptr;
    auto r = initWithCropSettings(crop);
    // Orientation 1 and values outside the EXIF range leave the crop as it is.
    if (orientation < 2 || orientation > 8)
        return r;
    const double W = width, H = height;
    // Takes a pixel position on the upright image to the stored W x H image. For 5 to 8 the
    // upright image is H x W, so x runs up to H and y up to W. With 400 x 300 stored and
    // orientation 6, the upright corner (0, 0) goes to (0, 300), the stored bottom left.
    auto map = [&](double x, double y, double& ox, double& oy) {
        switch (orientation) {
        case 2: ox = W - x; oy = y; break;
        case 3: ox = W - x; oy = H - y; break;
        case 4: ox = x; oy = H - y; break;
        case 5: ox = y; oy = x; break;
        case 6: ox = y; oy = H - x; break;
        case 7: ox = W - y; oy = H - x; break;
        case 8: ox = W - y; oy = x; break;
        default: ox = x; oy = y; break;
        }
    };
    const bool mirrored = orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
    // A mirror reverses the sense of a turn, so 90 and 270 trade places; other angles pass
    // unchanged.
    if (mirrored) {
        if (r->crop_alpha == 90.0f)
            r->crop_alpha = 270.0f;
        else if (r->crop_alpha == 270.0f)
            r->crop_alpha = 90.0f;
    }
    const bool swap = orientation >= 5;
    const double uw = swap ? H : W, uh = swap ? W : H;
    double cx, cy;
    map(uw * crop->crop_center_x, uh * crop->crop_center_y, cx, cy);
    // An empty image side would divide by zero, so it gets the centred, full window instead.
    r->crop_center_x = float(W > 0 ? cx / W : 0.5);
    r->crop_center_y = float(H > 0 ? cy / H : 0.5);
    const double sw = crop->crop_w * uw, sh = crop->crop_h * uh;
    // Sizes change axis with the image: at 400 x 300 stored and orientation 6, crop_w 0.5 is 150
    // of 300 upright pixels and becomes crop_h 150 / 300 = 0.5.
    r->crop_w = float(W > 0 ? (swap ? sh : sw) / W : 1.0);
    r->crop_h = float(H > 0 ? (swap ? sw : sh) / H : 1.0);
    return r;
}
