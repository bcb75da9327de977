// The image document's faces: the face calculation (face mesh, and with the auto-crop the face
// and head rectangles and the top of the head), the hand-over to the platform, and head crops.
#include "imagedocument/LmvImage.h"

#include "environment/Environment.h"
#include "faces/LMVAutoCrop.h"
#include "faces/LMVFaceMesh.h"
#include "imagedocument/SFBFacesModel.h"

#include <QLoggingCategory>
#include <QSizeF>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A face counts as a whole mesh only with exactly this many landmarks, and each landmark takes
// three floats in the buffers handed out, so one face fills 478 * 3 = 1434 floats.
constexpr int kPoints = 478;
constexpr int kBlendShapes = 52;

// Copies field by field into the record LMVAutoCrop works on, so a field added to both structs has
// to be added here as well or the auto-crop will not see it.
HeadCropProperties plain(const QHeadCropProperties& q)
{
    HeadCropProperties p;
    p.headSize = q.headSize;
    p.offX = q.offX;
    p.offY = q.offY;
    p.widthRatio = q.widthRatio;
    p.heightRatio = q.heightRatio;
    p.targetHeadTopGap = q.targetHeadTopGap;
    p.cropIsSet = q.cropIsSet;
    p.uiAR = q.uiAR;
    p.uiCustomArW = q.uiCustomArW;
    p.uiCustomArH = q.uiCustomArH;
    p.type = q.type;
    return p;
}

// Turns a rectangle given in fractions of the image into pixels of the given size: x = 0.25 on a
// width of 4000 becomes 1000.
QRectF scaled(const LMVRECTF& r, const QSize& size)
{
    return QRectF(static_cast<double>(r.x * static_cast<float>(size.width())),
                  static_cast<double>(r.y * static_cast<float>(size.height())),
                  static_cast<double>(r.width * static_cast<float>(size.width())),
                  static_cast<double>(r.height * static_cast<float>(size.height())));
}

} // namespace

// A platform set after the face calculation gets the stored meshes at once, because doFaceCalc
// does not run again while m_faceCalcStarted is set.
void LmvImage::setPlatform(QLMVPlatform* platform)
{
    if (platform == m_platform)
        return;
    m_platform = platform;
    if (m_platform && m_faceCalcStarted)
        m_platform->setDetectionFacemesh(m_meshFaceCount, m_meshLandmarks, m_meshBlendShapes, kPoints,
                                         m_detection.skinToneId);
}

void LmvImage::setImageSizes(QSize fullSize, QSize previewSize)
{
    if (fullSize == m_sizeFullRes && previewSize == m_sizeLowRes)
        return;
    m_sizeFullRes = fullSize;
    m_sizeLowRes = previewSize;
    emit requestImageSizeChange();
}

void LmvImage::setDetector(LMVDetector* detector, bool needsPostprocessBGinDetector)
{
    QMutexLocker lock(&m_imageMutex);
    // The document owns the record it was given; one replaced by a new one is released here,
    // unless the caller hands the same record again.
    if (m_detector && m_detector != detector)
        delete m_detector;
    m_detector = detector;
    m_detectorStrengthApplied = false;
    m_needsPostprocessBGinDetector = needsPostprocessBGinDetector;
}

// Returns false without a detector record or before its background detection is done, and then
// leaves the colour untouched. A null pointer is accepted from a caller who only wants to know
// whether a colour exists.
bool LmvImage::getDetectorBG(unsigned int* colour)
{
    QMutexLocker lock(&m_imageMutex);
    if (!m_detector || !m_detector->bDoneBGDetection)
        return false;
    if (colour)
        *colour = m_detector->rgbBG;
    return true;
}

// The buffers come from calloc in doFaceCalc, so they must go through free and not delete.
// Clearing the pointers and the count together makes a second call harmless; pointers handed out
// earlier by getFacemeshDetection are dead after this.
void LmvImage::freeFaceBuffers()
{
    std::free(m_meshLandmarks);
    std::free(m_meshBlendShapes);
    m_meshLandmarks = nullptr;
    m_meshBlendShapes = nullptr;
    m_meshFaceCount = 0;
}

// Clearing the flag is what lets the next doFaceCalc run again; nothing is calculated here.
void LmvImage::resetFacemeshDetection()
{
    freeFaceBuffers();
    m_faceCalcStarted = false;
}

