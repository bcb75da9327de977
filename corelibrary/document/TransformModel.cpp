/*
 * Combines flips, a rotation and a fine straightening angle into matrices and into a crop record.
 * The values are held apart and each matrix is computed on request, mirrors first and a single
 * rotation last.
 */
#include "document/TransformModel.h"

#include "document/CropSettings.h"
#include "parameters/LMVParams.h"

TransformModel::TransformModel(const CropSettings& settings)
{
    // Must run while m_rotation is still 0: with a rotation of 90 set first, flipH would toggle
    // m_flipV instead of m_flipH.
    if (settings.flipX)
        flipH();
    if (settings.flipY)
        flipV();
    m_rotation = wrap(0.0f + static_cast<float>(settings.rotation));
    m_angle45 = static_cast<float>(settings.angle45);
}

float TransformModel::wrap(float angle)
{
    // One turn at most is taken off, so 450 becomes 90 but 720 becomes 360; an angle such as -90
    // stays negative.
    if (angle >= 360.0f)
        return angle - 360.0f;
    if (angle <= -360.0f)
        return angle + 360.0f;
    return angle;
}

void TransformModel::flipH()
{
    if (m_rotation > 0.0f && m_rotation < 180.0f)
        m_flipV = !m_flipV;
    else
        m_flipH = !m_flipH;
}

void TransformModel::flipV()
{
    if (m_rotation > 0.0f && m_rotation < 180.0f)
        m_flipH = !m_flipH;
    else
        m_flipV = !m_flipV;
}

void TransformModel::rotate(float angle) { m_rotation = wrap(m_rotation + angle); }

QTransform TransformModel::getTransformation(bool withFineAngle) const
{
    QTransform t;
    if (m_flipH)
        t = t * m_mirrorH;
    if (m_flipV)
        t = t * m_mirrorV;
    return t * getRotationMatrix(withFineAngle);
}

QTransform TransformModel::getRotationMatrix(bool withFineAngle) const
{
    QTransform r;
    r.rotate(withFineAngle ? m_rotation + m_angle45 : m_rotation);
    return r;
}

LMVCropSettings TransformModel::getLMVCropSettings() const
{
    LMVCropSettings s{};
    s.bFlipX = m_flipH;
    s.bFlipY = m_flipV;
    s.crop_alpha = m_rotation;
    s.crop_center_x = 0.5f;
    s.crop_center_y = 0.5f;
    s.crop_w = 1.0f;
    s.crop_h = 1.0f;
    s.angle45 = m_angle45;
    return s;
}
