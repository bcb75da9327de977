// Eye circles: the dark rings under both eyes are lifted toward the region's bright level while the
// skin's fine texture is kept, through a soft mask that only lets pixels become brighter and stays
// on skin. Also the mask helpers the eye and teeth stages share.
#include "LMVRetouch/EyeCircles.h"

#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

// Measures and lightens the skin under both eyes of each face, working on luma through masks where
// 255 means untouched and lower values mean more effect. doEyeCircles gets a crop from
// eyeWorkArea, draws and measures both eyes there at working size, evens out their factors, then
// corrects the full-resolution crop in a second pass. The order matters: calcEyeCircle reads the
// mask before it is blurred, and applyEyeCircles needs the balanced factors and a mask that
// eyeMaskToRegion has brought to the crop's size. Boxes are half-open, with x1 and y1 one past the
// end.
bool getMaskBoundingBox(int width, int height, const unsigned char* mask, int* x0, int* x1, int* y0, int* y1)
{
    int minX = width, maxX = -1, minY = -1, endRow = 0;
    bool inside = false;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = mask + static_cast<size_t>(y) * width;
        bool marked = false;
        for (int x = 0; x < width; ++x) {
            if (row[x] != 255) {
                marked = true;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
        }
        if (marked) {
            if (minY < 0)
                minY = y;
            inside = true;
        } else if (inside) {
            endRow = y;  // a gap row ends the box even if more marked rows follow
            break;
        }
    }
    // A mask with nothing marked, or marked in a single column, gives false and leaves the four
    // outputs unwritten, so test the result before using the box.
    if (minY < 0 || !(minX < maxX) || !(minY < endRow))
        return false;
    // Pads the box by a tenth of its size per side, clamped to the mask. Marked columns 100 to 200
    // in a 600 wide mask give dx 10 and a box from 90 to 210.
    const float dx = static_cast<float>(maxX - minX) * 0.1f;
    const float dy = static_cast<float>(endRow - minY) * 0.1f;
    *x0 = std::max(0, static_cast<int>(static_cast<float>(minX) - dx));
    *x1 = std::min(width, static_cast<int>(dx + static_cast<float>(maxX)));
    *y0 = std::max(0, static_cast<int>(static_cast<float>(minY) - dy));
    *y1 = std::min(height, static_cast<int>(dy + static_cast<float>(endRow)));
    return true;
}

// Raises the mask by as much as the skin value falls short of 255, so full skin leaves it alone
// and zero skin forces 255. A mask value of 40 over skin 200 becomes 95. The box must lie inside
// both buffers, because nothing is clamped here.
void excludeFromMask(unsigned char* mask, const unsigned char* skin, int rowLength, int, int x0, int x1, int y0, int y1)
{
    if (!mask || !skin || y1 <= y0)
        return;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            unsigned char& m = mask[static_cast<size_t>(y) * rowLength + x];
            m = static_cast<unsigned char>(std::min(255, m + 255 - skin[static_cast<size_t>(y) * rowLength + x]));
        }
    }
}

// A fraction of the image height; callers multiply it by H to get pixels.
float faceHeightFactor(const float* landmarks) { return retouch::dist(landmarks, 152, 10); }

