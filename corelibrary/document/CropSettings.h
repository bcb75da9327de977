#pragma once
// Value types of a fixed crop and of the head-crop parameters, copied by value.

#include <QRectF>

struct QHeadCropProperties {
    double headSize = 3.0;
    double offX = 0.0;
    double offY = 0.0;
    int widthRatio = 4;  // widthRatio:heightRatio is the aspect of the crop
    int heightRatio = 5;
    double targetHeadTopGap = 0.0;
    int type = 0;        // which face rectangle the head crop uses
    bool cropIsSet = false;
    int uiAR = 12;       // index of the aspect-ratio choice in the crop tool
    double uiCustomArW = 1.0;
    double uiCustomArH = 1.0;
};

struct CropSettings {
    bool flipX = false;
    bool flipY = false;
    double rotation = 0.0;
    double angle45 = 0.0;
    QRectF cropRect = QRectF(0.0, 0.0, 1.0, 1.0); // fractions of the image
    bool useAHC = false;
    QHeadCropProperties headCropProperties;
};
