/*
 * Turns the skin model's output into one skin mask for the whole image and a small, refined mask
 * for each face. fillSkinMask drives the work: it stores a region per face in the profile, fills
 * the whole mask from a supplied mask or by segmenting the regions, sets skin types when there are
 * several faces, then builds the small masks. Those start from the whole mask, lose facial
 * features and hair, and give up overlaps with neighbouring faces. The profile carries the state
 * between steps, so regions must be stored before any mask is built, and the whole mask before the
 * small ones.
 */
#include "LMVRetouch/SkinMasks.h"

#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"

#include <ILMVAIEngine.h>
#include <lumivo/LumivoPro.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The mask buffers of this file are the skin model's 256 x 256 raster.
constexpr int kModelSide = 256;
// Only this class becomes 255 in the masks; all other class bytes become 0.
constexpr int kSkinClass = 3;


// Returns 0 for a missing engine or another kind of model, so one comparison with kModelSide
// covers every unusable case.
int modelSide(ILMVAIEngine* engine)
{
    if (!engine)
        return 0;
    const LMVAIModelInfo info = engine->getModelInfo(true);
    // Only a skin model writes the class bytes these buffers hold; any other kind of the same
    // input side (a lens model writes four-byte values) would write past them.
    return info.kind == LMVAI_SkinSegm ? info.inputSize : 0;
}

// Maps a face box from the analysed picture to an image W wide, using the width ratio for both
// axes; analysedWidth must not be 0. Edges are cut to whole pixels first and the size is their
// difference: at ratio 4, x 100 and width 51 give edges 400 and 604, so width 204. The result is
// not clipped to the image.
cv::Rect scaledFaceBox(const LMVFaceRect& face, int W)
{
    const float s = static_cast<float>(static_cast<double>(W) / face.analysedWidth);
    const int left = static_cast<int>(s * static_cast<float>(face.x));
    const int top = static_cast<int>(s * static_cast<float>(face.y));
    const int right = static_cast<int>(s * static_cast<float>(face.x + face.width));
    const int bottom = static_cast<int>(s * static_cast<float>(face.y + face.height));
    return cv::Rect(left, top, right - left, bottom - top);
}

}  // namespace

int retouchPixelFormat(int is16, int bgr, int alpha)
{
    if (!is16)
        return alpha ? (bgr ? LMV_PIXEL_BGRA32 : LMV_PIXEL_RGBA32) : (bgr ? LMV_PIXEL_BGR24 : LMV_PIXEL_RGB24);
    return alpha ? (bgr ? LMV_PIXEL_BGRA64 : LMV_PIXEL_RGBA64) : (bgr ? LMV_PIXEL_BGR48 : LMV_PIXEL_RGB48);
}

// Copies a crop to three 8-bit channels in the source's channel order, dropping alpha. The
// rectangle must lie inside the image, since only negative sizes are caught, and they give an
// empty result.
cv::Mat retouchCrop8(const unsigned char* image, int stride, int is16, int alpha, const cv::Rect& r)
{
    cv::Mat out(std::max(0, r.height), std::max(0, r.width), CV_8UC3);
    const int bpp = retouchBytesPerPixel(is16, alpha);
    const int sample = is16 ? 2 : 1;
    // 16-bit samples are stored low byte first, so the byte at offset 1 is the 8-bit value: 0x80FF
    // becomes 0x80.
    const int high = is16 ? 1 : 0;
    for (int y = 0; y < out.rows; ++y) {
        const unsigned char* p = image + static_cast<size_t>(r.y + y) * stride + static_cast<size_t>(r.x) * bpp;
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < out.cols; ++x, p += bpp, o += 3) {
            o[0] = p[high];
            o[1] = p[sample + high];
            o[2] = p[2 * sample + high];
        }
    }
    return out;
}

