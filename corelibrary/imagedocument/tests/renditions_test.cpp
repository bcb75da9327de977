// Renditions, private copies, cropping, the head-cropped thumbnail of astronaut.jpg, the view
// properties and the face-list model.
#include "imagedocument/LmvImage.h"
#include "imagedocument/SFBFacesModel.h"

#include "document/ImageModel.h"
#include "environment/Environment.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include <QDir>
#include <QPixmapCache>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ts = lumivo::testsupport;

namespace {

// Loads a picture into a new document that has a platform but no detector. A failed load gives
// null, so callers assert on the result first.
std::unique_ptr<LmvImage> openDocument(const char* name)
{
    const QString path = QString::fromStdString(ts::photoPath(name));
    auto doc = std::make_unique<LmvImage>(path);
    auto* platform = new QLMVPlatform(QLMVPlatform::NoPrecalc, doc.get());
    doc->setPlatform(platform);
    if (platform->loadImageFromFile(path, nullptr, 2400, nullptr, nullptr, nullptr) != 0)
        return nullptr;
    int width = 0, height = 0;
    platform->getImageProperties(nullptr, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The sizes can only be set after the load, since both are read from the loaded picture.
    doc->setImageSizes(QSize(width, height), platform->lowResImageSize());
    return doc;
}

} // namespace

TEST(LmvImageRenditions, FetchCopyAndSignals)
{
    std::unique_ptr<LmvImage> doc = openDocument("coffee.jpg");
    ASSERT_TRUE(doc);
    // The spies are attached before the images are set, because a spy records only what is emitted
    // after its creation.
    QSignalSpy images(doc.get(), &LmvImage::requestImageChange);
    QSignalSpy print(doc.get(), &LmvImage::requestImageReadyForPrint);
    doc->setImages(LmvImage::ImageTypes(LmvImage::OriginalFullSize | LmvImage::CorrectedPreview));
    // Two renditions requested in one call are announced together by a single signal, not by one
    // signal for each type.
    ASSERT_EQ(images.count(), 1);
    EXPECT_EQ(print.count(), 1);
    EXPECT_EQ(doc->image(LmvImage::OriginalFullSize).size(), QSize(600, 400));
    EXPECT_FALSE(doc->image(LmvImage::CorrectedPreview).isNull());
    // Asking for a type that has no image gives a null image, so callers can test the result
    // instead of checking the type first.
    EXPECT_TRUE(doc->image(static_cast<LmvImage::ImageType>(3)).isNull());

    // Replaces images that may still belong to the platform with private copies. Afterwards both
    // renditions must still be there, and neither may be marked as the platform's.
    doc->cacheImages();
    for (LmvImage::ImageType t : {LmvImage::OriginalFullSize, LmvImage::CorrectedPreview}) {
        const QImage shown = doc->image(t);
        EXPECT_FALSE(shown.isNull());
        if (LmvImage::isPlatformOwned(doc->image(t)))
            ADD_FAILURE() << "a private copy is the application's own";
    }
    // Without a platform there is nothing to fetch from: the request leaves the rendition null,
    // and cropping a null image gives a null image back.
    LmvImage bare(QStringLiteral("x.jpg"));
    bare.setImages(LmvImage::ImageTypes(LmvImage::OriginalPreview));
    EXPECT_TRUE(bare.image(LmvImage::OriginalPreview).isNull());
    EXPECT_TRUE(bare.applyCropTo(QImage()).isNull());

    QImage owned(4, 4, QImage::Format_RGB888);
    // Ownership travels with the image as a text entry. Only the value decides: the same key with
    // another value no longer counts as platform-owned.
    owned.setText(QStringLiteral("owned"), QStringLiteral("platform"));
    EXPECT_TRUE(LmvImage::isPlatformOwned(owned));
    owned.setText(QStringLiteral("owned"), QStringLiteral("app"));
    EXPECT_FALSE(LmvImage::isPlatformOwned(owned));
}

// Cropping needs neither a platform nor a loaded picture; it works on the image passed in and the
// document's crop settings.
TEST(LmvImageRenditions, ApplyCropTo)
{
    LmvImage doc(QStringLiteral("x.jpg"));
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    EXPECT_EQ(doc.applyCropTo(image).size(), QSize(200, 100)) << "the default crop keeps the whole image";
    CropSettings c;
    // Crop rectangles are fractions of the image. On 200 x 100 pixels this one starts at (50, 50)
    // and measures 100 x 50.
    c.cropRect = QRectF(0.25, 0.5, 0.5, 0.5);
    doc.setCropSettings(c);
    EXPECT_EQ(doc.applyCropTo(image).size(), QSize(100, 50));
    c.rotation = 90;
    // The crop applies to the rotated picture. Turned by 90 degrees, 200 x 100 becomes 100 x 200,
    // and its upper half is 100 x 100. Cropping before turning would give 50 x 200 instead.
    c.cropRect = QRectF(0, 0, 1, 0.5);
    doc.setCropSettings(c);
    EXPECT_EQ(doc.applyCropTo(image).size(), QSize(100, 100));
}

// Goes from crop settings through face detection to the pixmap cache, then looks at the pixels to
// see that the thumbnail really shows the face.
TEST(LmvImageRenditions, HeadCroppedThumbnailOfTheAstronaut)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    ts::FaceEngines e = ts::loadFaceEngines();
    // The local object keeps owning the engines, so the registrations are taken back at the end of
    // the test, before it is destroyed.
    Environment::setAiEngineFDback(e.back.get());
    Environment::setAiEngineFDfront(e.front.get());
    Environment::setAiEngineFacemesh(e.mesh.get());
    Environment::setAiEngineFaceshape(e.shape.get());
    std::unique_ptr<LmvImage> doc = openDocument("astronaut.jpg");
    ASSERT_TRUE(doc);
    CropSettings s;
    // No rectangle is given, only the wish for an automatic head crop, so the region has to come
    // from the face calculation.
    s.useAHC = true;
    s.headCropProperties.type = 0;
    doc->setCropSettings(s);
    ImageModel model;
    QSignalSpy thumbs(doc.get(), &LmvImage::requestThumbChanged);
    doc->setImageModel(&model);
    doc->setImages(LmvImage::ImageTypes(LmvImage::CorrectedPreview));
    // More than one announcement is allowed, and the checks look at the last one.
    ASSERT_GE(thumbs.count(), 1);
    EXPECT_EQ(thumbs.last().at(0).toString(), doc->filePath());
    EXPECT_FALSE(thumbs.last().at(1).toBool()) << "square thumbnails never change their aspect";

