// The contour top-of-head detector: in the band above the face, luminance and both chroma planes
// are thresholded with the polarity that makes the strip next to the face foreground; the largest
// head-sized contour of each plane gives a top, the lowest top wins and the planes' agreement is
// the confidence. A vertical-gradient contour stands in when no plane top reaches the face.
#include "faces/LMVAutoCrop.h"
#include "faces/TopOfHead.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Level of the largest bin of a 256-bin histogram, the lowest on ties.
int histogramPeak(const cv::Mat& plane)
{
    int counts[256] = {0};
    for (int r = 0; r < plane.rows; ++r) {
        const uint8_t* p = plane.ptr<uint8_t>(r);
        for (int c = 0; c < plane.cols; ++c)
            ++counts[p[c]];
    }
    int peak = 0;
    for (int v = 1; v < 256; ++v) {
        if (counts[v] > counts[peak])
            peak = v;
    }
    return peak;
}

// Only the level Otsu's method picks is wanted; the thresholded image is thrown away. The plane
// must be single-channel 8-bit.
double otsu(const cv::Mat& plane)
{
    cv::Mat ignored;
    return cv::threshold(plane, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
}

// The mask, or its inverse, so that the strip just above the face is foreground.
cv::Mat withFaceForeground(const cv::Mat& mask, int stripTop, int stripRows)
{
    // Both ends are clamped so that parameters outside 0 to 1 still give a valid row range. An
    // empty strip counts 0 on and 0 off and so takes the inverted path, as does an exact tie.
    const cv::Mat strip = mask.rowRange(std::clamp(stripTop, 0, mask.rows), std::clamp(stripTop + stripRows, 0, mask.rows));
    const int on = cv::countNonZero(strip);
    const int off = static_cast<int>(strip.total()) - on;
    if (on > off)
        return mask.clone();
    cv::Mat inverse;
    cv::bitwise_not(mask, inverse);
    return inverse;
}

std::vector<std::vector<cv::Point>> contoursOf(const cv::Mat& mask)
{
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::Mat work = mask.clone();
    // CHAIN_APPROX_NONE keeps each border pixel, so a contour's point count approximates its
    // perimeter; getMaxContourTop relies on that to rank contours. RETR_TREE returns the outlines
    // of holes too, and they compete on equal terms.
    cv::findContours(work, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
    return contours;
}

} // namespace

void excludeBorderFromContour(std::vector<cv::Point>* contour, int w, int h)
{
    // With w = 100, columns 4 to 96 stay. Runs along the band's edge would otherwise add length
    // and pull the bounding box out to the border.
    contour->erase(std::remove_if(contour->begin(), contour->end(),
                                  [w, h](const cv::Point& p) { return p.x < 4 || p.x > w - 4 || p.y < 4 || p.y > h - 4; }),
                   contour->end());
}

// The contours come by value because the border points are erased from them here before anything
// is measured.
float getMaxContourTop(std::vector<std::vector<cv::Point>> contours, int w, int f, int h,
                       const LMVTOPHEADParams& params, bool gradient, std::vector<cv::Point>* chosen)
{
    if (contours.empty() || f <= 0 || w <= 0)
        return -1.0f;
    int largest = -1;
    size_t most = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
        excludeBorderFromContour(&contours[i], w, h);
        // Size means the number of remaining points, not area, and the first contour wins a tie.
        // As most starts at 0, a contour emptied by the border step cannot be picked.
        if (contours[i].size() > most) {
            most = contours[i].size();
            largest = static_cast<int>(i);
        }
    }
    if (largest < 0)
        return -1.0f;
    const std::vector<cv::Point>& points = contours[static_cast<size_t>(largest)];
    // The contour is handed over before the size tests, so a caller can receive one even when the
    // result is -1.
    if (chosen)
        *chosen = points;
    const cv::Rect box = cv::boundingRect(points);
    // k1 is the box height in face heights, k2 the box area relative to band width times face
    // height, and k3 the gap below the box in face heights. With w = 150, h = 200, f = 100 and a
    // box 100 wide, 76 high at row 120: k1 = 0.76, k2 = 0.507, k3 = 0.04. Since the last rows were
    // dropped, k3 is at least 3 / f.
    const double k1 = static_cast<double>(box.height) / f;
    const double k2 = static_cast<double>(box.width) * box.height / (static_cast<double>(w) * f);
    const double k3 = static_cast<double>(h - box.y - box.height) / f;
    // Edge contours have their own lower limits and gap limit but share k1_max; the fill and
    // outline tests below do not apply to them.
    if (gradient) {
        if (params.k1_min_grad < k1 && k1 < params.k1_max && k2 > params.k2_min_grad && k3 < params.k3_max_grad)
            return static_cast<float>(box.y);
        return -1.0f;
    }
    const double boxArea = static_cast<double>(box.width) * box.height;
    if (boxArea <= 0.0)
        return -1.0f;
    const double area = std::fabs(cv::contourArea(points));
    // The share of the box that the contour does not enclose. contourArea runs through pixel
    // centres, so even a solid 10 x 10 square encloses only 81 of 100 and has a deficit of 0.19.
    const double deficit = std::fabs(boxArea - area) / boxArea;
    std::vector<cv::Point> simplified;
    // With a tolerance of 1% of the perimeter, a smooth head outline shrinks to few vertices while
    // a ragged one keeps many, which the L3_max limit rejects.
    cv::approxPolyDP(points, simplified, 0.01 * cv::arcLength(points, true), true);
    if (deficit < params.delta_max && params.k1_min < k1 && k1 < params.k1_max && k2 > params.k2_min &&
        k3 < params.k3_max && static_cast<int>(simplified.size()) < params.L3_max)
        return static_cast<float>(box.y);
    return -1.0f;
}