// Derives the correction factor from the dark level, median, mean and bright level of a
// mask-weighted luma histogram. Y is packed at width per row while the mask steps by
// maskRowLength, so mask may point into a larger one. If no pixel has weight, the shares are NaN,
// the comparisons fail, and the result is low 0, high 242, factor 0.05.
bool calcEyeCircle(const unsigned char* Y, int width, int height, const unsigned char* mask, int maskRowLength,
                   float* factor, int* low, int* high, float fraction)
{
    double hist[256] = {0};
    double total = 0.0, sum = 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels less than half inside the mask are dropped: 127 still counts with weight
            // 0.502, 128 counts as zero.
            double w = 1.0 - mask[static_cast<size_t>(y) * maskRowLength + x] / 255.0;
            if (w < 0.5)
                w = 0.0;
            const int v = Y[static_cast<size_t>(y) * width + x];
            hist[v] += w;
            total += w;
            sum += w * v;
        }
    }
    auto firstAbove = [&](double share) {
        double running = 0.0;
        for (int j = 0; j < 256; ++j) {
            running += hist[j];
            if (running / total > share && j > 0)
                return j;
        }
        return 0;
    };
    const int lo = firstAbove(fraction);
    const int median = firstAbove(0.5);
    const double mean = total > 0.0 ? sum / total : 0.0;
    int hi = 255;
    double running = 0.0;
    // Walks down from white until the same fraction is passed. hi ends one above that level, which
    // is why the ratio below subtracts 1 again.
    for (int k = 255; k >= 0; --k) {
        running += hist[k];
        if (running / total > fraction) {
            hi = k + 1;
            break;
        }
    }
    // The region's contrast picks the factor: up to 1 gives 0.6, up to 1.5 gives 0.4, more gives
    // 0.3. With lo 60 and hi 141 the ratio is 80 / 61 = 1.31, so 0.4.
    const float ratio = static_cast<float>(hi - lo - 1) / static_cast<float>(lo + 1);
    float f = ratio > 1.0f && ratio <= 1.5f ? 0.4f : (ratio > 1.5f ? 0.3f : 0.6f);
    // That factor survives only if median and mean both lie above the midpoint, 101 in the
    // example; otherwise it drops to 0.3.
    if (lo > 25) {
        const int mid = (hi + lo) / 2 + 1;
        if (!(median > mid && mean > mid))
            f = 0.3f;
    } else {
        // Very dark regions ignore the ratio and ramp from 0.05 at lo 0 to 0.3 at lo 25; lo 10
        // gives 0.15.
        f = static_cast<float>(lo / 25.0 * 0.25 + 0.05);
    }
    *factor = f;
    *low = lo;
    *high = static_cast<int>(static_cast<float>(hi - lo) * 0.95f + static_cast<float>(lo));
    return true;
}

// Splits luma into a blurred base and fine detail, remaps the base through a table, and adds the
// detail back. yuv must already hold this region's planes with luma first, since Y wraps that
// buffer and the result lands in it before the conversion to RGB. Blur sizes follow the face:
// height 1200, reference 2400 and base scale 19 give 9.
bool applyEyeCircles(unsigned char* region, int width, int height, int stride, int is16, int bgr, int alpha,
                     unsigned char* yuv, const unsigned char* mask, int maskRowLength, float faceHeight, float factor,
                     float low, float high, int skinType, int strength, int referenceSize, int baseScale,
                     int smoothingScale, float knee)
{
    cv::Mat Y(height, width, CV_8UC1, yuv);
    cv::Mat base;
    retouch::gaussianBlur8(Y, base, static_cast<int>(faceHeight / static_cast<float>(referenceSize) * static_cast<float>(baseScale)));
    cv::Mat detail;
    cv::subtract(Y, base, detail, cv::noArray(), CV_16S);  // held wide: no saturation of the detail
    // Share by which base levels move toward high; strength 50 and factor 0.4 give 0.4. It must
    // stay below 1, or the levels between T and high would flatten or swap order. doEyeCircles
    // passes at most 74 and 0.6, which gives 0.888.
    const float a = static_cast<float>(strength) * factor / 50.0f;
    float T, F, slope;
    if (knee > 0.0f && knee < 1.0f) {
        // The knee adds a ramp from F to T, so the lift does not start with a jump at low. With
        // low 60, high 136, a 0.4 and knee 0.4, T is 61, F is 36 and the slope is (91 - 36) / 25 =
        // 2.2.
        T = low + 1.0f;
        F = (1.0f - knee) * low;
        slope = (a * high + (1.0f - a) * (low + 1.0f) - F) / ((low + 1.0f) - F);
    } else {
        T = low;
        F = low;
        slope = 1.0f;
    }
    uint8_t table[256];
    // In that example 50 maps to 66, 61 to 90 and 100 to 113, while levels below 36 or above 136
    // stay put.
    for (int v = 0; v < 256; ++v) {
        float out = static_cast<float>(v);
        const float fv = static_cast<float>(v);
        if (T <= fv && fv <= high)
            out = (1.0f - a) * (fv - T) + (1.0f - a) * low + a * high;
        else if (F <= fv && fv < T)
            out = F + slope * (fv - F);
        table[v] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, out)));
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* b = base.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x)
            b[x] = table[b[x]];
    }
    // A ramp steeper than 1 exaggerates differences in the base, so it is smoothed again before
    // the detail returns.
    retouch::gaussianBlur8(base, base, static_cast<int>(static_cast<float>(smoothingScale) * faceHeight / static_cast<float>(referenceSize)));
    for (int y = 0; y < height; ++y) {
        const uint8_t* b = base.ptr<uint8_t>(y);
        const int16_t* d = detail.ptr<int16_t>(y);
        uint8_t* o = Y.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x)
            o[x] = static_cast<uint8_t>(retouch::clip(b[x] + d[x]));
    }
    retouch::YUVplanar8_To_RGB(region, width, height, stride, is16, bgr, alpha, yuv, mask, maskRowLength, true, 1,
                               skinType);
    return true;
}