// Does its work once and then answers from the stored rectangle until resetFacemeshDetection is
// called. The call that does the work decides by calcAutocrop whether the rectangles and the top
// of the head are filled. The result tells whether there is a face rectangle, so a run for the
// mesh alone returns false even when it finds faces.
bool LmvImage::doFaceCalc(bool calcAutocrop)
{
    if (m_platform && !m_faceCalcStarted) {
        m_faceRectFull = QRectF();
        m_headRect3Full = QRectF();
        m_topOfHead = 0.0f;
        // Set before the work and left set when it fails, so an image without a usable buffer or
        // face is not searched again on each call.
        m_faceCalcStarted = true;

        int width = 0, height = 0, stride = 0;
        bool bgr = false, alpha = false;
        uint8_t* pixels = m_platform->getOriginalFullBuffer8(&width, &height, &stride, &bgr, &alpha, false);
        // The face mesh reads red first only: a blue-first buffer is handed over as a red-first copy.
        std::vector<uint8_t> redFirst;
        // The vector is declared outside this block because pixels may point into it until
        // detection is over. If the copy fails, the null pointer skips detection and the platform
        // is told of zero faces.
        if (pixels && width > 0 && height > 0 && bgr) {
            if (copyRedFirst(pixels, width, height, stride, alpha ? 4 : 3, &redFirst, stride))
                pixels = redFirst.data();
            else
                pixels = nullptr;
        }

        ILMVAIEngine* back = Environment::aiEngineFDback();
        ILMVAIEngine* front = Environment::aiEngineFDfront();
        ILMVAIEngine* mesh = Environment::aiEngineFacemesh();
        ILMVAIEngine* shape = Environment::aiEngineFaceshape();
        auto autoCrop = std::make_unique<LMVAutoCrop>(back, front, mesh, shape);
        LMVFaceMesh ownMesh;
        // Points into either autoCrop or ownMesh, whichever ran, so both have to live until the
        // meshes are copied below.
        const LMVFaceMesh* faces = nullptr;
        bool found = false;
        if (pixels && width > 0 && height > 0) {
            if (calcAutocrop) {
                found = autoCrop->processImage(pixels, width, height, stride, 0, 0, alpha ? 1 : 0);
                faces = &autoCrop->faceMesh();
            } else {
                found = ownMesh.detectFaceMesh(pixels, width, height, stride, 0, 0, alpha ? 1 : 0, back, front, mesh,
                                               shape, false);
                faces = &ownMesh;
            }
        }
        if (found && faces) {
            // Every face with a whole mesh counts; a face the canvas pass found on its own has its
            // mesh in the single-face list.
            std::vector<const std::vector<NormalizedLandmark>*> meshes;
            // The copy below takes a fixed number of landmarks from each mesh, so one of another
            // length must not get into the list.
            for (const auto& f : faces->faces)
                if (f.size() == static_cast<size_t>(kPoints))
                    meshes.push_back(&f);
            if (meshes.empty() && faces->landmarks.size() == static_cast<size_t>(kPoints))
                meshes.push_back(&faces->landmarks);
            freeFaceBuffers();
            m_meshFaceCount = static_cast<int>(meshes.size());
            // The extra element keeps the request above zero bytes when no mesh is whole, so a
            // null result can only mean that memory ran out. Two faces ask for 2 * 1434 + 1 = 2869
            // floats.
            m_meshLandmarks = static_cast<float*>(std::calloc(static_cast<size_t>(m_meshFaceCount) * kPoints * 3 + 1, sizeof(float)));
            m_meshBlendShapes = static_cast<float*>(std::calloc(static_cast<size_t>(m_meshFaceCount) * kBlendShapes + 1, sizeof(float)));
            if (!m_meshLandmarks || !m_meshBlendShapes) {
                freeFaceBuffers();
            } else {
                for (int j = 0; j < m_meshFaceCount; ++j) {
                    const std::vector<NormalizedLandmark>& m = *meshes[static_cast<size_t>(j)];
                    // Relies on NormalizedLandmark being exactly three packed floats; another
                    // member in that struct would shift every point. Face j starts at float j *
                    // 1434.
                    std::memcpy(m_meshLandmarks + static_cast<size_t>(j) * kPoints * 3, m.data(), kPoints * 3 * sizeof(float));
                    // A face without an entry in faceRects keeps the zeros that calloc wrote, so
                    // its blend shapes are still readable.
                    if (static_cast<size_t>(j) < faces->faceRects.size())
                        std::memcpy(m_meshBlendShapes + static_cast<size_t>(j) * kBlendShapes,
                                    faces->faceRects[static_cast<size_t>(j)].blendShapes, kBlendShapes * sizeof(float));
                }
            }
            // The auto-crop gives the rectangles as fractions; they are kept in full-size pixels,
            // while the top of the head stays as it comes.
            if (calcAutocrop) {
                m_topOfHead = autoCrop->topOfHead();
                m_faceRectFull = scaled(autoCrop->faceRect(), m_sizeFullRes);
                m_headRect3Full = scaled(autoCrop->headRect3(), m_sizeFullRes);
                m_headRect4Full = scaled(autoCrop->headRect4(), m_sizeFullRes);
            }
        }
        // Sent even when nothing was found or memory ran out; the count is then 0.
        m_platform->setDetectionFacemesh(m_meshFaceCount, m_meshLandmarks, m_meshBlendShapes, kPoints,
                                         m_detection.skinToneId);
        m_platform->setTopHeadGap(m_topOfHead);
    }
    return m_faceRectFull.width() > 0 && m_faceRectFull.height() > 0;
}

