// Flip and rotation arithmetic, and the view geometry of a crop.
#include "document/CropSettings.h"
#include "document/ImageModel.h"
#include "document/TransformModel.h"

#include "parameters/LMVParams.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(TransformModel, RotationWrapsOnceAndFlipsFollowTheTurn)
{
    struct Case {
        double rotation;
        float expected;
    } wraps[] = {{450, 90}, {-360, 0}, {360, 0}, {270, 270}, {-450, -90}, {720, 360}};
    for (const Case& c : wraps) {
        CropSettings s;
        s.rotation = c.rotation;
        EXPECT_EQ(TransformModel(s).rotationAngle(), c.expected) << c.rotation;
    }
    // Each row flips once from a fresh model, so exactly one of the two flags is set; 179 and 180
    // sit on either side of the upper limit of the swapped range.
    struct Flip {
        float rotation;
        bool toggledV;
    } flips[] = {{0, false}, {90, true}, {179, true}, {180, false}, {270, false}, {-90, false}};
    for (const Flip& f : flips) {
        TransformModel m;
        m.rotate(f.rotation);
        m.flipH();
        EXPECT_EQ(m.isFlipV(), f.toggledV) << f.rotation;
        EXPECT_EQ(m.isFlipH(), !f.toggledV) << f.rotation;
    }
    CropSettings s;
    s.flipX = true;
    s.rotation = 90;
    s.angle45 = 3;
    // With the rotation applied first, flipX at 90 degrees would have ended up in the vertical
    // flag.
    TransformModel m(s);
    EXPECT_TRUE(m.isFlipH()) << "flips are taken before the rotation";
    const QTransform t = m.getTransformation(true);
    // The fine angle joins the rotation in one turn, 90 + 3 = 93, applied after the mirror.
    const QTransform expected = QTransform::fromScale(-1, 1) * QTransform().rotate(93);
    EXPECT_TRUE(qFuzzyCompare(t.m11(), expected.m11()) && qFuzzyCompare(t.m12(), expected.m12()));
    const LMVCropSettings l = m.getLMVCropSettings();
    EXPECT_TRUE(l.bFlipX);
    EXPECT_FALSE(l.bFlipY);
    // The fine angle is left out here, as it has a field of its own in the record.
    EXPECT_EQ(l.crop_alpha, 90.0f);
}

TEST(ImageModel, CropRectanglesAndSignals)
{
    ImageModel model;
    EXPECT_FALSE(model.hasCrop());
    QSignalSpy crops(&model, &ImageModel::requestCropChange);
    QSignalSpy transforms(&model, &ImageModel::requestTransformChange);
    model.setSize(QSize(300, 200), QSize(3000, 2000));
    EXPECT_EQ(crops.count(), 1);
    EXPECT_EQ(transforms.count(), 1);
    model.setSize(QSize(300, 200), QSize(3000, 2000));
    EXPECT_EQ(crops.count(), 1) << "same sizes: nothing";
    // Changing just the low-resolution size is enough to send both signals again.
    model.setSize(QSize(150, 100), QSize(3000, 2000));
    EXPECT_EQ(crops.count(), 2);
    EXPECT_EQ(transforms.count(), 2);

    model.applyCrop(CropSettings());
    EXPECT_TRUE(model.hasCrop()) << "the whole image counts as a crop";
    EXPECT_EQ(model.cropRectFullRes(), QRectF(0, 0, 3000, 2000));
    EXPECT_EQ(model.cropRectLowRes(), QRectF(0, 0, 150, 100));

    CropSettings turned;
    turned.rotation = 90;
    turned.cropRect = QRectF(0.25, 0.5, 0.5, 0.25);
    // Fractions refer to the turned image: x 0.25 * 2000 = 500, y 0.5 * 3000 = 1500, width 0.5 *
    // 2000 = 1000 and height 0.25 * 3000 = 750.
    model.applyCrop(turned);
    // The straightened full-size image is 2000 x 3000.
    EXPECT_EQ(model.cropRectFullRes(), QRectF(500, 1500, 1000, 750));
    // The view transform puts the turned image's box at the origin.
    const QRectF view = model.viewTransform().mapRect(QRectF(0, 0, 3000, 2000));
    EXPECT_NEAR(view.x(), 0, 1e-9);
    EXPECT_NEAR(view.y(), 0, 1e-9);
    EXPECT_NEAR(view.width(), 2000, 1e-9);

    CropSettings fine;
    fine.angle45 = 10;
    fine.cropRect = QRectF(0.25, 0.25, 0.5, 0.5);
    model.applyCrop(fine);
    // The centre moves by the top-left of the turned image's box.
    QTransform t;
    t.translate(1500, 1000).rotate(10).translate(-1500, -1000);
    // The box of the image turned by 10 degrees is about 3301.7 wide, so its left edge lies near
    // -150.9 and the crop centre moves from 1500 to about 1650.9. The crop's width still follows
    // the unturned image: 0.5 * 3000 = 1500.
    const QPointF shift = t.mapRect(QRectF(0, 0, 3000, 2000)).topLeft();
    EXPECT_NEAR(model.cropRectFullRes().center().x(), 1500 - shift.x(), 1e-6);
    EXPECT_NEAR(model.cropRectFullRes().width(), 1500, 1e-9);

    ImageModel noSizes;
    // A crop may arrive before the sizes do; the rectangle then stays null.
    noSizes.applyCrop(turned);
    EXPECT_TRUE(noSizes.cropRectFullRes().isNull()) << "no sizes: nothing computed";
}