// Skin is taken out first, while mask and workSkin still share one size and the box is in working
// pixels.
bool eyeMaskToRegion(const EyeWorkArea& area, cv::Mat& mask, int* x0, int* x1, int* y0, int* y1)
{
    excludeFromMask(mask.data, area.workSkin.data, mask.cols, mask.rows, *x0, *x1, *y0, *y1);
    if (area.s != 1.0f) {
        // Resizing gives mask new storage, so another header on the old pixels keeps the working
        // size. Dividing the box by s follows: at s 0.5, x0 100 becomes 200.
        cv::resize(mask, mask, area.region.size(), 0, 0, cv::INTER_LINEAR);
        *x0 = static_cast<int>(*x0 / area.s);
        *x1 = std::min(mask.cols, static_cast<int>(*x1 / area.s));
        *y0 = static_cast<int>(*y0 / area.s);
        *y1 = std::min(mask.rows, static_cast<int>(*y1 / area.s));
    }
    return *x1 > *x0 && *y1 > *y0;
}

// ok stays false when the face rectangle is empty. Corrections are written through crop, while the
// work copies serve measuring and mask building. skinMask must cover the full W by H image, since
// it is cut with the image rectangle.
EyeWorkArea eyeWorkArea(unsigned char* image, int W, int H, int stride, int alpha, const RetouchPrecalc* profile,
                        int face, RetouchThreadParam* item, const cv::Mat& skinMask)
{
    EyeWorkArea area;
    area.region = retouchFaceRect(profile, face, W, H);
    if (area.region.width <= 0 || area.region.height <= 0)
        return area;
    area.crop = retouchFaceView(image, stride, alpha, area.region, item);
    area.skin = skinMask(area.region);
    area.cropData = retouch::CropScaleData{area.region.x, area.region.y, W - (area.region.x + area.region.width),
                                           H - (area.region.y + area.region.height), 1.0f};
    // A 1200 x 1500 crop gets s 0.5 and works at 600 x 750; a 1200 x 500 crop keeps its size
    // because both sides must exceed 600.
    if (area.crop.cols > 600 && area.crop.rows > 600) {
        area.s = static_cast<float>(600.0 / area.crop.cols);
        cv::resize(area.crop, area.workCrop, cv::Size(), area.s, area.s, cv::INTER_NEAREST);
        cv::resize(area.skin, area.workSkin, cv::Size(), area.s, area.s, cv::INTER_NEAREST);
        area.cropData.scale = area.s;
    } else {
        area.workCrop = area.crop.clone();
        area.workSkin = area.skin.clone();
    }
    area.ok = true;
    return area;
}

