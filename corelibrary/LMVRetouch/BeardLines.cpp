/*
 * Weakens a face's skin mask where a moustache or beard is found. Hair is recognised by two signs:
 * colours outside the range sampled at skin landmarks, and line segments that run outwards from a
 * central landmark. The histogram helpers supply the colour range, while the line filter picks the
 * radial segments and counts those at moustache and beard distance. Only when enough lines cover
 * one of the two templates are both signs merged into a keep map and multiplied into the caller's
 * mask. Colours and templates are handled at mask size, segments in a copy 1000 pixels wide, so
 * landmarks are converted separately for each.
 */
#include "LMVRetouch/BeardLines.h"

#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/SkinMasks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// Angle of a pixel seen from `c`, from -pi to pi. Image rows grow downwards, so y is negated: a
// point straight above `c` gives +pi/2, and angles grow counterclockwise on screen.
float bearing(LMVPOINT c, int px, int py)
{
    return static_cast<float>(std::atan2(static_cast<double>(c.y - py), static_cast<double>(px - c.x)));
}

// Integer arithmetic: coordinate differences must stay below about 32,000 or the sum overflows.
int squaredDistance(LMVPOINT a, int x, int y) { return (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y); }

// Mean over 15 x 15 pixels into a new image, used to turn hard mask edges into gradual ones.
cv::Mat box15(const cv::Mat& m)
{
    cv::Mat out;
    cv::blur(m, out, cv::Size(15, 15), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    return out;
}

}  // namespace

// Finds the levels where the running count first exceeds 2% from below, 2% from above, and half of
// `total`. With 1000 samples, `low` is the first level with more than 20 samples at or below it.
// An output whose limit is not passed keeps the caller's value, so callers must set defaults; with
// a total of 0 that holds for all three.
void statsFromHist(const float* hist, float total, int* median, int* low, int* high)
{
    const float t = static_cast<float>(total * 0.02);
    const float h = total * 0.5f;
    int running = 0;
    for (int i = 0; i < 256; ++i) {
        running = static_cast<int>(running + hist[i]);
        if (running > t) {
            *low = i;
            break;
        }
    }
    running = 0;
    // Stops at level 1: if bins 1 to 255 together do not pass the limit, `high` keeps its earlier
    // value.
    for (int i = 255; i >= 1; --i) {
        running = static_cast<int>(running + hist[i]);
        if (running > t) {
            *high = i;
            break;
        }
    }
    running = 0;
    for (int i = 0; i < 256; ++i) {
        running = static_cast<int>(running + hist[i]);
        if (running > h) {
            *median = i;
            break;
        }
    }
}

// `rect` must lie inside the plane, since it is not clipped here. An empty one leaves the outputs
// as they were.
void channelStatsRect(const unsigned char* plane, int rowLength, const LMVRECT& rect, int* median, int* low, int* high)
{
    float hist[256] = {0};
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            hist[plane[static_cast<size_t>(y) * rowLength + x]] += 1.0f;
    statsFromHist(hist, static_cast<float>(rect.width * rect.height), median, low, high);
}