// Segments the region from x0, y0 up to but excluding x1, y1 and writes 255 for skin and 0
// elsewhere into 256 x 256 bytes. The region must lie inside the image and is stretched to the
// square whatever its shape, so callers stretch the mask back to the region's size.
void fill256x256skinSegm(const unsigned char* pixels, int stride, int is16, int bgr, int alpha, int x0, int x1,
                         int y0, int y1, ILMVAIEngine* engine, unsigned char* out, bool upsideDownCheck)
{
    std::memset(out, 0, static_cast<size_t>(kModelSide) * kModelSide);
    // A missing engine, or one that is no skin model of the 256 x 256 raster these buffers hold,
    // leaves the mask 0.
    const int size = modelSide(engine);
    if (size != kModelSide || x1 <= x0 || y1 <= y0)
        return;
    std::vector<unsigned char> rgb(static_cast<size_t>(size) * size * 3);
    const int bpp = retouchBytesPerPixel(is16, alpha);
    // The source points at the region's first pixel inside the caller's image and keeps the
    // caller's stride, so no crop is copied. The destination is RGB24 whatever the source format,
    // which gives the model one fixed layout.
    LMVIMAGE src{x1 - x0, y1 - y0, stride, static_cast<LMVPIXELFORMAT>(retouchPixelFormat(is16, bgr, alpha)),
                 const_cast<uint8_t*>(pixels) + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0) * bpp};
    LMVIMAGE dst{size, size, size * 3, LMV_PIXEL_RGB24, rgb.data()};
    if (LMV_Resize(&src, &dst) != 0)
        return;
    std::vector<unsigned char> classes(static_cast<size_t>(size) * size, 0);
    engine->processImage(rgb.data(), size, size, size * 3, 0, 0, 0, nullptr,
                         reinterpret_cast<int*>(classes.data()), nullptr);
    if (upsideDownCheck) {
        // The second run sees the rows in reverse order, a mirror image rather than a rotation, so
        // columns keep their place.
        std::vector<unsigned char> flipped(rgb.size());
        for (int i = 0; i < size; ++i)
            std::memcpy(flipped.data() + static_cast<size_t>(i) * size * 3,
                        rgb.data() + static_cast<size_t>(size - 1 - i) * size * 3, static_cast<size_t>(size) * 3);
        std::vector<unsigned char> second(classes.size(), 0);
        engine->processImage(flipped.data(), size, size, size * 3, 0, 0, 0, nullptr,
                             reinterpret_cast<int*>(second.data()), nullptr);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Row y of the first run matches row 255 - y of the second, so row 10 is compared
                // with row 245. A pixel that the mirrored run puts in class 1 becomes 6 unless it
                // was already 1 or 2. As 6 is not the skin class, this check can take skin away
                // but never add it.
                unsigned char& c = classes[static_cast<size_t>(y) * size + x];
                if (c != 1 && c != 2 && second[static_cast<size_t>(size - 1 - y) * size + x] == 1)
                    c = 6;
            }
        }
    }
    for (size_t i = 0; i < classes.size(); ++i)
        out[i] = classes[i] == kSkinClass ? 255 : 0;
}

