// The auto-crop: face mesh with the expanded retry, the eye-based face rectangle, the top of the
// head from eight contour passes and the background-model detector, and head-crop rectangles.
#include "faces/LMVAutoCrop.h"

#include "ILMVAIEngine.h"

#include <QtGlobal>

#include <opencv2/imgproc.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

// The top-of-head search runs on a copy with this many rows and a proportional number of columns,
// so a 4000 x 3000 picture is searched at 682 x 512.
constexpr int kWorkingRows = 512;
constexpr int kExpandedSide = 1024; // longest side of the picture on the expanded canvas
// The sixteen mesh points around each eye. The highest index is 466, so a mesh must be longer than
// that before eyeMean reads it; primaryLandmarks lets through only meshes of 478 points from the
// face list.
constexpr int kRightEye[16] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
constexpr int kLeftEye[16] = {362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398};
constexpr int kHeadSides[10] = {127, 143, 154, 6, 463, 380, 249, 446, 265, 356};
const char* const kAiLibraryName = "libLMVAIEngine.so";

// Averages the ring of an eye. The factor 0.0625 is 1/16 and belongs to the array length in the
// signature: a ring of another length needs another factor. The depth is averaged too, because
// getFacemeshFaceRect measures the turn of the head from it.
NormalizedLandmark eyeMean(const std::vector<NormalizedLandmark>& mesh, const int (&eye)[16])
{
    NormalizedLandmark m{0.0f, 0.0f, 0.0f};
    for (int i : eye) {
        m.x += mesh[i].x;
        m.y += mesh[i].y;
        m.z += mesh[i].z;
    }
    return {m.x * 0.0625f, m.y * 0.0625f, m.z * 0.0625f};
}

// Chin-to-top box over the head's width; without a top, 1.25 chin-to-forehead distances.
LMVRECTF headRect(const std::vector<NormalizedLandmark>& mesh, float top)
{
    // The search starts from reversed limits, so the listed points pull both sides outwards.
    // Nothing is clamped here: points left of the picture give a negative left side.
    float left = 1.0f, right = 0.0f;
    for (int i : kHeadSides) {
        left = std::min(left, mesh[i].x);
        right = std::max(right, mesh[i].x);
    }
    const float chin = mesh[152].y, forehead = mesh[10].y;
    // With chin 0.6 and forehead 0.3 but no top, the height is 0.375 and the box starts at 0.225.
    // With a top of 0.2 the height is 0.4 and the box starts exactly at that top.
    const float height = top > 0.0f ? chin - top : 1.25f * (chin - forehead);
    return {left, chin - height, right - left, height};
}

} // namespace

void fitCropIntoImage(double relH, double relW, double unitW, double unitH, double faceX, double faceY, double X,
                      double Y, double W, double H, double* headSize, double* offX, double* offY)
{
    double s = *headSize;
    if (relH > 1.0 || relW > 1.0) {
        // Dividing by the larger excess makes that side equal to the image and leaves the other
        // within it: at relH 1.25 a head size of 3.0 becomes 2.4. The crop then fills the axis, so
        // only the middle of the image is possible as its centre.
        if (relH > relW) {
            s /= relH;
            Y = H / 2.0;
        } else {
            s /= relW;
            X = W / 2.0;
        }
        *headSize = s;
    }
    const double cw = unitW * s, ch = unitH * s;
    if (cw <= 0.0 || ch <= 0.0)
        return;
    // The crop is no larger than the image by now, so it can stick out at one end of an axis only,
    // and one correction per axis is enough. With H 1000 and a crop 400 high, a centre at 150
    // moves to 200.
    if (Y - ch / 2 < 0)
        Y = ch / 2;
    else if (Y + ch / 2 > H)
        Y = H - ch / 2;
    if (X - cw / 2 < 0)
        X = cw / 2;
    else if (X + cw / 2 > W)
        X = W - cw / 2;
    *offX = (X - faceX) * 100.0 / cw;
    *offY = (Y - faceY) * 100.0 / ch;
}

// Only the left and top edges are compared with the borders, while a box over a fifth of the
// picture in either direction qualifies wherever it lies. The whole-picture box that
// detectFaceMesh starts with therefore also asks for the second pass.
bool needDetectWithExpanded(NormalizedRect r)
{
    const float left = r.xCenter - r.width / 2, top = r.yCenter - r.height / 2;
    return left < 0.05f || left > 0.95f || top < 0.05f || top > 0.95f || r.height > 0.2f || r.width > 0.2f;
}

