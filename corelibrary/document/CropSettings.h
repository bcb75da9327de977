#pragma once
// Value types of how an image is framed: flips, rotation, fine straightening, a normalised crop
// rectangle and, for automatic head crops, the head-crop parameters. Copied by value; stored in
// the image document's state, written as the "crop" element of crop presets and sidecars, and
// handed to the platform layer as LMVCropSettings.

#include <QRectF>

struct LMVCropSettings;
class QXmlStreamReader;
class QXmlStreamWriter;

struct QHeadCropProperties {
    double headSize = 3.0;         // crop height as a multiple of the face rectangle's height
    double offX = 0.0;             // crop centre from the face centre, percent of the crop width
    double offY = 0.0;             // likewise, percent of the crop height
    int widthRatio = 4;            // widthRatio:heightRatio is the aspect of the crop
    int heightRatio = 5;
    double targetHeadTopGap = 0.0; // wanted gap above the head, fraction of the crop height
    int type = 0;                  // which face rectangle the head crop uses
    bool cropIsSet = false;        // a head crop was applied (editor state)
    int uiAR = 12;                 // index of the aspect-ratio choice in the crop tool
    double uiCustomArW = 1.0;
    double uiCustomArH = 1.0;

    // One "head_crop_properties" element.
    void toXml(QXmlStreamWriter& writer) const;
    // Resets to the defaults, then reads the children of the "head_crop_properties" element the
    // reader stands on, up to its end element.
    QHeadCropProperties& fromXml(QXmlStreamReader& reader);
};

struct CropSettings {
    bool flipX = false;
    bool flipY = false;
    double rotation = 0.0;                        // degrees, a multiple of 90
    double angle45 = 0.0;                         // fine straightening, degrees
    QRectF cropRect = QRectF(0.0, 0.0, 1.0, 1.0); // fractions of the rotated image
    bool useAHC = false;                          // automatic head crop from the properties
    QHeadCropProperties headCropProperties;

    // The record of the platform layer: the crop turned back into the unrotated image's frame.
    LMVCropSettings toLMVSettings() const;
    // One "crop" element.
    void toXml(QXmlStreamWriter& writer) const;
    // Resets to the defaults, then reads the "crop" element the reader stands on.
    CropSettings& fromXml(QXmlStreamReader& reader);
    // Fuzzy on the numbers; the head-crop properties count only for automatic head crops, and
    // the editor's aspect-ratio choice and applied flag never.
    bool operator==(const CropSettings& other) const;
    bool operator!=(const CropSettings& other) const { return !(*this == other); }
};