// Pools small windows around the listed landmarks into one histogram; pixels in overlapping
// windows count more than once. Landmarks are fractions of the full image, three floats per point.
// This method reads marginRight and marginBottom as positions of the crop's edges in the image,
// not as distances to the image border.
void channelStatsLandmarks(const unsigned char* plane, int rowLength, int W, int H, const retouch::CropScaleData& crop,
                           const float* lm, const int* list, int count, int* median, int* low, int* high)
{
    const float s = crop.scale;
    const int limX = static_cast<int>(s * static_cast<float>(crop.marginRight - crop.cropX));
    const int limY = static_cast<int>(s * static_cast<float>(crop.marginBottom - crop.cropY));
    float hist[256] = {0};
    float total = 0.0f;
    for (int k = 0; k < count; ++k) {
        // Full-image pixel, then crop offset, then scale: with W 4000, landmark 0.5, cropX 1000
        // and scale 0.25, px = 0.25 * (2000 - 1000) = 250.
        int px = static_cast<int>(s * (static_cast<float>(W) * lm[3 * list[k]] - static_cast<float>(crop.cropX)));
        int py = static_cast<int>(s * (static_cast<float>(H) * lm[3 * list[k] + 1] - static_cast<float>(crop.cropY)));
        // Keeps px - 3 from going below 0; a landmark left of the crop therefore samples the
        // border columns.
        if (px < 4)
            px = 3;
        if (py < 4)
            py = 3;
        // The end is exclusive, so a full window is 6 x 6 pixels. For a landmark far beyond the
        // right or bottom edge the end lies before the start and nothing is counted.
        const int ex = px + 3 < limX ? px + 3 : limX - 1;
        const int ey = py + 3 < limY ? py + 3 : limY - 1;
        for (int y = py - 3; y < ey; ++y) {
            for (int x = px - 3; x < ex; ++x) {
                hist[plane[static_cast<size_t>(y) * rowLength + x]] += 1.0f;
                total += 1.0f;
            }
        }
    }
    statsFromHist(hist, total, median, low, high);
}

// Truncates and does not clamp, so a landmark outside the crop gives coordinates outside it.
void coordsInScaledCrop(const float* lm, int index, int W, int H, const retouch::CropScaleData& crop, int* x, int* y)
{
    *x = static_cast<int>(crop.scale * (static_cast<float>(W) * lm[3 * index] - static_cast<float>(crop.cropX)));
    *y = static_cast<int>(crop.scale * (static_cast<float>(H) * lm[3 * index + 1] - static_cast<float>(crop.cropY)));
}

// Turn from `b` to `a` in the direction of growing bearings, brought into one positive revolution.
// For a = -3 and b = 3 the difference -6 becomes 0.283; the added turn is what lifts negative
// remainders.
float cwRadians(float a, float b)
{
    const float d = a - b;
    return static_cast<float>(std::fmod(std::fmod(static_cast<double>(d), kTwoPi) + kTwoPi, kTwoPi));
}

// Accepts a segment that starts inside the sector and points away from `c`. r0, r17 and r152 are
// squared distances, so they compare directly with d1 and d2.
bool lineIsRadial(const cv::Vec4i& s, LMVPOINT c, float reference, float, float span, float r0, float r17, float r152,
                  float tolerance, int* upper, int* lower)
{
    const float d1 = static_cast<float>(squaredDistance(c, s[0], s[1]));
    const float d2 = static_cast<float>(squaredDistance(c, s[2], s[3]));
    // The end nearer to `c` is taken as the hair's start, because the detector's order of end
    // points says nothing about inwards or outwards.
    const bool secondNear = d1 > d2;
    const int nx = secondNear ? s[2] : s[0], ny = secondNear ? s[3] : s[1];
    const int gx = secondNear ? s[0] : s[2], gy = secondNear ? s[1] : s[3];
    const float v = cwRadians(bearing(c, nx, ny), reference);
    if (v >= span)
        return false;
    const float direction = static_cast<float>(std::atan2(static_cast<double>(ny - gy), static_cast<double>(gx - nx)));
    const float delta = cwRadians(direction, reference);
    // The tolerance is a squared angle: 0.5 admits a deviation of up to about 0.71 radians, or 40
    // degrees.
    if ((delta - v) * (delta - v) >= tolerance)
        return false;
    // Only the middle half of the sector counts as evidence; with a span of 3.2 that is 0.8 to
    // 2.4. Segments nearer its sides are still accepted and drawn.
    if (0.25 * span < v && v < 0.75 * span) {
        const float m = std::min(d1, d2);
        if (m < r0)
            ++*upper;
        else if (r17 < m && m < r152)
            ++*lower;
    }
    return true;
}