// Packs small regions unscaled into 256 x 256 mosaics, so one engine run serves several faces. A
// half of 64 gives cells of 128 and 4 faces per mosaic, 32 gives cells of 64 and 16 faces. No
// region may be larger than its cell, or it would spill into its neighbour; fillSkinMask sorts the
// faces by size to keep this.
void fillSkinMaskQuad(const unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                      RetouchPrecalc* profile, unsigned char* wholeMask, std::vector<retouch::CropScaleData> faces,
                      int half)
{
    if ((half != 64 && half != 32) || faces.empty())
        return;
    const int cell = 2 * half;
    const int perRow = kModelSide / cell;
    const int perMosaic = perRow * perRow;
    const int bpp = retouchBytesPerPixel(is16, alpha);
    const int tileStride = kModelSide * bpp;
    std::vector<unsigned char> tile(static_cast<size_t>(tileStride) * kModelSide);
    std::vector<unsigned char> result(static_cast<size_t>(kModelSide) * kModelSide);
    cv::Mat whole(H, W, CV_8UC1, wholeMask);
    // Rounded up, so a partly filled mosaic still runs: 5 faces at 4 per mosaic give (5 + 3) / 4 =
    // 2.
    const int mosaics = (static_cast<int>(faces.size()) + perMosaic - 1) / perMosaic;
    for (int m = 0; m < mosaics; ++m) {
        // Clears what the previous mosaic left in cells that are now empty or only partly covered.
        std::fill(tile.begin(), tile.end(), 0);
        for (int k = 0; k < perMosaic; ++k) {
            const size_t f = static_cast<size_t>(m) * perMosaic + k;
            if (f >= faces.size())
                break;
            const auto& r = faces[f];  // left, top, right, bottom
            // Cells fill column by column: with two per row, k = 1 lands at x 0, y 128. The
            // read-back below must use the same mapping, or faces would get each other's masks.
            const int x = (k / perRow) * cell, y = (k % perRow) * cell;
            for (int row = r.cropY; row < r.marginBottom; ++row)
                std::memcpy(tile.data() + static_cast<size_t>(y + row - r.cropY) * tileStride + static_cast<size_t>(x) * bpp,
                            image + static_cast<size_t>(row) * stride + static_cast<size_t>(r.cropX) * bpp,
                            static_cast<size_t>(r.marginRight - r.cropX) * bpp);
        }
        fill256x256skinSegm(tile.data(), tileStride, is16, bgr, alpha, 0, kModelSide, 0, kModelSide,
                            profile->engine(), result.data(), false);
        cv::Mat segmented(kModelSide, kModelSide, CV_8UC1, result.data());
        for (int k = 0; k < perMosaic; ++k) {
            const size_t f = static_cast<size_t>(m) * perMosaic + k;
            if (f >= faces.size())
                break;
            const auto& r = faces[f];
            const cv::Rect roi(r.cropX, r.cropY, r.marginRight - r.cropX, r.marginBottom - r.cropY);
            const cv::Rect at((k / perRow) * cell, (k % perRow) * cell, roi.width, roi.height);
            cv::Mat target = whole(roi);
            // Regions of neighbouring faces may overlap; joining with OR keeps skin found for an
            // earlier face.
            cv::bitwise_or(target, segmented(at), target);
        }
    }
}

// Averages the colour at fixed landmarks, converts it to Lab and grades the angle of L - 50
// against b, from 2 for the largest angles to 10 for the smallest. Missing landmarks also give 10.
int calcSkintype(const unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                 const RetouchPrecalc* profile, int face)
{
    const float* lm = profile->getFaceLandmarks(face);
    if (!lm)
        return 10;
    const int bpp = retouchBytesPerPixel(is16, alpha);
    const int sample = is16 ? 2 : 1;
    const int high = is16 ? 1 : 0;  // 16-bit samples count by their high bytes
    float sums[3] = {0.0f, 0.0f, 0.0f};
    for (int id : retouch::kSkinSampleLandmarks) {
        // Landmarks may lie outside the image: the read is clamped to it.
        const int x = std::min(W - 1, std::max(0, static_cast<int>(static_cast<float>(W) * lm[3 * id])));
        const int y = std::min(H - 1, std::max(0, static_cast<int>(static_cast<float>(H) * lm[3 * id + 1])));
        const unsigned char* p = image + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp;
        for (int c = 0; c < 3; ++c)
            sums[c] += static_cast<float>(p[c * sample + high]);
    }
    cv::Mat mean(1, 1, CV_32FC3);
    // The mean is cut to a whole byte value and then brought to 0..1, the range the float Lab
    // conversion expects; L then runs from 0 to 100.
    for (int c = 0; c < 3; ++c)
        mean.at<cv::Vec3f>(0, 0)[c] = static_cast<float>(static_cast<int>(sums[c] / 54.0f) / 255.0);
    cv::Mat lab;
    cv::cvtColor(mean, lab, bgr ? cv::COLOR_BGR2Lab : cv::COLOR_RGB2Lab);
    const cv::Vec3f v = lab.at<cv::Vec3f>(0, 0);
    const float L = v[0], b = v[2];
    // With b this close to 0 the angle would swing on tiny colour differences, so it is not used.
    if (std::fabs(b) <= 1.0f)
        return 10;
    const double angle = std::atan2(L - 50.0, static_cast<double>(b)) * 180.0 / 3.1415926;
    // The first limit passed wins, so the order must stay descending. L 70 and b 15 give atan2(20,
    // 15), about 53 degrees, hence 3; exactly 55 also gives 3.
    if (angle > 55) return 2;
    if (angle > 41) return 3;
    if (angle > 28) return 4;
    if (angle > 7.5) return 5;
    if (angle > 0) return 6;
    if (angle > -10) return 7;
    if (angle > -20) return 8;
    if (angle > -30) return 9;
    return 10;
}

