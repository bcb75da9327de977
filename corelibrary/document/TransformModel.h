#pragma once
// Flip and rotation arithmetic of the view: flips, a rotation wrapped by one turn, and a fine
// straightening angle, turned into QTransforms (row vectors: in A x B the mapping of A comes first).

#include <QTransform>

struct CropSettings;
struct LMVCropSettings;

class TransformModel {
public:
    TransformModel() = default;
    explicit TransformModel(const CropSettings& settings);

    // A mirror across the screen's vertical axis; with the picture turned by a quarter, that is
    // the other axis of the picture.
    void flipH();
    void flipV();
    void rotate(float angle);
    void setAngle45(float angle) { m_angle45 = angle; }
    float rotationAngle() const { return m_rotation; }
    float rotationAngle45() const { return m_angle45; }
    bool isFlipH() const { return m_flipH; }
    bool isFlipV() const { return m_flipV; }

    QTransform getTransformation(bool withFineAngle) const;
    QTransform getRotationMatrix(bool withFineAngle) const;
    // Flips and rotation; the crop fields are the whole image, the fine angle the model's.
    LMVCropSettings getLMVCropSettings() const;

private:
    static float wrap(float angle);

    bool m_flipH = false;
    bool m_flipV = false;
    float m_rotation = 0.0f;
    float m_angle45 = 0.0f;
    QTransform m_mirrorH = QTransform::fromScale(-1, 1);
    QTransform m_mirrorV = QTransform::fromScale(1, -1);
};