float getThgConfidence(const std::vector<float>& tops)
{
    if (tops.empty())
        return 0.0f;
    // One top has no spread to measure, and the n - 1 divisor below would be zero.
    if (tops.size() == 1)
        return 1.0f / 3.0f;
    double mean = 0.0;
    for (float t : tops)
        mean += t;
    mean /= static_cast<double>(tops.size());
    double squares = 0.0;
    for (float t : tops)
        squares += (t - mean) * (t - mean);
    // Tops of 90, 100 and 110 have mean 100 and deviation 10, giving 0.9.
    const double deviation = std::sqrt(squares / static_cast<double>(tops.size() - 1));
    return static_cast<float>(1.0 - deviation / mean);
}

bool isContourGood(const std::vector<cv::Point>&, int, int bandHeight, int faceHeight, int top)
{
    // Only the row matters; the contour is ignored. With a band of 200 rows and a face of 100, the
    // top must lie below row 150.
    return top > bandHeight - faceHeight / 2;
}

void dumpContour(const std::vector<cv::Point>&, int, int, int, const char*) {}

// Turns the face box into a search band running from the image's first row down to near the face,
// then leaves the search to getTopOfHeadInRect. The early returns here give 0 and do not write
// *confidence.
float LMVAutoCrop::getTopOfHead(const unsigned char* data, int W, int H, int stride, int sixteen, int order, int alpha,
                                NormalizedRect face, LMVTOPHEADParams params, bool useGradient, float* confidence)
{
    if (sixteen || params.disable || !data || W <= 0 || H <= 0)
        return 0.0f;
    // b and t are the face's bottom and top rows. With H = 1024, yCenter 0.5 and height 0.25, b =
    // 640, t = 384 and hp = 256; a shift of 0.25 would then end the band at row 320.
    const int b = static_cast<int>((face.yCenter + face.height / 2) * H);
    const int t = static_cast<int>(static_cast<float>(b) - face.height * H);
    const int hp = b - t;
    const int x0 = std::max(0, static_cast<int>((face.xCenter - face.width * params.search_area_width_factor / 2) * W));
    // Measured from the clamped x0, so a band that would start left of the image slides right and
    // keeps its width, while one past the right edge is cut.
    const int x1 = std::min(W, static_cast<int>((W * face.width) * params.search_area_width_factor + x0));
    const int r = t - static_cast<int>(hp * params.shift);
    // Fewer than 16 rows above the face leave too little to search.
    if (r < 16 || x1 - x0 <= 0)
        return 0.0f;
    // The band never reaches below the picture.
    return getTopOfHeadInRect(data, W, H, stride, sixteen, order, alpha, face, params, x0, 0, x1 - x0, std::min(r, H),
                              useGradient, confidence);
}