// Builds the small mask of one face as the feature mask combined with the skin mask, then removes
// facial hair. The face's region must be stored and not empty, because its sizes are divisors
// here. The returned buffer comes from malloc, and the caller must release it with free.
unsigned char* allocSmallFaceSkinFeatureMask(const unsigned char* image, int W, int H, int stride, int is16, int bgr,
                                             int alpha, RetouchPrecalc* profile, int face, int* maskWidth,
                                             int* maskHeight, int* x0, int* x1, int* y0, int* y1, float* faceLength,
                                             DEBUGRETOUCHParam* debug)
{
    const cv::Rect roi = profile->faceROI(face);
    const float* lm = profile->getFaceLandmarks(face);
    int outW = roi.width, outH = roi.height;
    // Only a region above 256 on both sides shrinks, until its shorter side is 256: 1000 x 800
    // becomes 320 x 256, while 500 x 200 keeps its size.
    if (roi.width > kModelSide && roi.height > kModelSide) {
        const float r = static_cast<float>(roi.width) / static_cast<float>(roi.height);
        if (r > 1.0f) {
            outW = static_cast<int>(r * kModelSide);
            outH = kModelSide;
        } else {
            outW = kModelSide;
            outH = static_cast<int>(kModelSide / r);
        }
    }
    const float scale = static_cast<float>(outW) / static_cast<float>(roi.width);
    // Here the last two distances are margins to the right and bottom image borders, unlike the
    // right and bottom edges that fillSkinMask stores in the same fields.
    const retouch::CropScaleData crop{roi.x, roi.y, W - (roi.x + roi.width), H - (roi.y + roi.height), scale};
    // Measured in pixels of the full image, so it is multiplied by scale wherever a size in the
    // small mask is needed.
    const float L = retouch::dist(lm, 152, 10) * static_cast<float>(H);

    auto* a = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(outW) * outH));
    std::memset(a, 255, static_cast<size_t>(outW) * outH);
    retouch::addFaceFeatureMaskOpenCV(a, outW, outH, L, lm, 0, retouch::FEATURE_FACE_PARTS, 0.0f, false, &crop);
    // The kernel grows with the face and is made odd so that it has a centre: a length of 1000 at
    // scale 0.32 gives 14, then 15, and a 22-wide blur below.
    int k = static_cast<int>(L * scale / 2000.0f * 90.0f) | 1;
    k = std::max(k, 3);
    const cv::Mat rect = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    // A wraps the malloc buffer. The filters below keep size and type, so their results land in
    // the buffer that is returned.
    cv::Mat A(outH, outW, CV_8UC1, a);
    // Eroding the white area widens the cut-out features, so the blur that follows does not let
    // the mask creep back over them.
    cv::erode(A, A, rect);
    const int k15 = static_cast<int>(1.5 * k);
    cv::boxFilter(A, A, -1, cv::Size(k15, k15));

    cv::Mat B;
    if (profile->hasSkinMask()) {
        cv::Mat whole(profile->skinMaskHeight(), profile->skinMaskWidth(), CV_8UC1,
                      const_cast<unsigned char*>(profile->skinMask()));
        // The differing size makes resize allocate a new buffer, so the mask held by the profile
        // is not overwritten.
        if (whole.cols != W)
            cv::resize(whole, whole, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        cv::resize(whole(roi), B, cv::Size(outW, outH), 0, 0, cv::INTER_LINEAR);
    } else {
        // Without a stored whole mask, this face's region is segmented on its own.
        std::vector<unsigned char> seg(static_cast<size_t>(kModelSide) * kModelSide);
        fill256x256skinSegm(image, stride, is16, bgr, alpha, roi.x, roi.x + roi.width, roi.y, roi.y + roi.height,
                            profile->engine(), seg.data(), false);
        cv::resize(cv::Mat(kModelSide, kModelSide, CV_8UC1, seg.data()), B, cv::Size(outW, outH), 0, 0,
                   cv::INTER_LINEAR);
    }
    B = B.clone();
    retouch::addFaceFeatureMaskOpenCV(B.data, outW, outH, L, lm, 0, retouch::FEATURE_EARS, 0.0f, false, &crop);
    cv::erode(B, B, rect);
    cv::boxFilter(B, B, -1, cv::Size(k, k));
    // The AND works on bits, not as a minimum: 255 passes the other value and 0 clears it, but two
    // soft values such as 200 and 100 give 64.
    cv::bitwise_and(A, B, A);

    LMVFaceRect record;
    std::memset(&record, 0, sizeof record);
    profile->getFaceRect(face, &record);
    if (debug && debug->fullFacialHair)
        excludeFacialHair(a, image, W, H, stride, is16, bgr, alpha, profile, face, &outW, &outH, roi.x,
                          roi.x + roi.width, roi.y, roi.y + roi.height, L, record.skinType, debug);
    else
        excludeFacialHairSlim(a, image, W, H, stride, is16, bgr, alpha, profile, face, &outW, &outH, roi.x,
                              roi.x + roi.width, roi.y, roi.y + roi.height, L, record.skinType, debug);
    *maskWidth = outW;
    *maskHeight = outH;
    *x0 = roi.x;
    *x1 = roi.x + roi.width;
    *y0 = roi.y;
    *y1 = roi.y + roi.height;
    *faceLength = L;
    return a;
}