// Calculates nothing and copies nothing: the result carries the document's own buffers, which stay
// valid until freeFaceBuffers runs. The skin tone is -1 as long as there is no valid detection.
QLMVAIDetection LmvImage::getFacemeshDetection()
{
    QLMVAIDetection d;
    d.skinToneId = m_detection.detectionValid ? m_detection.skinToneId : -1;
    d.faceCount = m_meshFaceCount;
    d.pointsPerFace = kPoints;
    d.blendShapesPerFace = kBlendShapes;
    d.landmarks = m_meshLandmarks;
    d.blendShapes = m_meshBlendShapes;
    return d;
}

// Gives full-size pixels. Types other than 3 and 4 fall back to the face rectangle, and the result
// may be empty, so callers test width and height.
QRectF LmvImage::rectForType(int type) const
{
    if (type == 4)
        return m_headRect4Full;
    if (type == 3)
        return m_headRect3Full;
    return m_faceRectFull;
}

// The inverse of scaled: 1000 pixels on a width of 4000 give 0.25. Without an image size it
// returns an empty rectangle rather than divide by zero.
QRectF LmvImage::normalisedRectForType(int type) const
{
    const QRectF r = rectForType(type);
    const float w = static_cast<float>(m_sizeFullRes.width()), h = static_cast<float>(m_sizeFullRes.height());
    if (w <= 0.0f || h <= 0.0f)
        return QRectF();
    return QRectF(static_cast<float>(r.x()) / w, static_cast<float>(r.y()) / h, static_cast<float>(r.width()) / w,
                  static_cast<float>(r.height()) / h);
}

// Uses the stored rectangles as they are, so callers run doFaceCalc(true) first. Fitting changes
// only the local copy of the properties, never the caller's.
QRectF LmvImage::headCropRectFor(const QHeadCropProperties& properties, bool ignoreTopGap, bool fit)
{
    const QRectF f = normalisedRectForType(properties.type);
    HeadCropProperties p = plain(properties);
    const LMVRECT image{0, 0, m_sizeFullRes.width(), m_sizeFullRes.height()};
    const LMVRECTF face{static_cast<float>(f.x()), static_cast<float>(f.y()), static_cast<float>(f.width()),
                        static_cast<float>(f.height())};
    if (fit)
        LMVAutoCrop::fitHeadCropProperties(&p, face, image);
    const LMVRECTF r = LMVAutoCrop::getHeadCropRect(p, ignoreTopGap, face, m_topOfHead, image);
    return QRectF(r.x, r.y, r.width, r.height);
}

QRectF LmvImage::getHeadCropRect(QHeadCropProperties properties, bool ignoreTopGap)
{
    doFaceCalc(true);
    return headCropRectFor(properties, ignoreTopGap, false);
}

QRectF LmvImage::getPrimaryFaceRect(QHeadCropProperties properties)
{
    doFaceCalc(true);
    return rectForType(properties.type);
}