float LMVAutoCrop::getTopOfHeadInRect(const unsigned char* data, int W, int H, int stride, int sixteen, int order,
                                      int alpha, NormalizedRect face, LMVTOPHEADParams params, int bx, int by, int bw,
                                      int bh, bool useGradient, float* confidence)
{
    if (sixteen)
        return 0.0f;
    if (confidence)
        *confidence = 0.0f;
    // The matrix below wraps raw memory without knowing the image's size, so a band that leaves
    // the image has to be refused here.
    if (!data || bw <= 0 || bh <= 0 || bx < 0 || by < 0 || bx + bw > W || by + bh > H)
        return 0.0f;
    const int f = static_cast<int>(face.height * H);
    const int bpp = alpha ? 4 : 3;
    float best = -1.0f;
    try {
        // No pixels are copied: the image's own stride steps from one band row to the next, and
        // the const_cast is harmless because the band is only read.
        const cv::Mat band(bh, bw, alpha ? CV_8UC4 : CV_8UC3,
                           const_cast<unsigned char*>(data) + static_cast<size_t>(by) * stride + static_cast<size_t>(bx) * bpp,
                           static_cast<size_t>(stride));
        cv::Mat ycrcb;
        cv::cvtColor(band, ycrcb, order == 0 ? cv::COLOR_RGB2YCrCb : cv::COLOR_BGR2YCrCb);
        std::vector<cv::Mat> planes;
        cv::split(ycrcb, planes);
        cv::Mat ym;
        cv::medianBlur(planes[0], ym, params.y_median_window);

        // Luminance: Otsu's level moved away from the dominant level, or the local threshold.
        const int peakY = histogramPeak(ym);
        const double t0 = otsu(ym);
        // With an offset of 10 and Otsu's level at 120, a peak at 200 gives 110 and a peak at 60
        // gives 130. The margin keeps noise around the dominant level from crossing the threshold.
        const double tY = peakY > t0 ? t0 - params.y_threshold_offset : t0 + params.y_threshold_offset;
        cv::Mat below, local, my;
        cv::threshold(ym, below, tY, 255, cv::THRESH_BINARY_INV);
        cv::adaptiveThreshold(ym, local, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                              params.y_adaptive_gaussian, 1);
        // The local threshold adds pixels darker than their surroundings that the global level
        // misses. Which side is the head is settled later, by withFaceForeground.
        cv::bitwise_or(below, local, my);

        // Chroma: Otsu on each plane.
        cv::Mat mcr, mcb;
        cv::threshold(planes[1], mcr, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::threshold(planes[2], mcb, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);

        // The strip is the bottom of the band, nearest the face: shift1 = 0.75 and 200 rows give
        // 50 rows from row 150.
        const int stripTop = static_cast<int>(params.shift1 * bh);
        const int stripRows = static_cast<int>((1.0 - params.shift1) * bh);
        std::vector<float> tops;
        for (const cv::Mat* mask : {&my, &mcr, &mcb}) {
            const float top = getMaxContourTop(contoursOf(withFaceForeground(*mask, stripTop, stripRows)), bw, f, bh,
                                               params, false);
            // Rows grow downwards, so the maximum is the lowest top, and a plane's -1 cannot
            // displace a found one.
            best = std::max(best, top);
            // Row 4 is the first that survives the border step, so a top there probably means a
            // shape cut off by the band's edge. It can still become best but adds nothing to the
            // confidence.
            if (top > 4.0f)
                tops.push_back(top);
        }
        float conf = getThgConfidence(tops);

        if (useGradient && !isContourGood({}, 0, bh, f, static_cast<int>(best))) {
            cv::Mat sobel, gy, mg;
            // A derivative in y responds to horizontal edges such as the crown against the
            // background. The float result keeps negative slopes, which convertScaleAbs then folds
            // into 0 to 255.
            cv::Sobel(ym, sobel, CV_32F, 0, 1, 3, 1);
            cv::convertScaleAbs(sobel, gy);
            const int peakG = histogramPeak(gy);
            const double tG = otsu(gy);
            // A dominant level close to Otsu's means weak separation, so the threshold is raised.
            // With shift_trG = 25 and Otsu at 30, a peak at 10 gives 55, while a peak at 2 leaves
            // 30.
            if (std::abs(peakG - tG) < params.shift_trG)
                cv::threshold(gy, mg, tG + params.shift_trG, 255, cv::THRESH_BINARY);
            else
                cv::threshold(gy, mg, tG, 255, cv::THRESH_BINARY);
            // Dilation joins broken edge pieces into one contour long enough to be chosen; it also
            // moves the top up by about half the kernel.
            cv::dilate(mg, mg,
                       cv::getStructuringElement(cv::MORPH_RECT, cv::Size(params.dilation_kernel, params.dilation_kernel)));
            const float topG = getMaxContourTop(contoursOf(mg), bw, f, bh, params, true);
            // The edge result replaces the plane tops only when it lies lower, and its fixed 0.25
            // ranks below the 1/3 of a single plane.
            if (topG > best) {
                best = topG;
                conf = 0.25f;
            }
        }
        // Reached only when no OpenCV call threw; otherwise the 0 written at the start stands.
        if (confidence)
            *confidence = conf;
    } catch (const cv::Exception&) {
        // Parameters OpenCV refuses (an even median window, say) find nothing.
        return 0.0f;
    }
    // Converts the band row to an image row, then to a fraction of the height. For a band starting
    // at row 0, a failed search gives -1 / H, which is negative and so reads as none.
    return (best + static_cast<float>(by)) / static_cast<float>(H);
}

NormalizedRect getFaceMSP(const unsigned char*, int, int, int, int, int, int, NormalizedRect face, float topOfHead,
                          int flag, const NormalizedLandmark* landmarks)
{
    if (flag == 0 || !landmarks)
        return face;
    // Taking the extremes of both sides makes the width independent of which side is left in the
    // image. The highest index is 463, so the array needs at least 464 landmarks.
    static const int kSides[10] = {127, 143, 154, 6, 463, 380, 249, 446, 265, 356};
    float left = 1.0f, right = 0.0f;
    for (int i : kSides) {
        left = std::min(left, landmarks[i].x);
        right = std::max(right, landmarks[i].x);
    }
    const float chin = landmarks[152].y, forehead = landmarks[10].y;
    // Without a top of head, the height is estimated from the face: chin 0.7 and forehead 0.3 give
    // 0.5. A top at 0.1 would give 0.6 instead.
    const float height = topOfHead > 0.0f ? chin - topOfHead : 1.25f * (chin - forehead);
    // The centre sits half a height above the chin, so the box's bottom edge stays on the chin
    // whichever height was used. The height is given before the width here.
    return {left + (right - left) / 2, chin - height / 2, height, right - left, face.rotation};
}

bool readTopHeadParams(const char* path, LMVTOPHEADParams* params)
{
    if (!path || !params)
        return false;
    std::ifstream in(path);
    if (!in)
        return false;
    *params = LMVTOPHEADParams();
    std::string line;
    while (std::getline(in, line, '\n')) {
        if (line.empty() || line[0] == ';')
            continue;
        char word[256];
        char sign = 0;
        double value = 0.0;
        // The key must be followed by white space: "shift = 0.2" and "shift =0.2" are read, but in
        // "shift=0.2" %s takes the whole text and the line is skipped. The 255 limit leaves room
        // for the terminator in word.
        if (std::sscanf(line.c_str(), "%255s %c%lf", word, &sign, &value) != 3 || sign != '=')
            continue;
        const std::string key = word;
        // Integer settings drop the fraction, so 5.9 becomes 5.
        auto asInt = [value]() { return static_cast<int>(value); };
        // Names must match exactly, including case. Unknown keys are ignored, a repeated key keeps
        // its last value, and keys absent from the file keep their defaults.
        if (key == "disable") params->disable = asInt();
        else if (key == "shift") params->shift = value;
        else if (key == "y_median_window") params->y_median_window = asInt();
        else if (key == "y_threshold_offset") params->y_threshold_offset = asInt();
        else if (key == "y_adaptive_gaussian") params->y_adaptive_gaussian = asInt();
        else if (key == "shift_trG") params->shift_trG = asInt();
        else if (key == "dilation_kernel") params->dilation_kernel = asInt();
        else if (key == "shift1") params->shift1 = value;
        else if (key == "delta_max") params->delta_max = value;
        else if (key == "k1_max") params->k1_max = value;
        else if (key == "k1_min") params->k1_min = value;
        else if (key == "k2_min") params->k2_min = value;
        else if (key == "k3_max") params->k3_max = value;
        else if (key == "k1_min_grad") params->k1_min_grad = value;
        else if (key == "k2_min_grad") params->k2_min_grad = value;
        else if (key == "k3_max_grad") params->k3_max_grad = value;
        else if (key == "L3_max") params->L3_max = asInt();
        else if (key == "search_area_width_factor") params->search_area_width_factor = value;
        else if (key == "target_gap_min") params->target_gap_min = value;
        else if (key == "rel_gap_diff_min") params->rel_gap_diff_min = value;
        else if (key == "shift2scale") params->shift2scale = value;
    }
    return true;
}