// Moves the hull points on the forehead's side of the eye line to twice their distance from it and
// keeps the rest. Comparing signs with landmark 10 finds that side for any head rotation. With a
// level line at y 100 and landmark 10 above it, a point at y 30 moves to y -40.
std::vector<cv::Point> expandTopHead(std::vector<cv::Point> hull, const cv::Mat& mask, const float* lm,
                                     const cv::Rect& maskRect, int W, int H)
{
    const float s = static_cast<float>(mask.cols) / static_cast<float>(maskRect.width);
    auto project = [&](int id) {
        return cv::Point2f(static_cast<float>(static_cast<int>((static_cast<float>(W) * lm[3 * id] - maskRect.x) * s)),
                           static_cast<float>(static_cast<int>((static_cast<float>(H) * lm[3 * id + 1] - maskRect.y) * s)));
    };
    const cv::Point2f A = project(473), B = project(468), C = project(10);
    const cv::Point2f u = B - A;
    const float len = std::sqrt(u.x * u.x + u.y * u.y);
    // Coinciding eye points define no line, and dividing by the length would fail, so the hull
    // stays as it is.
    if (len <= 0.0f)
        return hull;
    const cv::Point2f w = u / len;
    const float forehead = u.y * (C.x - A.x) - u.x * (C.y - A.y);
    std::vector<cv::Point> out;
    out.reserve(hull.size() * 2);
    for (const cv::Point& p : hull) {
        const float side = u.y * (static_cast<float>(p.x) - A.x) - u.x * (static_cast<float>(p.y) - A.y);
        if ((side > 0 && forehead > 0) || (side <= 0 && forehead <= 0)) {
            // Twice as far from the line through the iris centres: the hull reaches over the forehead.
            const cv::Point2f d(static_cast<float>(p.x) - A.x, static_cast<float>(p.y) - A.y);
            const float along = w.x * d.x + w.y * d.y;
            const cv::Point2f moved(static_cast<float>(p.x) + (d.x - w.x * along), static_cast<float>(p.y) + (d.y - w.y * along));
            const cv::Point q(static_cast<int>(std::nearbyint(moved.x)), static_cast<int>(std::nearbyint(moved.y)));
            out.push_back(q);
            out.push_back(q);
        } else {
            out.push_back(p);
        }
    }
    return out;
}

