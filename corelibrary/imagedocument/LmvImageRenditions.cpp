// The image document's renditions, their private copies, cropping and the cached film-strip
// thumbnail and preview, and the view properties.
#include "imagedocument/LmvImage.h"

#include "document/ImageModel.h"
#include "environment/Environment.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>

#include <cmath>
#include <memory>

namespace {

// Types in the order renditions are fetched and copied.
constexpr LmvImage::ImageType kOrder[4] = {LmvImage::OriginalFullSize, LmvImage::OriginalPreview,
                                           LmvImage::CorrectedFullSize, LmvImage::CorrectedPreview};

// Index into m_cachedCopies. It differs from the position in kOrder: CorrectedPreview is 2 here
// but comes last there. A combination of flags has no slot and gives -1.
int slot(LmvImage::ImageType type)
{
    switch (type) {
    case LmvImage::OriginalPreview: return 0;
    case LmvImage::OriginalFullSize: return 1;
    case LmvImage::CorrectedPreview: return 2;
    case LmvImage::CorrectedFullSize: return 3;
    }
    return -1;
}

// Draws the cropped, turned source centred on a transparent pixmap. The target is in logical
// units, and all drawing is done in device pixels.
QPixmap render(const QImage& source, const QRectF& viewRect, const QRectF& crop, const ImageModel& model, qreal ratio,
               QSize target, bool square)
{
    int W = static_cast<int>(std::lround(target.width() * ratio));
    int H = static_cast<int>(std::lround(target.height() * ratio));
    // Outside square mode the canvas shrinks to the crop's aspect so that no empty bars remain. A
    // 160 x 120 target at ratio 2 starts as 320 x 240, and a 1:1 crop makes it 240 x 240.
    if (!square && crop.height() > 0) {
        const float r = static_cast<float>(crop.width()) / static_cast<float>(crop.height());
        if (static_cast<float>(W) / static_cast<float>(H) > r)
            W = static_cast<int>(r * static_cast<float>(H));
        else
            H = static_cast<int>(static_cast<float>(W) / r);
    }
    // A very narrow or flat crop can round a side down to 0, which would give a null pixmap that
    // cannot be painted on.
    QPixmap pixmap(std::max(W, 1), std::max(H, 1));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // In square mode the crop covers the whole canvas and the surplus falls outside it; otherwise
    // the crop fits inside.
    const QSizeF fitted =
        crop.size().scaled(QSizeF(W, H), square ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const double k = crop.width() > 0 ? fitted.width() / crop.width() : 1.0;
    const QRectF M(crop.x() * k, crop.y() * k, crop.width() * k, crop.height() * k);
    // Later QTransform calls act first on a point, so points are scaled by k and then shifted,
    // which puts the crop's centre in the middle of the canvas.
    QTransform T = QTransform::fromTranslate(W / 2.0 - (M.width() / 2 + M.x()), H / 2.0 - (M.height() / 2 + M.y()));
    T.scale(k, k);
    // Has to be set before the next shift, because the crop is already measured from the view
    // rectangle's corner while the source is not.
    painter.setClipRect(T.mapRect(crop).toRect());
    T.translate(-viewRect.x(), -viewRect.y());
    // The view transform is applied to a point first, then the shift and the scale, so R is where
    // the whole source lands on the canvas.
    T = model.viewTransform() * T;
    const QRectF R = T.mapRect(QRectF(source.rect()));
    const QImage turned = source.transformed(model.transform(), Qt::FastTransformation);
    const QImage drawn =
        turned.scaled(R.size().toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(R.topLeft(), drawn);
    painter.end();
    // Set only after painting: on a pixmap with a device pixel ratio the painter would take the
    // coordinates as logical units and draw too large.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

// Returns a reference so that setImages can fill the member in place. Any value outside the first
// three cases ends up at the corrected full size.
QImage& LmvImage::rendition(ImageType type)
{
    switch (type) {
    case OriginalPreview: return m_originalPreview;
    case OriginalFullSize: return m_originalFullSize;
    case CorrectedPreview: return m_correctedPreview;
    case CorrectedFullSize: break;
    }
    return m_correctedFullSize;
}

// A private copy made by cacheImages wins over the rendition itself. The cast is needed only
// because rendition is not const; nothing is changed here.
QImage LmvImage::image(ImageType type) const
{
    const int s = slot(type);
    if (s < 0)
        return QImage();
    if (m_cachedCopies[s])
        return *m_cachedCopies[s];
    return const_cast<LmvImage*>(this)->rendition(type);
}

bool LmvImage::isPlatformOwned(const QImage& image) { return image.text(QStringLiteral("owned")) == QLatin1String("platform"); }

// Fetches the requested renditions from the platform, or clears them when there is none.
void LmvImage::setImages(ImageTypes types)
{
    for (ImageType type : kOrder) {
        if (!types.testFlag(type))
            continue;
        QImage& target = rendition(type);
        if (m_platform) {
            const bool original = type == OriginalPreview || type == OriginalFullSize;
            const bool full = type == OriginalFullSize || type == CorrectedFullSize;
            m_platform->getImage(target, original, full);
            // CorrectedPreview comes last in kOrder, so the other requested renditions are already
            // in place when the thumbnail is built.
            if (type == CorrectedPreview)
                createAndCacheThumbnail();
        } else {
            target = QImage();
        }
    }
    // The old copies must go before the signal, since image() prefers them and listeners would
    // otherwise read the previous picture.
    deleteCachedImages(types);
    emit requestImageChange(types);
    if (types.testFlag(OriginalFullSize))
        emit requestImageReadyForPrint();
}

void LmvImage::deleteCachedImages(ImageTypes types)
{
    for (ImageType type : kOrder) {
        if (!types.testFlag(type))
            continue;
        // A reference to the slot, so that the null is stored in the array and image() falls back
        // to the rendition.
        QImage*& copy = m_cachedCopies[slot(type)];
        delete copy;
        copy = nullptr;
    }
}

// Gives the document pixels of its own for each rendition that is marked as the platform's; the
// others need no copy and image() goes on returning them directly.
void LmvImage::cacheImages()
{
    deleteCachedImages(ImageTypes(OriginalPreview | OriginalFullSize | CorrectedPreview | CorrectedFullSize));
    bool any = false;
    for (ImageType type : kOrder) {
        const QImage& r = rendition(type);
        if (isPlatformOwned(r)) {
            // A copy has pixels of its own, and says so.
            auto* copy = new QImage(r.copy());
            copy->setText(QStringLiteral("owned"), QStringLiteral("app"));
            m_cachedCopies[slot(type)] = copy;
            any = true;
        }
    }
    // -1 sets every flag, so listeners reload all renditions even if only one was copied.
    if (any)
        emit requestImageChange(ImageTypes(-1));
}

// Applies the document's crop and rotation to any image of the same picture, whatever its size. A
// null image, or a crop that lies wholly outside, gives the input back unchanged.
QImage LmvImage::applyCropTo(const QImage& image)
{
    if (image.isNull())
        return image;
    CropSettings s = m_state->cropSettings;
    // The head crop is worked out anew from the face into a local copy, so the stored state does
    // not change. Without a face the stored rectangle is used.
    if (s.useAHC) {
        doFaceCalc(true);
        const QRectF r = rectForType(s.headCropProperties.type);
        if (r.width() > 0 && r.height() > 0)
            s.cropRect = headCropRectFor(s.headCropProperties, false, false);
    }
    ImageModel model;
    // With the image's own size given for both resolutions, the full-size crop rectangle comes out
    // in this image's pixels.
    model.setSize(image.size(), image.size());
    model.applyCrop(s);
    if (model.hasCrop() || model.transform().type() != QTransform::TxNone) {
        const QImage t = image.transformed(model.transform(), Qt::SmoothTransformation);
        // Rounding can push the rectangle a pixel past the edge, and copy would fill that part
        // with blank pixels.
        const QRect q = model.cropRectFullRes().toRect().intersected(t.rect());
        if (q.isEmpty())
            return image;
        return t.copy(q);
    }
    return image;
}

// Also the slot for crop and transform changes of the image model, which must be set although the
// geometry comes from a local model. Returns false without a preview, model or file path.
bool LmvImage::createAndCacheThumbnail()
{
    if (m_correctedPreview.width() < 1 || m_correctedPreview.height() < 1 || !m_imageModel || m_filePath.isEmpty())
        return false;
    ImageModel model;
    model.setSize(m_sizeLowRes, m_sizeFullRes);
    CropSettings s = m_state->cropSettings;
    model.applyCrop(s);
    if (s.useAHC) {
        doFaceCalc(true);
        const QRectF r = rectForType(s.headCropProperties.type);
        if (r.width() > 0 && r.height() > 0)
            s.cropRect = headCropRectFor(s.headCropProperties, false, false);
    }
    model.applyCrop(s);

    const QImage source = m_correctedPreview.copy();
    const QRectF view = model.viewTransform().mapRect(QRectF(source.rect()));
    const QRectF crop = model.cropRectLowRes();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QPixmap thumbnail = render(source, view, crop, model, ratio, Environment::thumbnailSize(),
                                     Environment::squareThumbnailsInFilmStrip());
    // The width is far beyond any need, so the preview height alone decides the size: a height of
    // 1000 with a 3:2 crop gives 1500 x 1000 at ratio 1.
    const QPixmap preview = render(source, view, crop, model, ratio, QSize(1000000, Environment::previewHeight()), false);

    const QString key = QDir::toNativeSeparators(m_filePath);
    const double a = static_cast<double>(thumbnail.width()) / thumbnail.height();
    // Read before the new value is stored. A file seen for the first time falls back to a and so
    // does not count as changed.
    const double old = Environment::aspectsCache.value(key, a);
    Environment::aspectsCache.insert(key, a);
    // The signal needs both pixmaps in the cache. Its second argument is true when the aspect
    // changed by more than a tiny relative rounding error, so that views know whether the layout
    // is affected.
    if (QPixmapCache::insert(key, thumbnail) && QPixmapCache::insert(previewCacheKey(key), preview))
        emit requestThumbChanged(m_filePath, std::fabs(old - a) * 1000000000000.0 > std::min(std::fabs(old), std::fabs(a)));
    return true;
}

// The value is stored before the signal, so a listener that reads it back sees the new one; an
// unchanged value sends nothing, which stops update loops. The setters below follow the same
// pattern.
void LmvImage::setIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    emit requestIndexChange(index);
}

void LmvImage::setLoadStatus(int status)
{
    if (status == m_loadStatus)
        return;
    m_loadStatus = status;
    emit requestLoadStatusChange(status);
}

void LmvImage::setVisibilityStatus(int status)
{
    if (status == m_visibilityStatus)
        return;
    m_visibilityStatus = status;
    emit requestVisibilityStatusChange(status);
}

void LmvImage::setAvailableImages(ImageTypes types)
{
    if (types == m_availableImages)
        return;
    m_availableImages = types;
    emit requestAvailableImagesChange(types);
}

// While the crop widget is active a request is dropped, not remembered, so it has to be made again
// afterwards.
void LmvImage::setShouldComputeFullRes(bool compute)
{
    if (m_inCropWidget || compute == m_shouldComputeFullRes)
        return;
    m_shouldComputeFullRes = compute;
    emit requestShouldComputeFullResChange(compute);
}

void LmvImage::setImageModel(ImageModel* model)
{
    if (model == m_imageModel)
        return;
    m_imageModel = model;
    if (model) {
        // Either change alters what the film strip shows, so the cached thumbnail and preview are
        // rebuilt.
        connect(model, &ImageModel::requestCropChange, this, &LmvImage::createAndCacheThumbnail);
        connect(model, &ImageModel::requestTransformChange, this, &LmvImage::createAndCacheThumbnail);
    }
    emit requestImageModelChange(model);
}
