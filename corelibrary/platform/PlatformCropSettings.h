#pragma once
// The platform layer's crop object: flips, a clockwise quarter-turn angle, a fine angle and the crop
// window as fractions of the image (centre y from the top), with its conversion from and to the
// public record and the mapping of a crop on the upright image onto a stored EXIF orientation.

#include "parameters/LMVParams.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <memory>

class PlatformCropSettings {
public:
    PlatformCropSettings() { toDefault(); }

    // From the public record: one flip with an odd number of quarter turns adds a half turn, and a
    // flip mirrors the centre.
    static std::unique_ptr<PlatformCropSettings> initWithLMVCropSettings(const LMVCropSettings* record);
    static std::unique_ptr<PlatformCropSettings> initWithCropSettings(const PlatformCropSettings* other);
    // The window of `crop` (on the upright image) on a stored image of width x height in the given
    // EXIF orientation; null without a crop.
    static std::unique_ptr<PlatformCropSettings> getCropSettingsForEXIFOrientation(int orientation,
                                                                                   const PlatformCropSettings* crop,
                                                                                   int width, int height);

    void toDefault();
    void fillLMVCropSettings(LMVCropSettings* record) const;
    // Normalises crop_alpha into 0..360 and answers its quarter turns (360 gives 4).
    int getNumber90Rotations();
    bool isFullCrop() const;
    bool needCropRotate();
    QRectF getCropRectInImageSize(int width, int height) const;
    QRectF getRectInImageSize(int width, int height) const;

    // Geometry in the frame the flip step produces: the pixels are turned clockwise by the
    // quarter turns first and mirrored afterwards, all with a top-left origin.
    // Where a point of the unit square lands after the turns and flips, around (0.5, 0.5).
    QPointF flipRotateAroundUnitCenter(double x, double y) const;
    // The crop window inside `rect`, the rectangle of the flipped and turned image.
    QRectF getRectInRotatedImageRect(const QRectF& rect) const;
    // The window's pixel size on an image of width x height once the quarter turns are done.
    QSizeF getCropRotateSizeForImageSize(int width, int height) const;
    // `rect` turned clockwise by the quarter turns around `center`, and the inverse.
    QRectF getRectRotatedAround(const QRectF& rect, const QPointF& center) const;
    QRectF getRectRotatedBackAround(const QRectF& rect, const QPointF& center) const;

    bool bFlipX = false;
    bool bFlipY = false;
    float crop_alpha = 0.0f;
    float angle45 = 0.0f;
    float crop_center_x = 0.5f;
    float crop_center_y = 0.5f;
    float crop_w = 1.0f;
    float crop_h = 1.0f;
};