    QPixmap thumbnail, preview;
    // The caches are keyed by the path with native separators. The thumbnail and its aspect use
    // this key directly, while the preview uses a key derived from it.
    const QString key = QDir::toNativeSeparators(doc->filePath());
    ASSERT_TRUE(QPixmapCache::find(key, &thumbnail));
    ASSERT_TRUE(QPixmapCache::find(LmvImage::previewCacheKey(key), &preview));
    EXPECT_EQ(thumbnail.size(), QSize(112, 112));
    EXPECT_EQ(preview.height(), 200);
    // At a height of 200 a 4:5 crop is 160 wide; one pixel is left for rounding.
    EXPECT_NEAR(preview.width(), 160, 1) << "the preview shows the whole 4:5 crop";
    // The cached aspect is that of the square thumbnail, not the 0.8 of the preview.
    EXPECT_DOUBLE_EQ(Environment::aspectsCache.value(key), 1.0);

    // The head-cropped thumbnail is the face: skin-coloured in its middle, not the flag or the
    // suit of the whole picture.
    const QImage t = thumbnail.toImage().convertToFormat(QImage::Format_RGB32);
    const QColor middle = t.pixelColor(56, 56);
    EXPECT_GT(middle.red(), middle.blue() + 30) << "skin is red-dominant";
    EXPECT_GT(middle.red(), 120);
    // The result of saving is ignored, so this copy has no influence on the outcome of the test.
    thumbnail.save(QString::fromLocal8Bit(qgetenv("LUMIVO_THUMBNAIL_OUT")));

    Environment::setAiEngineFDback(nullptr);
    Environment::setAiEngineFDfront(nullptr);
    Environment::setAiEngineFacemesh(nullptr);
    Environment::setAiEngineFaceshape(nullptr);
}

TEST(LmvImageProperties, SettersEmitOnChange)
{
    LmvImage doc(QStringLiteral("x.jpg"));
    QSignalSpy index(&doc, &LmvImage::requestIndexChange);
    doc.setIndex(3);
    doc.setIndex(3);
    // Only the first call changes the index; setting the value it already has stays silent.
    EXPECT_EQ(index.count(), 1);
    QSignalSpy full(&doc, &LmvImage::requestShouldComputeFullResChange);
    doc.setIsInCropWidget(true);
    doc.setShouldComputeFullRes(true);
    EXPECT_EQ(full.count(), 0) << "ignored while in the crop tool";
    doc.setIsInCropWidget(false);
    // The same value now counts as a change, which shows that the call made in the crop tool was
    // dropped and not remembered for later.
    doc.setShouldComputeFullRes(true);
    EXPECT_EQ(full.count(), 1);
    QSignalSpy models(&doc, &LmvImage::requestImageModelChange);
    ImageModel model;
    doc.setImageModel(&model);
    // Null detaches the model and is announced like any other change. The model is declared after
    // the document and is destroyed first, so it is detached while both still exist.
    doc.setImageModel(nullptr);
    ASSERT_EQ(models.count(), 2);
    EXPECT_EQ(models.last().at(0).value<ImageModel*>(), nullptr);
    EXPECT_FALSE(doc.createAndCacheThumbnail()) << "no corrected preview";
}

// Builds one face eye by eye, tries an eye too many, then removes it.
TEST(SFBFacesModel, AddingEyesAndRemovingFaces)
{
    LmvImage doc(QStringLiteral("x.jpg"));
    SFBFacesModel model(&doc);
    EXPECT_TRUE(model.faces().isEmpty());
    model.startFaceCreation();
    EXPECT_TRUE(model.isAddingFaces());
    // New faces get ids counting down from -10, so the first is -11. This keeps them apart from
    // -1, which marks an empty face.
    EXPECT_EQ(model.currentlyAddedFaceId(), -11);
    // The pair reads (completed, rejected). The first eye gives neither, the second completes the
    // face, and a third is rejected and leaves the finished face valid.
    EXPECT_EQ(model.addEye({100, 100}), qMakePair(false, false));
    EXPECT_EQ(model.addEye({160, 100}), qMakePair(true, false));
    EXPECT_EQ(model.addEye({130, 140}), qMakePair(false, true));
    EXPECT_TRUE(model.face(-11).isValid());
    QSignalSpy deleted(&model, &SFBFacesModel::requestFaceDelete);
    model.removeFace(42);
    EXPECT_EQ(deleted.count(), 1) << "emitted also for an id without a face";
    model.removeFace(-11);
    // Looking up a missing id gives a default face with id -1, so a removed face shows up as empty
    // and not as an error.
    EXPECT_TRUE(model.face(-11).isEmpty());
}
