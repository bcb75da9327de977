#pragma once
// The geometry a view of an image document needs: the transforms of its crop settings and the crop
// rectangle in preview and full-size pixels.

#include <QObject>
#include <QRectF>
#include <QSize>
#include <QTransform>

struct CropSettings;

class ImageModel : public QObject {
    Q_OBJECT
public:
    explicit ImageModel(QObject* parent = nullptr);

    void applyCrop(const CropSettings& settings);
    // Recomputes the view transform without signals.
    void calcViewTransform();
    bool hasCrop() const { return m_crop.width() > 0 && m_crop.height() > 0; }

    QTransform transform() const { return m_transform; }
    QTransform orientation() const { return m_orientation; }
    QTransform viewTransform() const { return m_viewTransform; }
    QRectF crop() const { return m_crop; }
    QRectF cropRectLowRes() const { return m_cropLowRes; }
    QRectF cropRectFullRes() const { return m_cropFullRes; }
    float angle45() const { return m_angle45; }

public slots:
    void setTransform(const QTransform& transform);
    void setCrop(const QRectF& crop);
    void setSize(const QSize& previewSize, const QSize& fullSize);

signals:
    void requestCropChange();
    void requestTransformChange();

private:
    void calcCropRects();
    QRectF cropRectFor(const QSize& size) const;

    float m_angle45 = 0.0f;
    QTransform m_orientation;   // flips and rotation without the fine angle
    QTransform m_transform;     // flips, rotation and the fine angle
    QTransform m_viewTransform; // transform, then the full-size image's box moved to the origin
    QRectF m_crop;              // normalised
    QRectF m_cropLowRes;
    QRectF m_cropFullRes;
    QSize m_previewSize{-1, -1};
    QSize m_fullSize{-1, -1};
};