// The sector runs from `a` to `b` as seen from `c`. A segment starting closer than `e` adds to
// `upper`, one starting between `f` and `d` to `lower`. All points must be in the segments'
// coordinates.
std::vector<cv::Vec4i> filterBeardLines(const std::vector<cv::Vec4i>& segments, LMVPOINT c, LMVPOINT a, LMVPOINT b,
                                        LMVPOINT d, LMVPOINT e, LMVPOINT f, float tolerance, int* upper, int* lower)
{
    const float thetaA = bearing(c, a.x, a.y);
    const float span = cwRadians(bearing(c, b.x, b.y), thetaA);
    *upper = *lower = 0;
    const float r0 = static_cast<float>(squaredDistance(c, e.x, e.y));
    const float r17 = static_cast<float>(squaredDistance(c, f.x, f.y));
    const float r152 = static_cast<float>(squaredDistance(c, d.x, d.y));
    std::vector<cv::Vec4i> radial;
    for (const cv::Vec4i& s : segments) {
        if (lineIsRadial(s, c, thetaA, 0.0f, span, r0, r17, r152, tolerance, upper, lower))
            radial.push_back(s);
    }
    return radial;
}

// Template pixels of value 0 are the inside. Counting starts at 1 so that an empty template gives
// 0 instead of a division by zero: 199 inside pixels with 20 marked give 20 / 200 = 0.1.
float shareOfFeatureInsideTemplate(const unsigned char* feature, const unsigned char* templ, int width, int height)
{
    int n = 1, k = 0;
    const size_t total = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < total; ++i) {
        if (templ[i] == 0) {
            ++n;
            if (feature[i] != 0)
                ++k;
        }
    }
    return static_cast<float>(k) / static_cast<float>(n);
}

