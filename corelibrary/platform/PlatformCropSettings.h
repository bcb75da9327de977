#pragma once
// The platform layer's crop object: flips, a clockwise quarter-turn angle, a fine angle and the crop
// window as fractions of the image (centre y from the top), with its conversion from and to the
// public record and the mapping of a crop on the upright image onto a stored EXIF orientation.

#include "parameters/LMVParams.h"

#include <QRectF>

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

    bool bFlipX = false;
    bool bFlipY = false;
    float crop_alpha = 0.0f;
    float angle45 = 0.0f;
    float crop_center_x = 0.5f;
    float crop_center_y = 0.5f;
    float crop_w = 1.0f;
    float crop_h = 1.0f;
};