// Head cropping is switched on even when no face was found; then no crop rectangle is calculated.
// The settings keep the properties as requested, and the fitted copy serves only to work out the
// rectangle.
void LmvImage::setHeadCropSettings(QHeadCropProperties properties)
{
    CropSettings s;
    s.useAHC = true;
    s.headCropProperties = properties;
    doFaceCalc(true);
    const QRectF r = rectForType(properties.type);
    if (r.width() > 0 && r.height() > 0) {
        QHeadCropProperties fitted = properties;
        fitHeadCropProperties(&fitted);
        s.cropRect = headCropRectFor(fitted, false, false);
        s.flipX = s.flipY = false;
        s.rotation = 0;
    }
    setCropSettings(s, PushMergeNever);
}

// Moves and sizes the head crop so that it fits the image, writing the size and both offsets back
// into p. Without a rectangle for the type, or with a zero height ratio, p stays as it is.
void LmvImage::fitHeadCropProperties(QHeadCropProperties* p)
{
    if (!p)
        return;
    doFaceCalc(true);
    const QRectF r = rectForType(p->type);
    const double w = r.width(), h = r.height();
    if (w <= 0 || h <= 0 || p->heightRatio == 0)
        return;
    const double W = m_sizeFullRes.width(), H = m_sizeFullRes.height();
    const double a = static_cast<double>(p->widthRatio) / p->heightRatio;
    const double s = p->headSize;
    const QPointF c = r.center();
    // Offsets are percentages of the crop's own width and height, taken from the rectangle's
    // centre. With w = 400, headSize 2 and a ratio of 0.8 the crop is 640 wide, so offX = 10 moves
    // its centre 64 pixels right.
    const double X = c.x() + p->offX * s * w * a / 100.0, Y = c.y() + p->offY * s * h / 100.0;
    // Relative crop sizes both from the rectangle's width, as the document's fitting has them.
    fitCropIntoImage(w * s / H, w * s * a / W, w * a, h, c.x(), c.y(), X, Y, W, H, &p->headSize, &p->offX, &p->offY);
}

// Goes the other way from headCropRectFor: takes a crop rectangle in fractions of the image and
// derives the head size, offsets and top gap that describe it.
void LmvImage::updateHeadCropPropertiesForCropRect(QHeadCropProperties* p, QRectF c)
{
    if (!p)
        return;
    doFaceCalc(true);
    const QRectF r = rectForType(p->type);
    if (r.width() <= 0 || r.height() <= 0 || p->heightRatio == 0)
        return;
    const double W = m_sizeFullRes.width(), H = m_sizeFullRes.height();
    const int hp = static_cast<int>(r.height());
    if (hp <= 0)
        return;
    // With c 0.5 high, an image height of 3000 and a rectangle 600 high, headSize is 2.5 and ch
    // 1500; a 4:5 ratio makes cw 1200. A crop centre 120 pixels right of the rectangle's centre
    // then gives offX = 10.
    p->headSize = c.height() * H / hp;
    const int ch = static_cast<int>(p->headSize * hp);
    const int cw = p->widthRatio * ch / p->heightRatio;
    if (ch <= 0 || cw <= 0)
        return;
    p->offX = ((c.x() + c.width() / 2) * W - (r.x() + r.width() / 2)) * 100 / cw;
    p->offY = ((c.y() + c.height() / 2) * H - (r.y() + r.height() / 2)) * 100 / ch;
    fitHeadCropProperties(p);
    // Both rectangles come from the properties after fitting, once without and once with the top
    // gap, so the comparison below shows what the gap setting changes.
    const QRectF without = headCropRectFor(*p, true, false);
    const QRectF with = headCropRectFor(*p, false, false);
    if (without.height() <= 0 || with.height() <= 0)
        return;
    // Distance from the crop's top edge to the top of the head as a share of the crop height: a
    // head top at 0.20 in a crop from 0.10 with height 0.50 gives 0.2.
    const double g1 = (m_topOfHead - without.y()) / without.height();
    const double g2 = (m_topOfHead - with.y()) / with.height();
    const double G = p->targetHeadTopGap;
    // Two gaps count as different when they lie more than one percent of the smaller one apart:
    // 0.200 and 0.201 are equal, 0.20 and 0.21 are not. The stored target is kept unless one of
    // the two pairs differs.
    if (std::fabs(g1 - g2) * 100 > std::min(std::fabs(g1), std::fabs(g2)) ||
        std::fabs(G - g2) * 100 > std::min(std::fabs(G), std::fabs(g2)))
        p->targetHeadTopGap = g1;
}