void recalcFaceRectFromEyePos(LMVRECT* rect, LMVPOINT e1, LMVPOINT e2, int W, int H)
{
    const auto inside = [rect](LMVPOINT p) {
        return p.x >= rect->x && p.x <= rect->x + rect->width && p.y >= rect->y && p.y <= rect->y + rect->height;
    };
    const double middle = rect->y + rect->height * 0.5;
    // The eyes are trusted for the new square only when both lie inside the box and above its
    // middle and the second is to the right of the first. Otherwise the box keeps its shape and is
    // only clamped.
    if (inside(e1) && inside(e2) && e2.x > e1.x && middle > e1.y && middle > e2.y) {
        const double e = std::sqrt(static_cast<double>(e2.x - e1.x) * (e2.x - e1.x) + static_cast<double>(e2.y - e1.y) * (e2.y - e1.y));
        const double cx = (e1.x + e2.x) * 0.5, cy = (e1.y + e2.y) * 0.5;
        // The side is 2.9456 eye distances, and the centre lies half an eye distance below the eye
        // line. Eyes at (400, 300) and (500, 300) give a square of 294 pixels at (302, 202).
        const double s = 2.9456 * e;
        rect->x = static_cast<int>(cx - s / 2);
        rect->y = static_cast<int>(e / 2 + cy - s / 2);
        rect->width = rect->height = static_cast<int>(s);
    }
    // The corner is corrected before the size, because the remaining width and height are measured
    // from the corrected corner.
    if (rect->x < 0)
        rect->x = 0;
    if (rect->x + rect->width > W)
        rect->width = W - rect->x;
    if (rect->y < 0)
        rect->y = 0;
    if (rect->y + rect->height > H)
        rect->height = H - rect->y;
}

LMVAutoCrop::LMVAutoCrop(ILMVAIEngine* back, ILMVAIEngine* front, ILMVAIEngine* mesh, ILMVAIEngine* shape)
    : m_back(back), m_front(front), m_mesh(mesh), m_shape(shape)
{
}

// Ownership is set before anything can fail. Each early return leaves the engine pointers null,
// which the destructor may delete without harm and which detectFaceMesh refuses, so a failed load
// shows up as no face found.
LMVAutoCrop::LMVAutoCrop(const char* directory) : m_ownsEngines(true)
{
    if (!directory)
        return;
    const std::string folder(directory);
    // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later, so the
    // factory function has to be fetched by name through dlsym.
    m_library = dlopen((folder + "/" + kAiLibraryName).c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!m_library)
        return;
    auto create = reinterpret_cast<CreateLMVAIEngineFn>(dlsym(m_library, "createLMVAIEngine"));
    if (!create)
        return;
    m_back = create((folder + "/fdback.kmf").c_str(), 0);
    m_front = create((folder + "/fdfront.kmf").c_str(), 0);
    m_mesh = create((folder + "/facemesh.kmf").c_str(), 0);
    m_shape = create((folder + "/faceshape.kmf").c_str(), 0);
}

LMVAutoCrop::~LMVAutoCrop()
{
    if (m_ownsEngines) {
        // The engines go before the library is closed: they were made by its factory, and the code
        // that destroys them must still be mapped while they are deleted.
        delete m_back;
        delete m_front;
        delete m_mesh;
        delete m_shape;
    }
    if (m_library)
        dlclose(m_library);
}