void excludeFacialHair(unsigned char* mask, const unsigned char* image, int W, int H, int stride, int is16, int bgr,
                       int alpha, const RetouchPrecalc* profile, int face, int* maskWidth, int* maskHeight, int left,
                       int right, int top, int bottom, float faceSize, int, DEBUGRETOUCHParam* debug)
{
    const float* lm = profile->getFaceLandmarks(face);
    const int mw = *maskWidth, mh = *maskHeight;
    if (!lm || !mask || right <= left || bottom <= top || mw <= 0 || mh <= 0)
        return;
    // Landmarks, mask and a crop with some area are required; otherwise the mask stays untouched.
    const cv::Mat crop = retouchCrop8(image, stride, is16, alpha, cv::Rect(left, top, right - left, bottom - top));
    cv::Mat smallCrop;
    cv::resize(crop, smallCrop, cv::Size(mw, mh), 0, 0, cv::INTER_NEAREST);
    cv::Mat lab;
    cv::cvtColor(smallCrop, lab, bgr ? cv::COLOR_BGR2Lab : cv::COLOR_RGB2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    // Only the split planes are smoothed, for steadier statistics; the range test below reads the
    // unsmoothed `lab`.
    for (cv::Mat& p : planes)
        retouch::medianBlur8(p, p, 17);

    const float s = static_cast<float>(static_cast<double>(mw) / (right - left));
    const retouch::CropScaleData edges{left, top, right, bottom, s};
    // Without any sampled pixel the bounds stay open and the whole face counts as skin colour.
    int median[3] = {0, 0, 0}, low[3] = {0, 0, 0}, high[3] = {255, 255, 255};
    for (int c = 0; c < 3; ++c)
        channelStatsLandmarks(planes[c].data, mw, W, H, edges, lm, retouch::kSkinSampleLandmarks, 54, &median[c], &low[c], &high[c]);
    cv::Mat skin;
    // Widens the sampled range by a fifth at each end: low 100 and high 150 accept 80 to 180.
    cv::inRange(lab, cv::Scalar(0.8 * low[0], 0.8 * low[1], 0.8 * low[2]),
                cv::Scalar(1.2 * high[0], 1.2 * high[1], 1.2 * high[2]), skin);

    auto lsd = cv::createLineSegmentDetector(cv::LSD_REFINE_STD, 0.8, 0.6, 2.0, 22.5, 0, 0.7, 1024);
    cv::Mat gray;
    cv::cvtColor(crop, gray, cv::COLOR_RGB2GRAY);
    // Lines are sought at a fixed width of 1000, so the 11-pixel widening below means the same for
    // small and large faces. It starts from the full crop, as fine hairs could be lost in the
    // mask-sized copy.
    cv::resize(gray, gray, cv::Size(1000, static_cast<int>(gray.rows * 1000.0 / gray.cols)), 0, 0, cv::INTER_LINEAR);
    std::vector<cv::Vec4f> found;
    lsd->detect(gray, found);
    std::vector<cv::Vec4i> segments;
    for (const cv::Vec4f& f : found)
        segments.emplace_back(static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]), static_cast<int>(f[3]));

    // Landmarks must follow the segments into this copy: a crop 2000 wide has s2 = 0.5, so a point
    // 1000 pixels from its left edge lands at 500.
    const float s2 = static_cast<float>(static_cast<double>(gray.cols) / (right - left));
    auto key = [&](int id) {
        return LMVPOINT{static_cast<int>((static_cast<float>(W) * lm[3 * id] - static_cast<float>(left)) * s2),
                        static_cast<int>((static_cast<float>(H) * lm[3 * id + 1] - static_cast<float>(top)) * s2)};
    };
    int upper = 0, lower = 0;
    const std::vector<cv::Vec4i> radial =
        filterBeardLines(segments, key(4), key(177), key(361), key(152), key(0), key(17), 0.5f, &upper, &lower);
    cv::Mat lines = cv::Mat::zeros(gray.size(), CV_8UC3);
    if (!radial.empty()) {
        std::vector<cv::Vec4f> draw;
        for (const cv::Vec4i& r : radial)
            draw.emplace_back(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), static_cast<float>(r[3]));
        lsd->drawSegments(lines, draw);
    }
    // Wraps the caller's buffer without copying, so writes to mask8 are the method's result. Rows
    // must be packed, mw bytes each.
    cv::Mat mask8(mh, mw, CV_8UC1, mask);
    const cv::Mat element11 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(11, 11));
    // Widens the thin lines before shrinking, which could otherwise lose them.
    cv::dilate(lines, lines, element11);
    cv::resize(lines, lines, cv::Size(mw, mh), 0, 0, cv::INTER_LINEAR);

    // Debug views replace the mask with an intermediate picture and return, so no hair is excluded
    // in this mode.
    if (debug && debug->viewSelector >= 51) {
        std::vector<cv::Mat> ch;
        cv::split(lines, ch);
        cv::Mat edges;
        cv::resize(gray, edges, cv::Size(2 * mw, 2 * mh), 0, 0, cv::INTER_LINEAR);
        retouch::medianBlur8(edges, edges, 33);
        cv::Canny(edges, edges, 20, 40, 3, false);
        cv::resize(edges, edges, cv::Size(mw, mh), 0, 0, cv::INTER_LINEAR);
        for (int y = 0; y < mh; ++y) {
            for (int x = 0; x < mw; ++x) {
                const int sk = skin.at<uint8_t>(y, x), ln = ch[2].at<uint8_t>(y, x);
                int v;
                switch (debug->viewSelector) {
                case 52: v = sk; break;
                case 53: v = 255 - ln; break;
                case 54: v = 255; break;
                case 55: v = sk; break;
                case 56: v = edges.at<uint8_t>(y, x); break;
                default: v = sk * (255 - ln) / 255; break;
                }
                mask8.at<uint8_t>(y, x) = static_cast<uint8_t>(retouch::clip(v));
            }
        }
        return;
    }

    cv::Mat lineMask;
    // Segments are drawn in the third channel; resizing blurs their edges, and from 127 up a pixel
    // counts as line.
    cv::inRange(lines, cv::Scalar(0, 0, 127), cv::Scalar(255, 255, 255), lineMask);
    // Here the third and fourth values are distances to the image's right and bottom borders,
    // unlike the edge positions in `edges`; the two are not interchangeable.
    const retouch::CropScaleData crop2{left, top, W - right, H - bottom, s};
    // The templates start at 255 because 0 marks the inside of a feature.
    cv::Mat moustache(mh, mw, CV_8UC1, cv::Scalar(255)), beard(mh, mw, CV_8UC1, cv::Scalar(255)),
        belowNose(mh, mw, CV_8UC1, cv::Scalar(255));
    retouch::addFaceFeatureMaskOpenCV(moustache.data, mw, mh, faceSize, lm, 0, retouch::FEATURE_MUSTACHE, 0.0f, false, &crop2);
    retouch::addFaceFeatureMaskOpenCV(beard.data, mw, mh, faceSize, lm, 0, retouch::FEATURE_BEARD, 0.0f, false, &crop2);
    retouch::addFaceFeatureMaskOpenCV(belowNose.data, mw, mh, faceSize, lm, 0, retouch::FEATURE_BELOW_NOSE, 0.0f, false, &crop2);
    // Coverage alone is not enough: more than 5% of the template must be marked and a radial line
    // must start at moustache distance. The beard test asks for four such lines.
    const bool moustacheFound =
        static_cast<double>(shareOfFeatureInsideTemplate(lineMask.data, moustache.data, mw, mh)) > 0.05 && upper > 0;
    const bool beardFound = static_cast<double>(shareOfFeatureInsideTemplate(lineMask.data, beard.data, mw, mh)) > 0.05 && lower >= 4;
    // Sets skin to 255 outside the below-nose area, so that colour alone can only exclude pixels
    // within it.
    skin |= belowNose;
    if (!moustacheFound && !beardFound)
        return;

    cv::Mat keep(mh, mw, CV_8UC1);
    // Both inputs are 0 or 255, so `keep` is 255 only on skin without a line.
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
            keep.at<uint8_t>(y, x) = static_cast<uint8_t>(retouch::clip(
                static_cast<int>(skin.at<uint8_t>(y, x) * (255 - lineMask.at<uint8_t>(y, x)) / 255.0)));
    const cv::Mat element10 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(10, 10));
    // Eroding and then dilating removes specks of skin too small to hold the element, such as gaps
    // between hairs; the blur then softens the border.
    cv::erode(keep, keep, element10);
    cv::dilate(keep, keep, element10);
    keep = box15(keep);
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            uint8_t& m = mask8.at<uint8_t>(y, x);
            // Scales the mask by the keep share: 200 with keep 128 becomes 100.
            const float factor = static_cast<float>(keep.at<uint8_t>(y, x) / 255.0);
            m = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, static_cast<float>(m) * factor)));
        }
    }
    cv::Mat hardened;
    // Taken from the already reduced mask: 127 and below become 0, the rest 255. The erosion then
    // pulls the remaining skin back from the hair.
    cv::threshold(mask8, hardened, 127, 255, cv::THRESH_BINARY);
    cv::erode(hardened, hardened, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(6, 6)));
    hardened = box15(hardened);
    // Near 1 outside the below-nose area and near 0 inside, with a gradual change between.
    const cv::Mat weight = box15(belowNose);
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            uint8_t& m = mask8.at<uint8_t>(y, x);
            const float w = static_cast<float>(weight.at<uint8_t>(y, x) / 255.0);
            // Outside the area the reduced mask stays, inside the hardened one takes over. With w
            // = 0.6, mask 100 and hardened 0 the result is 60.
            const double v = static_cast<double>(w * static_cast<float>(m)) + (1.0 - w) * hardened.at<uint8_t>(y, x);
            m = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
        }
    }
}