bool doEyeCircles(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha, RetouchPrecalc* profile,
                  bool preview, int strength, DEBUGRETOUCHParam*, RetouchThreadParam* item)
{
    retouch::Profiler profiler("EyeCircles", true);
    strength = std::min(strength, 100);
    int blurScale = 60;
    // Above 50 the setting also widens the mask blur, and strength grows at about half rate: 75
    // gives blurScale 76 and strength 62, 100 gives 92 and 74.
    if (strength >= 51) {
        const int u = strength - 50;
        blurScale = static_cast<int>(u * 32.0 / 50.0 + 60.0);
        strength = static_cast<int>(u * 0.48 + 50.0);
    }
    const int n = profile->getFaceCount();
    if (n <= 0)
        return true;
    const cv::Mat skinMask = retouchSkinMaskAt(profile, W, H);
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        const float* lm = profile->getFaceLandmarks(f);
        const float h = faceHeightFactor(lm);
        LMVFaceRect record;
        std::memset(&record, 0, sizeof record);
        profile->getFaceRect(f, &record);
        EyeWorkArea area = eyeWorkArea(image, W, H, stride, alpha, profile, f, item, skinMask);
        if (!area.ok)
            continue;
        const float faceH = h * static_cast<float>(H);
        // Masks are drawn and blurred at working size with hs; the correction runs on
        // full-resolution pixels and takes faceH.
        const float hs = faceH * area.s;
        cv::Mat masks[2];
        bool measured[2] = {false, false};
        float factors[2] = {0, 0};
        int lows[2] = {0, 0}, highs[2] = {0, 0};
        for (int e = 0; e < 2; ++e) {  // left eye (side A), then right eye (side B)
            masks[e] = cv::Mat(area.workCrop.size(), CV_8UC1, cv::Scalar(255));
            retouch::addFaceFeatureMaskOpenCV(masks[e].data, masks[e].cols, masks[e].rows, hs, lm, blurScale,
                                              retouch::FEATURE_EYE_CIRCLE, 1.0f, e == 1, &area.cropData);
            int x0, x1, y0, y1;
            if (!getMaskBoundingBox(masks[e].cols, masks[e].rows, masks[e].data, &x0, &x1, &y0, &y1))
                continue;
            const cv::Mat box = area.workCrop(cv::Rect(x0, y0, x1 - x0, y1 - y0));
            std::vector<unsigned char> yuv(static_cast<size_t>(box.cols) * box.rows * 3);
            retouch::RGB_To_YUVplanar8(box.data, box.cols, box.rows, static_cast<int>(box.step), 0, bgr,
                                       box.channels() == 4, yuv.data(), true);
            calcEyeCircle(yuv.data(), box.cols, box.rows, masks[e].ptr<uint8_t>(y0) + x0, masks[e].cols, &factors[e],
                          &lows[e], &highs[e], 0.024f);
            measured[e] = true;
            retouch::blurMaskOpenCV(masks[e].data, masks[e].cols, masks[e].rows, hs, blurScale);
        }
        // Pulls the stronger eye toward the weaker one so the two sides match: 0.6 and 0.3 become
        // 0.39 and 0.3. A single measured eye keeps its own factor.
        if (measured[0] && measured[1]) {
            if (factors[0] >= factors[1])
                factors[0] = static_cast<float>(0.3 * factors[0] + 0.7 * factors[1]);
            else
                factors[1] = static_cast<float>(0.7 * factors[0] + 0.3 * factors[1]);
        }
        // Boxes are searched again because blurring changes the mask's extent. An eye that failed
        // above still has its unblurred mask and fails here too, so its zero factor is not used.
        for (int e = 0; e < 2; ++e) {
            int x0, x1, y0, y1;
            if (!getMaskBoundingBox(masks[e].cols, masks[e].rows, masks[e].data, &x0, &x1, &y0, &y1))
                continue;
            cv::Mat mask = masks[e];
            if (!eyeMaskToRegion(area, mask, &x0, &x1, &y0, &y1))
                continue;
            cv::Mat box = area.crop(cv::Rect(x0, y0, x1 - x0, y1 - y0));
            if (preview) {
                retouch::darkenByMask(box, mask, x0, y0);
                continue;
            }
            std::vector<unsigned char> yuv(static_cast<size_t>(box.cols) * box.rows * 3);
            retouch::RGB_To_YUVplanar8(box.data, box.cols, box.rows, static_cast<int>(box.step), 0, bgr,
                                       box.channels() == 4, yuv.data(), false);
            applyEyeCircles(box.data, box.cols, box.rows, static_cast<int>(box.step), 0, bgr, box.channels() == 4,
                            yuv.data(), mask.ptr<uint8_t>(y0) + x0, static_cast<int>(mask.step), faceH, factors[e],
                            static_cast<float>(lows[e]), static_cast<float>(highs[e]), record.skinType, strength, 2400,
                            19, 32, 0.4f);
        }
    }
    return true;
}