// Runs one pass of the face mesh, either on the pixels as they are or on a grey canvas with the
// picture in its middle. The front engine is handed over as the first detector and the back engine
// as the second, which fixes their roles in detectFaceMesh. The unnamed parameter is not used; the
// mesh is told that samples are 8-bit.
bool LMVAutoCrop::doFacemeshDetection(unsigned char* data, int width, int height, int stride, int, int order, int alpha,
                                      bool expand)
{
    if (!expand)
        return m_faceMesh.detectFaceMesh(data, width, height, stride, 0, order, alpha, m_front, m_back, m_mesh, m_shape,
                                         false);
    if (!data || width <= 0 || height <= 0)
        return false;
    const int bpp = alpha ? 4 : 3;
    // The detectors read at most 256 pixels of the canvas and the mesh 192 of a face that fills a
    // fifth of the picture or more: a picture larger than 1024 pixels is averaged down for this
    // pass (results are fractions of the picture, so nothing else changes), which keeps the
    // canvas, four times the picture, small.
    cv::Mat reduced;
    // A 4000 x 3000 picture has k = 3.90625 and becomes 1024 x 768, so its canvas is 2048 x 1536.
    // The lower limit of 1 keeps a very thin picture from losing its short side.
    const int longSide = std::max(width, height);
    if (longSide > kExpandedSide) {
        try {
            const double k = static_cast<double>(longSide) / kExpandedSide;
            const cv::Mat whole(height, width, alpha ? CV_8UC4 : CV_8UC3, data, static_cast<size_t>(stride));
            cv::resize(whole, reduced,
                       cv::Size(std::max(1, static_cast<int>(std::lround(width / k))),
                                std::max(1, static_cast<int>(std::lround(height / k)))),
                       0, 0, cv::INTER_AREA);
            // From here the local variables describe the reduced copy. It is declared outside the
            // block because data points into it until the rows have been copied to the canvas.
            data = reduced.data;
            width = reduced.cols;
            height = reduced.rows;
            stride = static_cast<int>(reduced.step[0]);
        } catch (const cv::Exception&) {
            // A failed reduction counts as a pass without a face, and processImage then falls back
            // on the first pass.
            return false;
        }
    }
    const size_t row = static_cast<size_t>(2) * width * bpp;
    std::vector<unsigned char> canvas;
    try {
        // Every byte, including alpha where there is one, starts as mid-grey 127. The canvas has
        // no row padding, so its stride is exactly row.
        canvas.assign(row * 2 * height, 127);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The picture starts half its width and height in and so covers 0.25 to 0.75 of the canvas on
    // both axes. The conversion (v - 0.25) * 2 in detectFaceMesh relies on this placement; change
    // both together.
    for (int r = 0; r < height; ++r)
        std::memcpy(canvas.data() + (static_cast<size_t>(r) + height / 2) * row + static_cast<size_t>(width / 2) * bpp,
                    data + static_cast<size_t>(r) * stride, static_cast<size_t>(width) * bpp);
    return m_faceMesh.detectFaceMesh(canvas.data(), 2 * width, 2 * height, static_cast<int>(row), 0, order, alpha,
                                     m_front, m_back, m_mesh, m_shape, true);
}

// Prefers the single mesh that a canvas pass stores in landmarks over the first entry of the face
// list. The pointer refers into m_faceMesh and must not be kept across another detection.
const std::vector<NormalizedLandmark>* LMVAutoCrop::primaryLandmarks() const
{
    if (!m_faceMesh.landmarks.empty())
        return &m_faceMesh.landmarks;
    if (!m_faceMesh.faces.empty() && m_faceMesh.faces.front().size() >= 478)
        return &m_faceMesh.faces.front();
    return nullptr;
}

// Turns the detector's box into a square built on the eyes, allowing for a head turned sideways.
// It works in pixels of m_width x m_height, so both must be set first. Without a mesh the
// detector's box is returned as it is, unclamped.
LMVRECT LMVAutoCrop::getFacemeshFaceRect()
{
    const int W = m_width, H = m_height;
    const NormalizedRect& f = m_faceMesh.faceRect;
    LMVRECT rect{static_cast<int>(W * (static_cast<double>(f.xCenter) - f.width / 2.0)),
                 static_cast<int>(H * (static_cast<double>(f.yCenter) - f.height / 2.0)),
                 static_cast<int>(static_cast<float>(W) * f.width), static_cast<int>(static_cast<float>(H) * f.height)};
    // This copy is declared at function level because mesh may point to it until the end. It
    // rebuilds the points from the first face record, which stores x, y and z in turn.
    std::vector<NormalizedLandmark> fromRecord;
    const std::vector<NormalizedLandmark>* mesh = primaryLandmarks();
    if (!mesh && !m_faceMesh.faceRects.empty() && m_faceMesh.faceRects.front().landmarkCount == 478) {
        const float* p = m_faceMesh.faceRects.front().landmarks;
        for (int i = 0; i < 478; ++i)
            fromRecord.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
        mesh = &fromRecord;
    }
    if (!mesh)
        return rect;
    const NormalizedLandmark m1 = eyeMean(*mesh, kRightEye), m2 = eyeMean(*mesh, kLeftEye);
    const int x1 = static_cast<int>(m1.x * static_cast<float>(W)), y1 = static_cast<int>(m1.y * static_cast<float>(H));
    const int x2 = static_cast<int>(m2.x * static_cast<float>(W)), y2 = static_cast<int>(m2.y * static_cast<float>(H));
    const double d = std::sqrt(static_cast<double>((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2)));
    if (d <= 0.0) {
        // Both eyes in one pixel: no turn can be measured; the detector's box stands.
        recalcFaceRectFromEyePos(&rect, {x1, y1}, {x2, y2}, W, H);
        return rect;
    }
    const double dz = static_cast<double>(m1.z) - m2.z;
    // The depth difference is scaled by the image width like an x coordinate, so D estimates the
    // eye distance of a face seen from the front. D is never below d, which keeps the base of the
    // power below from going negative.
    const double D = std::sqrt(dz * dz * W * W + d * d);
    // For d = 80 and a depth difference of 60 pixels, D is 100 and turn is 0.25 to the power 0.7
    // times 80, about 30. A frontal face has D = d and turn 0.
    const double turn = std::pow(D / d - 1.0, 0.7) * d;
    // The centre is measured from the eye with the larger depth, towards the other eye and beyond
    // by turn. Continuing the example with eyes at 420 and 500 and the second one deeper, c is
    // about 419.7, and the substitute eyes stand at 369 and 469.
    const double c = m2.z > m1.z ? x2 - D / 2 - turn : x1 + D / 2 + turn;
    recalcFaceRectFromEyePos(&rect, {static_cast<int>(c - D / 2), y1}, {static_cast<int>(c + D / 2), y2}, W, H);
    return rect;
}

// Runs detection, then the face rectangle, then the head search, each step reading what the one
// before stored. When no face is found, the top of the head is 0 but the size and rectangles of
// the previous picture remain, so callers must check the result.
bool LMVAutoCrop::processImage(unsigned char* data, int width, int height, int stride, int spare, int order, int alpha)
{
    m_topOfHead = 0.0f;
    bool found = doFacemeshDetection(data, width, height, stride, spare, order, alpha, false);
    // The test is made even when the first pass found nothing, since detectFaceMesh sets its face
    // rectangle whatever the detection result.
    if (needDetectWithExpanded(m_faceMesh.faceRect)) {
        // The canvas pass rewrites the face rectangle even when it finds nothing; then the
        // first pass's faces stand.
        const LMVFaceMesh firstPass = m_faceMesh;
        if (doFacemeshDetection(data, width, height, stride, spare, order, alpha, true))
            found = true;
        else
            m_faceMesh = firstPass;
    }
    if (!found)
        return false;
    // The size has to be stored before getFacemeshFaceRect, which converts fractions to pixels
    // with it.
    m_width = width;
    m_height = height;
    const LMVRECT r = getFacemeshFaceRect();
    m_faceRect = {static_cast<float>(r.x) / static_cast<float>(width), static_cast<float>(r.y) / static_cast<float>(height),
                  static_cast<float>(r.width) / static_cast<float>(width),
                  static_cast<float>(r.height) / static_cast<float>(height)};
    // This comes last because the search area is built from m_faceRect.
    computeTopOfHead(data, stride, alpha);
    return true;
}

// Looks for the top of the head with two initial passes and up to six shifted ones, cross-checks
// the winner against the simple detector and builds both head boxes. Tops are fractions of the
// height, so a smaller value is higher in the picture, and 0 means not found.
void LMVAutoCrop::computeTopOfHead(const unsigned char* data, int stride, int alpha)
{
    const std::vector<NormalizedLandmark>* mesh = primaryLandmarks();
    float bestTop = 0.0f, finalTop = 0.0f;
    const int n = static_cast<int>(static_cast<float>(m_width) * kWorkingRows / static_cast<float>(m_height));
    bool eyesApart = false;
    if (mesh) {
        const NormalizedLandmark m1 = eyeMean(*mesh, kRightEye), m2 = eyeMean(*mesh, kLeftEye);
        // Compared in whole pixels, as in getFacemeshFaceRect: eyes that fall into one pixel count
        // as together.
        eyesApart = static_cast<int>(m1.x * static_cast<float>(m_width)) != static_cast<int>(m2.x * static_cast<float>(m_width)) ||
                    static_cast<int>(m1.y * static_cast<float>(m_height)) != static_cast<int>(m2.y * static_cast<float>(m_height));
    }
    // A copy without columns, or eyes that give no distance, leave the head search out.
    if (n > 0 && eyesApart && m_faceRect.width > 0.0f && m_faceRect.height > 0.0f) {
        try {
            const cv::Mat source(m_height, m_width, alpha ? CV_8UC4 : CV_8UC3, const_cast<unsigned char*>(data),
                                 static_cast<size_t>(stride));
            cv::Mat small(kWorkingRows, n, alpha ? CV_8UC4 : CV_8UC3);
            cv::resize(source, small, small.size(), 0, 0, cv::INTER_LANCZOS4);
            cv::blur(small, small, cv::Size(9, 9));
            const LMVRECTF& f = m_faceRect;
            // NormalizedRect takes the height before the width, the reverse of LMVRECTF.
            const NormalizedRect face{f.x + f.width / 2, f.y + f.height / 2, f.height, f.width, 0.0f};
            const int smallStride = static_cast<int>(small.step[0]);
            // The confidence is cleared before each call, so a detector that leaves it alone
            // counts as having found nothing.
            auto pass = [&](double shift, double factor, bool gradient, float* confidence) {
                LMVTOPHEADParams params;
                params.shift = shift;
                params.search_area_width_factor = factor;
                *confidence = 0.0f;
                return getTopOfHead(small.data, n, kWorkingRows, smallStride, 0, 0, alpha, face, params, gradient,
                                    confidence);
            };
            float conf1, conf2;
            const float top1 = pass(0.25, 1.1, true, &conf1);
            // Only this first, widest pass is kept as m_topOfHead, the value the crop's head gap
            // is measured from. The refined tops below go into the head boxes.
            m_topOfHead = top1;
            // The gradient is used again only when the first pass was unsure, and in the loop only
            // until a pass exceeds 0.3.
            const float top2 = pass(0.0, 0.8, conf1 < 0.3f, &conf2);
            bestTop = std::max(top1, top2);
            float bestConf = conf2, highestTop = std::max(top1, top2), highestConf = 0.0f;
            bool gradientAllowed = conf1 < 0.3f && conf2 <= 0.3f;
            double shift = 0.0;
            for (int k = 0; k < 6; ++k) {
                shift += 0.05;
                float confK;
                const float topK = pass(shift, 0.8, gradientAllowed, &confK);
                // An empty pass ends the search once a confident top is in hand; after a weak one
                // the remaining shifts, up to 0.30, are still tried.
                if (confK == 0.0f && bestConf > 0.6f)
                    break;
                if (confK > 0.3f)
                    gradientAllowed = false;
                highestTop = std::max(highestTop, topK);
                // A pass wins by being higher in the picture with a confidence near the loop's
                // best, or by being sure where the current best is not. The quarter rule rejects
                // outliers at the border: with highestTop at 0.20, a top of 0.12 can win by the
                // first route but 0.04 cannot.
                if ((confK > 0.75f * highestConf && bestTop > topK && topK > 0.25f * highestTop) ||
                    (confK > 0.3f && bestConf < 0.3f)) {
                    bestTop = topK;
                    bestConf = confK;
                }
                highestConf = std::max(highestConf, confK);
            }
            // The first pass gets the last word if it was surer than the whole loop, unless the
            // loop was itself sure and landed far away. With bestTop 0.10 and top1 0.20 the
            // relative distance is 0.99, so a loop confidence of 0.7 keeps 0.10. The added 0.001
            // avoids dividing by zero.
            if (!(highestConf > 0.66f && std::fabs(bestTop - top1) / (bestTop + 0.001f) > 0.66f)) {
                if (conf1 > highestConf && top1 > 0.25f * highestTop)
                    bestTop = top1;
            }
            const float s = getTopOfHeadSimple(small.data, n, kWorkingRows, smallStride, 0, 0, alpha, face, nullptr);
            // The simple detector's answer is used unless it found nothing or lies suspiciously
            // close to the upper border. For a face starting at 0.4 with height 0.3, an answer of
            // 0.05 is 0.35 above it, more than the allowed 0.18, so bestTop is taken if it lies
            // above the face.
            finalTop = (bestTop > 0.0f && f.y > bestTop && (s <= 0.0f || (s < 0.08f && f.y - s > 0.6f * f.height)))
                           ? bestTop
                           : s;
        } catch (const std::exception&) {
            // A failure in the search does not fail the picture: with both tops at 0, headRect
            // falls back on the chin-to-forehead distance.
            bestTop = finalTop = 0.0f;
            m_topOfHead = 0.0f;
        }
    }
    if (mesh) {
        m_headRect3 = headRect(*mesh, bestTop);
        m_headRect4 = headRect(*mesh, finalTop);
    } else {
        m_headRect3 = m_headRect4 = m_faceRect;
    }
}

LMVRECTF LMVAutoCrop::getPrimaryFaceRect(HeadCropProperties p) const
{
    if (p.type == 3)
        return m_headRect3;
    if (p.type == 4)
        return m_headRect4;
    return m_faceRect;
}

LMVRECTF LMVAutoCrop::getHeadCropRect(HeadCropProperties p, bool ignoreTopGap) const
{
    return getHeadCropRect(p, ignoreTopGap, getPrimaryFaceRect(p), m_topOfHead, {0, 0, m_width, m_height});
}

// Gives the smallest centred region of the wanted shape that contains the whole image, so it may
// reach beyond it. For 4:5 on a 1000 x 1000 image it is 1000 x 1250, that is y -0.125 and height
// 1.25.
LMVRECTF LMVAutoCrop::getDefaultRegion(HeadCropProperties p, LMVRECT image)
{
    const int W = image.width, H = image.height;
    if (W <= 0 || H <= 0 || p.widthRatio <= 0 || p.heightRatio <= 0)
        return {0.0f, 0.0f, 1.0f, 1.0f};
    const double a = static_cast<double>(p.widthRatio) / p.heightRatio;
    int w, h;
    if (a > static_cast<double>(W) / H) {
        w = static_cast<int>(a * H);
        h = H;
    } else {
        w = W;
        h = static_cast<int>(W / a);
    }
    return {static_cast<float>((W - w) * 0.5 / W), static_cast<float>((H - h) * 0.5 / H), static_cast<float>(static_cast<double>(w) / W),
            static_cast<float>(static_cast<double>(h) / H)};
}

void LMVAutoCrop::fitHeadCropProperties(HeadCropProperties* p, LMVRECTF face, LMVRECT image)
{
    if (!p || face.width == 0.0f || face.height == 0.0f || p->widthRatio <= 0 || p->heightRatio <= 0)
        return;
    const int W = image.width, H = image.height;
    if (W <= 0 || H <= 0)
        return;
    const int a = static_cast<int>(face.height * static_cast<float>(W));
    const int b = static_cast<int>(face.height * static_cast<float>(H));
    const int px = static_cast<int>(face.x * static_cast<float>(W));
    const int py = static_cast<int>(face.y * static_cast<float>(H));
    double s = p->headSize;
    const double r = static_cast<double>(p->widthRatio) / p->heightRatio;
    const int ch0 = static_cast<int>(s * b);
    const int cw0 = ch0 * p->widthRatio / p->heightRatio;
    // A face of 400 pixels at head size 3 asks for 1200 rows; in an image of 1000 rows relH is
    // 1.2, and fitCropIntoImage lowers the head size to 2.5.
    const double relH = static_cast<double>(ch0) / H, relW = static_cast<double>(cw0) / W;
    const double X = px + a * 0.5 + p->offX * s * a * r / 100.0;
    const double Y = py + b * 0.5 + p->offY * s * b / 100.0;
    fitCropIntoImage(relH, relW, a * r, b, px + a * 0.5, py + b * 0.5, X, Y, W, H, &p->headSize, &p->offX, &p->offY);
}

// Works on its own copy of the properties, so the fitting below does not reach the caller. It
// places the crop in whole pixels, normalises it and, depending on the type, rescales and moves it
// towards the wanted gap above the head.
LMVRECTF LMVAutoCrop::getHeadCropRect(HeadCropProperties p, bool ignoreTopGap, LMVRECTF face, float T, LMVRECT image)
{
    const int W = image.width, H = image.height;
    if (face.width == 0.0f || face.height == 0.0f || W <= 0 || H <= 0 || p.widthRatio <= 0 || p.heightRatio <= 0)
        return getDefaultRegion(p, image);
    fitHeadCropProperties(&p, face, image);
    const int fhp = static_cast<int>(face.height * static_cast<float>(H));
    const int cropH = static_cast<int>(p.headSize * fhp);
    const int cropW = cropH * p.widthRatio / p.heightRatio;
    const double cx = static_cast<int>(face.width * static_cast<float>(W)) * 0.5 + static_cast<int>(face.x * static_cast<float>(W));
    const double cy = fhp * 0.5 + static_cast<int>(face.y * static_cast<float>(H));
    const double X = p.offX * cropW / 100.0 + cx, Y = p.offY * cropH / 100.0 + cy;
    int x0 = static_cast<int>(std::max(0.0, X - cropW / 2.0)), y0 = static_cast<int>(std::max(0.0, Y - cropH / 2.0));
    int x1, y1;
    // A crop that reaches the far border is pushed back to end at pixel W - 1. A full-width crop
    // of 1000 pixels thus runs from 0 to 999 and is 0.999 wide.
    if (x0 + cropW >= W) {
        x1 = W - 1;
        x0 = std::max(0, W - 1 - cropW);
    } else {
        x1 = x0 + cropW;
    }
    if (y0 + cropH >= H) {
        y1 = H - 1;
        y0 = std::max(0, H - 1 - cropH);
    } else {
        y1 = y0 + cropH;
    }
    double nx0 = static_cast<double>(x0) / W, ny0 = static_cast<double>(y0) / H;
    double nx1 = static_cast<double>(x1) / W, ny1 = static_cast<double>(y1) / H;
    double rx = nx0, ry = ny0, rw = nx1 - nx0, rh = ny1 - ny0;

    const double G = p.targetHeadTopGap;
    // The present gap is a fraction of the image height while G is a fraction of the crop height,
    // hence the division by rh before they are compared. A gap of 0.04 in a crop of 0.5 is 0.08;
    // against a target of 0.12 it is off by a third, more than the tolerated fifth.
    const double g = T - ny0;
    const auto differs = [&]() { return G != 0.0 && rh > 0.0 && std::fabs((G - g / rh) / G) > 0.2; };
    bool fit = false;
    if (!ignoreTopGap) {
        // Type 0 adjusts only with a known top of the head, type 2 does so without any test, and
        // 1, 3 and 4 keep the crop as placed.
        switch (p.type) {
        case 0: fit = T > 0.0f && G > 0.1 && differs(); break;
        case 1:
        case 3:
        case 4: fit = false; break;
        case 2: fit = true; break;
        default: fit = G > 0.1 && differs(); break;
        }
    }
    if (fit && rw > 0.0 && rh > 0.0) {
        const double w = rw, h = rh, mx = nx0 + w / 2, my = ny0 + h / 2;
        const double e = h * G - g;
        // The first four terms are the largest scales at which a crop around the same centre still
        // touches no border. The last is the wanted change: with h 0.5, G 0.12 and g 0.04, e is
        // 0.02 and the scale 1.01.
        const double k = std::min({2 * mx / w, 2 * my / h, 2 * (1 - mx) / w, 2 * (1 - my) / h, 1 + e * h});
        const double h2 = h * k, w2 = w * k;
        const double yPrime = my - h2 / 2;
        const double top = std::clamp(yPrime - (e - (yPrime - ny0)), 0.0, 1.0);
        // A crop that would pass the bottom is cut there, and its width shrinks by the same ratio
        // to keep the shape: at top 0.6 and height 0.5, both sides are reduced to 0.8 of their
        // size.
        if (top + h2 > 1.0) {
            rh = 1.0 - top;
            rw = w2 * (1.0 - top) / h2;
            rx = mx - rw / 2;
            ry = top;
        } else {
            rx = mx - w2 / 2;
            ry = top;
            rw = w2;
            rh = h2;
        }
    }
    const LMVRECTF result{static_cast<float>(rx), static_cast<float>(ry), static_cast<float>(rw), static_cast<float>(rh)};
    // This only reports; the rectangle is returned unchanged.
    if (result.x + result.width > 1.0f || result.y + result.height > 1.0f)
        qWarning("LMVAutoCrop::getHeadCropRect: OUT OF BOUNDS (%g, %g, %g, %g)", result.x, result.y, result.width,
                 result.height);
    return result;
}