// Draws the hull of all landmarks, raised over the forehead, in the mask's pixel coordinates and
// keeps the mask's own values inside it. The landmarks may belong to another face than the mask:
// addFaceVignette uses this to find the neighbour's share of it.
void fillFacemeshOval(cv::Mat& oval, const cv::Mat& mask, const float* lm, const cv::Rect& maskRect, int W, int H)
{
    oval = cv::Mat::zeros(mask.size(), CV_8UC1);
    const float s = static_cast<float>(mask.cols) / static_cast<float>(maskRect.width);
    std::vector<cv::Point> points(retouch::kLandmarkCount);
    for (int i = 0; i < retouch::kLandmarkCount; ++i)
        points[i] = cv::Point(static_cast<int>((static_cast<float>(W) * lm[3 * i] - maskRect.x) * s),
                              static_cast<int>((static_cast<float>(H) * lm[3 * i + 1] - maskRect.y) * s));
    std::vector<cv::Point> hull;
    cv::convexHull(points, hull, false, true);
    std::vector<cv::Point> poly = expandTopHead(hull, mask, lm, maskRect, W, H);
    if (!poly.empty()) {
        const cv::Point* pts = poly.data();
        const int n = static_cast<int>(poly.size());
        cv::fillPoly(oval, &pts, &n, 1, cv::Scalar(255), cv::LINE_8, 0);
    }
    cv::bitwise_and(oval, mask, oval);
}

