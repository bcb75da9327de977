/*
 * Keeps an image's transforms and its pixel crop rectangles in step with the crop settings and
 * image sizes. Setters store their input, recompute what depends on it and emit signals. The
 * transform signal goes out before the crop rectangles are recomputed, so read those on the crop
 * signal.
 */
#include "document/ImageModel.h"

#include "document/CropSettings.h"
#include "document/TransformModel.h"

#include <cmath>

ImageModel::ImageModel(QObject* parent) : QObject(parent) {}

void ImageModel::applyCrop(const CropSettings& settings)
{
    const TransformModel model(settings);
    // The fine angle and the orientation must be set before setTransform(), which already computes
    // crop rectangles from them.
    m_angle45 = model.rotationAngle45();
    m_orientation = model.getTransformation(false);
    setTransform(model.getTransformation(true));
    m_crop = settings.cropRect;
    calcCropRects();
    emit requestCropChange();
}

void ImageModel::setTransform(const QTransform& transform)
{
    if (transform == m_transform)
        return;
    m_transform = transform;
    calcViewTransform();
    emit requestTransformChange();
    calcCropRects();
    emit requestCropChange();
}

void ImageModel::setCrop(const QRectF& crop)
{
    m_crop = crop;
    calcCropRects();
    emit requestCropChange();
}

void ImageModel::setSize(const QSize& previewSize, const QSize& fullSize)
{
    if (previewSize == m_previewSize && fullSize == m_fullSize)
        return;
    m_previewSize = previewSize;
    m_fullSize = fullSize;
    calcViewTransform();
    emit requestTransformChange();
    calcCropRects();
    emit requestCropChange();
}

void ImageModel::calcViewTransform()
{
    const QRectF r = m_transform.mapRect(QRectF(0, 0, m_fullSize.width(), m_fullSize.height()));
    m_viewTransform = m_transform * QTransform::fromTranslate(-r.x(), -r.y());
}

QRectF ImageModel::cropRectFor(const QSize& size) const
{
    if (!hasCrop()) {
        const QRect r = m_orientation.mapRect(QRect(0, 0, size.width(), size.height()));
        return QRectF(0, 0, r.width(), r.height());
    }
    const QRectF straight = m_orientation.mapRect(QRectF(0, 0, size.width(), size.height()));
    const QSizeF s = straight.size();
    QPointF c((m_crop.x() + 0.5 * m_crop.width()) * s.width(), (m_crop.y() + 0.5 * m_crop.height()) * s.height());
    const QSizeF d(m_crop.width() * s.width(), m_crop.height() * s.height());
    if (std::fabs(m_angle45) > 0.00001f) {
        // The centre moves into the box of the image turned by the fine angle.
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(m_angle45);
        t.translate(-c.x(), -c.y());
        // For a 100 x 100 image turned 45 degrees about (50, 50), the box starts at about -20.7,
        // so the centre becomes about 70.7, the middle of the 141.4 wide box.
        c -= t.mapRect(QRectF(QPointF(0, 0), s)).topLeft();
    }
    return QRectF(c - QPointF(d.width() / 2, d.height() / 2), d);
}

void ImageModel::calcCropRects()
{
    // Until both sizes are known, the rectangles keep their previous values.
    if (m_fullSize.width() < 1 || m_fullSize.height() <= 0 || m_previewSize.width() <= 0 || m_previewSize.height() <= 0)
        return;
    m_cropLowRes = cropRectFor(m_previewSize);
    m_cropFullRes = cropRectFor(m_fullSize);
}