// The largest centred rectangle of the wanted ratio, in fractions and without any face. A 1:1
// ratio on 4000 x 3000 gives x 0.125, y 0, width 0.75 and height 1.
QRectF LmvImage::getDefaultRegion(QHeadCropProperties p) const
{
    const double W = m_sizeFullRes.width(), H = m_sizeFullRes.height();
    if (W <= 0 || H <= 0)
        return QRectF();
    const QSizeF s = QSizeF(p.widthRatio, p.heightRatio).scaled(QSizeF(W, H), Qt::KeepAspectRatio);
    return QRectF((W - s.width()) / 2 / W, (H - s.height()) / 2 / H, s.width() / W, s.height() / H);
}

void LmvImage::recalcFaceRectFromEyePos(QRectF* R, QPointF e1, QPointF e2, int Wi, int Hi)
{
    if (!R)
        return;
    // The eyes are used only if both lie in the upper half of the rectangle and the first is left
    // of the second; otherwise the rectangle is kept and merely clipped below.
    if (R->contains(e1) && R->contains(e2) && e2.x() > e1.x() && R->y() + R->height() * 0.5 > e1.y() &&
        R->y() + R->height() * 0.5 > e2.y()) {
        const double d = std::hypot(e2.x() - e1.x(), e2.y() - e1.y());
        // The new square is centred half an eye distance below the midpoint of the eyes. Eyes at
        // (250, 200) and (350, 200) give a side of 294.56 with its top left corner at (152.72,
        // 102.72).
        const double side = 2.9456 * d;
        const QPointF m = (e1 + e2) / 2;
        *R = QRectF(m.x() - side / 2, m.y() + d / 2 - side / 2, side, side);
    }
    // The width must shrink before the move, since moving resets the overhang it is calculated
    // from: x = -20 with width 100 becomes x = 0 with width 80.
    if (R->x() < 0) {
        R->setWidth(R->width() + R->x());
        R->moveLeft(0);
    }
    if (R->x() + R->width() > Wi)
        R->setWidth(Wi - R->x());
    if (R->y() < 0) {
        R->setHeight(R->height() + R->y());
        R->moveTop(0);
    }
    if (R->y() + R->height() > Hi)
        R->setHeight(Hi - R->y());
}

// Picks the widest face of the platform's list, the first one on a tie, then refines its rectangle
// from the eyes. A non-zero return code or an empty list gives an empty rectangle.
QRectF LmvImage::getLargestFDFaceRect()
{
    if (!m_platform)
        return QRectF();
    LMV_FACE_FD* faces = nullptr;
    int count = 0;
    if (m_platform->getFaceListFD(&faces, &count) != 0 || !faces || count <= 0)
        return QRectF();
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (faces[i].rects[2] > faces[best].rects[2])
            best = i;
    const int32_t* r = faces[best].rects;
    QRectF rect(r[0], r[1], r[2], r[3]);
    // Values 4 to 7 and 8 to 11 are the two eye boxes as x, y, width and height; dividing by 2.0
    // keeps the half pixel of an odd size.
    const QPointF first(r[4] + r[6] / 2.0, r[5] + r[7] / 2.0);
    const QPointF second(r[8] + r[10] / 2.0, r[9] + r[11] / 2.0);
    recalcFaceRectFromEyePos(&rect, first, second, m_sizeFullRes.width(), m_sizeFullRes.height());
    return rect;
}

// isSharedWith compares the lists' shared storage, not their contents, so it only saves a needless
// assignment. The signal goes out in either case.
void LmvImage::setSFBFaces(QList<LMV_FACE> faces)
{
    if (!faces.isSharedWith(m_sfbFaces))
        m_sfbFaces = faces;
    emit requestSfbFacesChange(m_sfbFaces);
}

void LmvImage::setSFBFacesModel(SFBFacesModel* model)
{
    if (model == m_sfbFacesModel)
        return;
    m_sfbFacesModel = model;
    emit requestSFBFacesModelChange(model);
}