// Settles overlaps between face f and its neighbours. The mask is passed by value but shares its
// pixels, so the caller sees the change. A face whose region meets no other keeps its mask
// untouched.
void addFaceVignette(cv::Mat mask, const cv::Rect& roi, int f, const RetouchPrecalc* profile, int W, int H)
{
    const int n = profile->getFaceCount();
    if (n < 2)
        return;
    const float* lf = profile->getFaceLandmarks(f);
    LMVFaceRect rf, rg;
    std::memset(&rf, 0, sizeof rf);
    profile->getFaceRect(f, &rf);
    const cv::Rect fRoi = profile->faceROI(f);
    const cv::Rect bounds(0, 0, W, H);
    bool ovalDone = false;
    for (int g = 0; g < n; ++g) {
        if (g == f)
            continue;
        const cv::Rect gRoi = profile->faceROI(g);
        if (fRoi.area() <= 0 || gRoi.area() <= 0 || (fRoi & gRoi).area() <= 0)
            continue;
        const float* lg = profile->getFaceLandmarks(g);
        std::memset(&rg, 0, sizeof rg);
        profile->getFaceRect(g, &rg);
        // Stays true when no box size decides, so f then gives up the overlap.
        bool yields = true;
        bool decided = false;
        // Tries the face boxes as they are, then grown by 10 and 20 percent on each side. The
        // first size whose shared box holds more than 10 landmarks of both faces decides.
        for (float t = 0.0f; t < 0.25f && !decided; t += 0.1f) {
            auto grow = [&](const LMVFaceRect& r) {
                const cv::Rect b = scaledFaceBox(r, W);
                const int dx = static_cast<int>(t * b.width), dy = static_cast<int>(t * b.height);
                return cv::Rect(b.x - dx, b.y - dy, b.width + 2 * dx, b.height + 2 * dy) & bounds;
            };
            const cv::Rect both = grow(rf) & grow(rg);
            int countF = 0, countG = 0;
            float zF = 0.0f, zG = 0.0f;
            for (int i = 0; i < retouch::kLandmarkCount; ++i) {
                const cv::Point pf(static_cast<int>(W * lf[3 * i]), static_cast<int>(H * lf[3 * i + 1]));
                if (both.contains(pf)) {
                    ++countF;
                    zF += W * lf[3 * i + 2];
                }
                const cv::Point pg(static_cast<int>(W * lg[3 * i]), static_cast<int>(H * lg[3 * i + 1]));
                if (both.contains(pg)) {
                    ++countG;
                    zG += W * lg[3 * i + 2];
                }
            }
            if (countF > 10 && countG > 10) {
                // The grown boxes demand a clearer lead: with means of 110 for f and 100 for g, f
                // keeps the overlap at the first size, but yields at the later ones because 110
                // does not exceed 115.
                const float meanF = zF / countF, meanG = zG / countG;
                // The mean depth of each face inside the shared box decides who keeps the overlap.
                yields = t < 0.05f ? meanF < meanG : !(meanF > 1.15f * meanG);
                decided = true;
            }
        }
        // Trimming to the face's own oval is needed once, and only after a first overlapping
        // neighbour has been found.
        if (!ovalDone) {
            cv::Mat own;
            fillFacemeshOval(own, mask, lf, roi, W, H);
            cv::bitwise_and(mask, own, mask);
            ovalDone = true;
        }
        cv::Mat other;
        fillFacemeshOval(other, mask, lg, roi, W, H);
        // The mask already lies inside its own oval, so removing that oval from the neighbour's
        // leaves nothing to clear, and f loses no pixel to this neighbour.
        if (!yields) {
            cv::Mat own;
            fillFacemeshOval(own, mask, lf, roi, W, H);
            other.setTo(0, own);
        }
        mask.setTo(0, other);
    }
}

// Needs W * H bytes in workMask, without row padding. With no faces it only clears them and leaves
// the profile alone, even if a mask was supplied.
int fillSkinMask(const unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                 RetouchPrecalc* profile, unsigned char* workMask, const unsigned char* supplied, int suppliedWidth,
                 int suppliedHeight, bool wholeMaskOnly, DEBUGRETOUCHParam* debug)
{
    const int n = profile->getFaceCount();
    std::memset(workMask, 0, static_cast<size_t>(W) * H);
    if (n < 1)
        return 0;
    const cv::Rect bounds(0, 0, W, H);
    std::vector<retouch::CropScaleData> large, medium, small;
    for (int j = 0; j < n; ++j) {
        LMVFaceRect r;
        std::memset(&r, 0, sizeof r);
        profile->getFaceRect(j, &r);
        const cv::Rect b = scaledFaceBox(r, W);
        // Widens the box by 40 percent of its size on each side, then clips it: edges 100 and 200
        // become 60 and 240.
        int left = static_cast<int>(static_cast<float>(b.x) - 0.4f * static_cast<float>(b.width));
        int right = static_cast<int>(static_cast<float>(b.x + b.width) + 0.4f * static_cast<float>(b.width));
        int top = static_cast<int>(static_cast<float>(b.y) - 0.4f * static_cast<float>(b.height));
        int bottom = static_cast<int>(static_cast<float>(b.y + b.height) + 0.4f * static_cast<float>(b.height));
        left = std::max(0, left);
        top = std::max(0, top);
        right = std::min(W, right);
        bottom = std::min(H, bottom);
        // A face box wholly outside the image keeps an empty ROI; the stages pass such a face by.
        const cv::Rect roi = cv::Rect(left, top, std::max(0, right - left), std::max(0, bottom - top)) & bounds;
        profile->setFaceROI(roi, j);
        const int longer = std::max(roi.width, roi.height);
        const retouch::CropScaleData edges{roi.x, roi.y, roi.x + roi.width, roi.y + roi.height, 0.0f};
        // From 128 pixels up a region gets its own engine run; 64 to 127 and 32 to 63 fit the two
        // mosaic cell sizes. Smaller regions are not segmented and add nothing to the whole mask.
        if (longer >= 128)
            large.push_back(edges);
        else if (longer >= 64)
            medium.push_back(edges);
        else if (longer >= 32)
            small.push_back(edges);
    }

    // A supplied mask is stretched to the image and replaces segmentation; workMask then stays 0.
    if (supplied) {
        cv::Mat resized;
        cv::resize(cv::Mat(suppliedHeight, suppliedWidth, CV_8UC1, const_cast<unsigned char*>(supplied)), resized,
                   cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
        profile->setSkinMask(W, H, resized.data);
    } else {
        cv::Mat whole(H, W, CV_8UC1, workMask);
        std::vector<unsigned char> seg(static_cast<size_t>(kModelSide) * kModelSide);
        for (const auto& e : large) {
            fill256x256skinSegm(image, stride, is16, bgr, alpha, e.cropX, e.marginRight, e.cropY,
                                e.marginBottom, profile->engine(), seg.data(), false);
            cv::Mat resized;
            cv::resize(cv::Mat(kModelSide, kModelSide, CV_8UC1, seg.data()), resized,
                       cv::Size(e.marginRight - e.cropX, e.marginBottom - e.cropY), 0, 0, cv::INTER_LINEAR);
            cv::Mat target = whole(cv::Rect(e.cropX, e.cropY, resized.cols, resized.rows));
            cv::bitwise_or(target, resized, target);
        }
        fillSkinMaskQuad(image, W, H, stride, is16, bgr, alpha, profile, workMask, medium, 64);
        fillSkinMaskQuad(image, W, H, stride, is16, bgr, alpha, profile, workMask, small, 32);
        profile->setSkinMask(W, H, workMask);
    }
    if (wholeMaskOnly)
        return 0;

    LMVFaceRect first;
    std::memset(&first, 0, sizeof first);
    profile->getFaceRect(0, &first);
    // Read before the loop, which overwrites face 0's type when there are four or more faces.
    const int supplied0 = first.skinType;
    for (int j = 0; j < n; ++j) {
        // Four or more faces are all measured. With two or three, face 0 keeps its type and the
        // others take the mean with it, rounded down: 3 measured and 6 for face 0 give 4. A single
        // face is left alone.
        if (n >= 4)
            profile->setFaceSkintype(j, calcSkintype(image, W, H, stride, is16, bgr, alpha, profile, j));
        else if (n >= 2 && j >= 1)
            profile->setFaceSkintype(
                j, static_cast<int>(calcSkintype(image, W, H, stride, is16, bgr, alpha, profile, j) * 0.5 + supplied0 * 0.5));
    }

    for (int j = 0; j < n; ++j) {
        const cv::Rect roi = profile->faceROI(j);
        if (roi.width <= 0 || roi.height <= 0) {
            // An empty region still gets a 1 x 1 zero mask, so each face index has an entry.
            profile->setFaceSkinMaskSmall(cv::Mat::zeros(1, 1, CV_8UC1), roi, 0.0f, j);
            continue;
        }
        int mw = 0, mh = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        float L = 0.0f;
        unsigned char* m = allocSmallFaceSkinFeatureMask(image, W, H, stride, is16, bgr, alpha, profile, j, &mw, &mh,
                                                         &x0, &x1, &y0, &y1, &L, debug);
        cv::Mat copy = cv::Mat(mh, mw, CV_8UC1, m).clone();
        std::free(m);
        const cv::Rect rect(x0, y0, x1 - x0, y1 - y0);
        // Runs last because it cuts the finished mask; it also reads the regions of all faces,
        // which the first loop has stored.
        addFaceVignette(copy, rect, j, profile, W, H);
        profile->setFaceSkinMaskSmall(copy, rect, L, j);
    }
    return 0;
}
