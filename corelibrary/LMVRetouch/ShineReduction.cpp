// Shine reduction on one face area: bright skin is found from percentiles of the skin's luminance,
// the luminance above a threshold is compressed by a smooth tone curve that keeps the skin's fine
// texture, soft masks confine the change to the inner face, and the chroma is smoothed where the
// luminance was lowered. Sizes follow the height of the face box.
#include "LMVRetouch/ShineReduction.h"

#include "LMVRetouch/RetouchCommon.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Odd sizes give a kernel a centre pixel: 14 and 15 both become 15, and 0 becomes 1, so a tiny
// face still gets a valid kernel.
int odd(double n) { return 2 * static_cast<int>(std::floor(n / 2.0)) + 1; }
// Both limits are odd, so clamping after odd() keeps the size odd.
int clampK(int k) { return std::min(251, std::max(1, k)); }

cv::Mat rect(int w, int h) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(w, h)); }

cv::Mat box(const cv::Mat& m, int k)
{
    cv::Mat out;
    cv::blur(m, out, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    return out;
}

cv::Mat gb(const cv::Mat& m, int k)
{
    cv::Mat out;
    retouch::gaussianBlur8(m, out, k);
    return out;
}

// Float copy divided by (1 + its maximum).
cv::Mat normalisedWeight(const cv::Mat& m)
{
    cv::Mat f;
    m.convertTo(f, CV_32F);
    double maxValue = 0.0;
    cv::minMaxLoc(f, nullptr, &maxValue);
    // The added 1 avoids division by zero for an empty mask and keeps the weights below 1: a
    // maximum of 255 becomes 255 / 256.
    return f / (1.0 + maxValue);
}

cv::Mat toneTable(const Spline& s)
{
    cv::Mat table(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        table.at<uint8_t>(i) = static_cast<uint8_t>(std::min(255.0, std::max(0.0, s(i))));
    return table;
}

cv::Mat applyTable(const cv::Mat& m, const cv::Mat& table)
{
    cv::Mat out;
    cv::LUT(m, table, out);
    return out;
}

// out = clamp(rint((1 - a) * x + a * target)) inside the box, in single precision.
void blendInBox(const cv::Mat& x, const cv::Mat& target, const cv::Mat& a, const cv::Rect& r, cv::Mat& out)
{
    // Pixels outside r are not written, so out must already hold the values they should keep, and
    // r must lie inside all four matrices.
    for (int y = r.y; y < r.y + r.height; ++y) {
        const uint8_t* px = x.ptr<uint8_t>(y);
        const uint8_t* pt = target.ptr<uint8_t>(y);
        const float* pa = a.ptr<float>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int c = r.x; c < r.x + r.width; ++c) {
            const float v = std::nearbyint((1.0f - pa[c]) * px[c] + pa[c] * pt[c]);
            o[c] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v)));
        }
    }
}

}  // namespace

// The values come first and the knot positions second. Rising positions are not checked here;
// callers ask increasing() before evaluating.
Spline::Spline(const std::vector<double>& y, const std::vector<double>& x) : m_x(x), m_y(y)
{
    if (x.size() != y.size() || x.size() < 2)
        throw std::invalid_argument("Invalid input sizes for spline");
}

bool Spline::increasing() const
{
    // Equal neighbours fail as well, because a zero knot distance would be a divisor in
    // operator(). The negated test also rejects NaN.
    for (size_t i = 1; i < m_x.size(); ++i)
        if (!(m_x[i] > m_x[i - 1]))
            return false;
    return true;
}

// Piecewise cubic Hermite curve that passes through each knot and stays constant outside the first
// and last one.
double Spline::operator()(double at) const
{
    const size_t n = m_x.size();
    if (at <= m_x.front())
        return m_y.front();
    if (at >= m_x.back())
        return m_y.back();
    size_t k1 = 1;
    while (k1 < n - 1 && m_x[k1] < at)
        ++k1;
    const size_t k = k1 - 1;
    const double h = m_x[k1] - m_x[k];
    const double t = (at - m_x[k]) / h;
    const double slope = (m_y[k1] - m_y[k]) / h;
    // Inner knots take the slope between their two neighbours, so adjoining segments meet without
    // a kink. End knots have one neighbour and use the slope of their own segment.
    auto tangent = [&](size_t j) {
        if (j == 0 || j == n - 1)
            return slope;
        return (m_y[j + 1] - m_y[j - 1]) / (m_x[j + 1] - m_x[j - 1]);
    };
    const double mk = tangent(k), mk1 = tangent(k1);
    const double t2 = t * t, t3 = t2 * t;
    return m_y[k] * (2 * t3 - 3 * t2 + 1) + h * mk * (t3 - 2 * t2 + t) + m_y[k1] * (3 * t2 - 2 * t3) + h * mk1 * (t3 - t2);
}

// Sorts m in place, so the caller must own the pixels and cannot use it as a picture afterwards.
// There is no interpolation: 11 values at p = 85 give position 8.5 and return entry 8.
double percentile(cv::Mat& m, double p)
{
    CV_Assert(m.isContinuous() && m.depth() == CV_8U && !m.empty());
    uint8_t* begin = m.data;
    const size_t N = m.total() * m.channels();
    std::sort(begin, begin + N);
    size_t index = static_cast<size_t>(std::floor(p / 100.0 * static_cast<double>(N - 1)));
    index = std::min(index, N - 1);
    return begin[index];
}

// share is the part of m that was masked to zero. Dividing it out gives the mean of the rest: a
// mean of 80 with half the pixels masked means 160. share must be below 1.
double meanMasked(const cv::Mat& m, double share) { return cv::mean(m)[0] / (1.0 - share); }

// face is BGR and is written only in the last stage, so each early return leaves it as it was. The
// returns before the first reduction also leave changed as the caller passed it, so the caller has
// to initialise it.
void processFace100(cv::Mat& face, const cv::Mat& areaMask, const cv::Mat& sampleMask, cv::Mat& changed)
{
    retouch::Profiler profiler("processFace100", true);
    // Stage A: masks at quarter size.
    cv::Mat Q;
    cv::resize(areaMask, Q, cv::Size(), 0.25, 0.25, cv::INTER_LINEAR);
    cv::threshold(Q, Q, 1, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(Q.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<cv::Point> all;
    // Points of all pieces go into one list, so the box spans the whole area even when the mask is
    // split.
    for (const auto& c : contours)
        all.insert(all.end(), c.begin(), c.end());
    if (all.empty())
        return;
    const cv::Rect qbox = cv::boundingRect(all);
    if (qbox.width < 10 || qbox.height < 10)
        return;
    // s scales kernels for the quarter-size masks, S those for full size, and 0.5 * S those for
    // the half-size chroma. A quarter-size box 650 high gives s = 0.25 and S = 1, hence k1 = 3, k3
    // = 15 and kc1 = 125.
    const double s = qbox.height / 2600.0, S = 4.0 * s;
    const int k1 = std::max(1, odd(std::floor(15 * s)));
    const int kL = clampK(odd(std::floor(15 * s)));
    const int k2 = clampK(odd(std::floor(251 * s)));
    const int k3 = clampK(odd(std::floor(15 * S)));
    const int k4 = std::max(1, odd(std::floor(11 * S)));
    const int kc1 = clampK(odd(std::floor(0.5 * 251 * S)));
    const int kc2 = std::max(1, odd(std::floor(0.5 * 121 * S)));
    const int kc3 = std::max(1, odd(std::floor(0.5 * 11 * S)));
    profiler.clockTick("1. msk1");

    cv::Mat eroded, filled = Q.clone();
    cv::erode(Q, eroded, rect(2 * k1, 2 * k1));
    for (size_t i = 0; i < contours.size(); ++i)
        cv::drawContours(filled, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
    // The guard is black in a band along the inside of the outline and in and around holes of the
    // mask, so the blurred weight fades the change near eyes or other cut-outs. It is white
    // outside the area, where sideW takes over the limiting.
    const cv::Mat guard = ~filled | eroded;
    cv::Mat guardW = gb(guard, k1);
    cv::Mat inner;
    // The one-row kernel shrinks the area at its left and right sides but not at top and bottom.
    cv::erode(filled, inner, rect(2 * kL, 1));
    cv::Mat core;
    cv::erode(inner, core, rect(k2, k2));
    cv::Mat coreW = normalisedWeight(box(core, k2));
    cv::Mat sideW = box(inner, 2 * kL);
    cv::Mat sampleBin;
    cv::threshold(sampleMask, sampleBin, 1, 255, cv::THRESH_BINARY);
    const int x0 = static_cast<int>(std::floor(4.0f * qbox.x)), y0 = static_cast<int>(std::floor(4.0f * qbox.y));
    // The far edges stop at the last column and row, which the region then excludes, so later
    // pixel access stays inside the picture.
    const int x1 = std::min(static_cast<int>(std::floor(4.0f * (qbox.x + qbox.width))), face.cols - 1);
    const int y1 = std::min(static_cast<int>(std::floor(4.0f * (qbox.y + qbox.height))), face.rows - 1);
    const cv::Rect region(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    if (region.width <= 0 || region.height <= 0)
        return;
    // The masks were built at quarter size; from here on they match the face pixel for pixel.
    for (cv::Mat* m : {&inner, &sideW, &guardW, &coreW})
        cv::resize(*m, *m, face.size(), 0, 0, cv::INTER_LINEAR);

    // Stage B: skin statistics.
    const cv::Mat binBox = sampleBin(region);
    const int z = region.area() - cv::countNonZero(binBox);
    const int n = z + cv::countNonZero(binBox == 255);
    // p0 is the share of the region without a skin sample, and d is the share with one.
    const float p0 = static_cast<float>(z) / static_cast<float>(n);
    const float d = 1.0f - p0;
    // A face area without any skin sample gives no statistics: it keeps its pixels.
    if (!(d > 0.0f))
        return;
    profiler.clockTick("2. hist on msk2");
    cv::Mat ycc;
    cv::cvtColor(face, ycc, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> planes;
    cv::split(ycc, planes);
    const cv::Mat Y = planes[0], Cr = planes[1], Cb = planes[2];
    profiler.clockTick("3. to ycrcb");
    cv::Mat maskedY;
    // The scale 1/255 turns the mask into a factor of 0 or 1, so samples keep their luminance and
    // everything else becomes 0.
    cv::multiply(Y, sampleBin, maskedY, 1.0 / 255.0);
    cv::Mat roi;
    // Nearest-neighbour sampling avoids mixing the zeros with skin values, which would create
    // false dark samples.
    cv::resize(maskedY(region), roi, cv::Size(), 0.25, 0.25, cv::INTER_NEAREST);
    roi = roi.clone();
    // The masked zeros sort to the front, so a skin percentile is shifted past them: with p0 = 0.4
    // the 85th skin percentile is 0.85 * 0.6 + 0.4, the 91st of all values. Repeated calls on the
    // sorted roi are fine, and so is the mean, which ignores order.
    const double Phi = percentile(roi, (0.9995 * d + p0) * 100.0);
    const double P85 = percentile(roi, (0.85 * d + p0) * 100.0);
    const double P80 = percentile(roi, (0.80 * d + p0) * 100.0);
    const double P87 = percentile(roi, (0.87 * d + p0) * 100.0);
    const double P92 = percentile(roi, (0.92 * d + p0) * 100.0);
    const int meanSkin = static_cast<int>(std::floor(meanMasked(roi, p0)));
    // Half a percentage point above the share of zeros, so it lands among the lowest skin values.
    // Stage F uses it for the saturation.
    const double pLow = (std::round(p0 * 10000.0) / 10000.0 + 0.005) * 100.0;
    cv::Mat detail, Yf, blurredY;
    Y.convertTo(Yf, CV_32F);
    gb(Y, k3).convertTo(blurredY, CV_32F);
    // Float planes are needed because the detail is signed.
    detail = Yf - blurredY;
    profiler.clockTick("3.1. percentile in crop");

    // Stage C: first reduction.
    const int hiVal = static_cast<int>(std::floor(Phi)) == 255 ? 250 : static_cast<int>(std::floor(Phi));
    int t85 = static_cast<int>(std::floor(P85));
    // Equal knots would make the curve invalid, so the threshold moves one level up. For the same
    // reason a highlight value of 255 was replaced by 250, below the final knot.
    if (t85 == meanSkin)
        t85 = meanSkin + 1;
    cv::Mat bright;
    cv::inRange(Y, cv::Scalar(t85 - 1), cv::Scalar(255), bright);
    const int nCand = cv::countNonZero((bright & inner) == 255);
    const double rho = std::round(std::floor(Phi) / meanSkin * 100.0) / 100.0;
    // The brighter the highlight relative to the mean skin, the larger the share of the range
    // removed. Phi = 240 and a mean of 160 give rho = 1.5 and f = 0.6.
    const double f = (rho - 1.5) * 0.05 + 0.6;
    const int range = hiVal - static_cast<int>(std::floor(P80));
    const int delta = static_cast<int>(std::floor(f * range));
    // Luminance up to the threshold keeps its knots and the highlights come down. With P80 = 180
    // and f = 0.6 the range of 60 gives delta = 36, so 240 maps to 204 and 255 to 219.
    const Spline first({0, double(meanSkin), double(t85), double(hiVal - delta), double(255 - delta)},
                       {0, double(meanSkin), double(t85), double(hiVal), 255});
    // Knots that do not rise (a skin mean above its 85th percentile) define no curve: the face stays.
    if (!first.increasing())
        return;
    profiler.clockTick("4. to VL/VH");
    // The toned luminance is blurred with the kernel that detail was taken with, then the detail
    // is added back. Where the curve changes nothing and twice is false, this returns nearly the
    // original value.
    auto target = [&](const Spline& curve, bool twice) {
        cv::Mat low = gb(applyTable(Y, toneTable(curve)), k3);
        if (twice)
            low = gb(low, static_cast<int>(std::floor(1.3 * k3)));
        cv::Mat lowF, out;
        low.convertTo(lowF, CV_32F);
        cv::Mat sum = detail + lowF;
        sum.convertTo(out, CV_8U);
        return out;
    };
    const cv::Mat guardF = normalisedWeight(guardW), sideF = normalisedWeight(sideW);
    // The product is high only where the pixel is bright, away from the sides and clear of the
    // guard band; one low factor is enough to protect it.
    auto alphaOf = [&](const cv::Mat& brightMask) {
        const cv::Mat shineW = normalisedWeight(gb(brightMask, k4));
        return cv::Mat(shineW.mul(sideF).mul(guardF));
    };
    cv::Mat alpha = alphaOf(bright);
    cv::Mat Ynew = Y.clone();
    blendInBox(Y, target(first, true), alpha, region, Ynew);
    profiler.clockTick("5. calc hist shine");
    cv::Mat lowered;
    // The subtraction saturates, so pixels that became brighter count as 0 and not as a change.
    cv::subtract(Y, Ynew, lowered);
    cv::threshold(lowered, changed, 8, 255, cv::THRESH_BINARY);
    const int nChanged = cv::countNonZero(changed);
    // R compares the changed pixels with the bright candidates. Changes without candidates give
    // infinity, which leads to the second pass; neither gives NaN, which fails both tests below
    // and skips it.
    float R = nCand > 0 ? static_cast<float>(nChanged) / static_cast<float>(nCand)
                        : (nChanged > 0 ? INFINITY : NAN);
    R = static_cast<float>(std::round(R * 10000.0f) / 10000.0f);
    profiler.clockTick("7. ");

    // Stage D: at most one second pass.
    if (R > 0.41f || R < 0.063f) {
        int t = t85;
        std::vector<double> ys;
        bool twice = true;
        if (R > 0.41f) {
            // Too much was changed, so the curve starts at a higher percentile and touches fewer
            // pixels. The further R is over the limit, the higher the start.
            t = static_cast<int>(std::floor(R > 0.43f ? P92 : P87));
            if (t == meanSkin)
                t = meanSkin + 1;
            ys = {0, double(meanSkin), double(t), double(hiVal - delta), double(255 - delta)};
            twice = false;
        } else {
            // Too little was changed, so a fixed 65 % of the range is removed: a range of 60 gives
            // 39. The toned luminance is also blurred twice.
            const int delta2 = static_cast<int>(std::floor(0.65 * range));
            ys = {0, double(meanSkin), double(t85), double(hiVal - delta2), double(255 - delta2)};
        }
        const Spline second(ys, {0, double(meanSkin), double(t), double(hiVal), 255});
        if (!second.increasing()) {
            // The face keeps its pixels on this return, so the marks of the first pass must not
            // survive.
            changed.setTo(0);
            return;
        }
        cv::Mat b2;
        cv::inRange(Y, cv::Scalar(t - 1), cv::Scalar(255), b2);
        b2 &= inner;
        alpha = alphaOf(b2);
        // The second pass starts again from Y and not from the first result, so the two reductions
        // do not add up.
        Ynew = Y.clone();
        blendInBox(Y, target(second, twice), alpha, region, Ynew);
        profiler.clockTick(R > 0.41f ? "F3 > T32 option" : "F3 < T31 option");
    }

    // Stage E: chroma at half size.
    auto halfOf = [](const cv::Mat& m) {
        cv::Mat out;
        cv::resize(m, out, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
        return out;
    };
    const cv::Mat Yh = halfOf(Y), Ynh = halfOf(Ynew);
    cv::Mat mergedHalf, bgrHalf, back;
    cv::merge(std::vector<cv::Mat>{Ynh, halfOf(Cr), halfOf(Cb)}, mergedHalf);
    cv::cvtColor(mergedHalf, bgrHalf, cv::COLOR_YCrCb2BGR);
    // The round trip through 8-bit BGR yields the chroma that remains once colours out of range at
    // the new luminance have been clipped.
    cv::cvtColor(bgrHalf, back, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> halfPlanes;
    cv::split(back, halfPlanes);
    const cv::Mat Cr2 = halfPlanes[1], Cb2 = halfPlanes[2];
    profiler.clockTick("9.1 weird ycrcb<->");
    // The median removes small colour outliers before the two box means, which would otherwise
    // spread them.
    auto smoothChroma = [&](const cv::Mat& c) {
        cv::Mat m;
        retouch::medianBlur8(c, m, kc1);
        return box(box(m, kc1), kc1);
    };
    const cv::Mat CrS = smoothChroma(Cr2), CbS = smoothChroma(Cb2);
    profiler.clockTick("9.2 crcb blur");
    cv::Mat loweredHalf;
    cv::subtract(Yh, Ynh, loweredHalf);
    cv::threshold(loweredHalf, loweredHalf, 3, 255, cv::THRESH_BINARY);
    // Eroding first removes marks too small for the 3 x 3 kernel; the double dilation restores the
    // others and grows them by one pixel.
    cv::erode(loweredHalf, loweredHalf, rect(3, 3));
    cv::dilate(loweredHalf, loweredHalf, rect(3, 3), cv::Point(-1, -1), 2);
    cv::Mat broad;
    // The large median keeps only extended lowered areas. Subtracting it leaves the small ones as
    // spots, and the next erosion and dilation clear thin remains at the borders.
    retouch::medianBlur8(loweredHalf, broad, kc2);
    cv::Mat spots;
    cv::subtract(loweredHalf, broad, spots);
    cv::erode(spots, spots, rect(3, 3));
    cv::dilate(spots, spots, rect(3, 3));
    cv::Mat dilatedBroad, a1, a2, dilatedSpots;
    cv::dilate(broad, dilatedBroad, rect(3 * kc3, 3 * kc3));
    gb(dilatedBroad, 3 * kc3).convertTo(a1, CV_32F, 1.0 / 255.0);
    // Broad smoothing is also limited to the core of the face and kept off the guard band. The
    // spot weight a2 has no such limit beyond the box.
    a1 = a1.mul(halfOf(coreW)).mul(halfOf(guardF));
    cv::dilate(spots, dilatedSpots, rect(kc3, kc3));
    gb(dilatedSpots, kc3).convertTo(a2, CV_32F, 1.0 / 255.0);
    const cv::Rect halfBox(static_cast<int>(std::floor(x0 * 0.5f)), static_cast<int>(std::floor(y0 * 0.5f)),
                           static_cast<int>(std::floor(x1 * 0.5f)) - static_cast<int>(std::floor(x0 * 0.5f)),
                           static_cast<int>(std::floor(y1 * 0.5f)) - static_cast<int>(std::floor(y0 * 0.5f)));
    // Halving rounds, so the box is cut to the actual size of the chroma planes.
    const cv::Rect hb = halfBox & cv::Rect(0, 0, Cr2.cols, Cr2.rows);
    auto mixChroma = [&](const cv::Mat& c2, const cv::Mat& cs) {
        cv::Mat out = c2.clone();
        for (int y = hb.y; y < hb.y + hb.height; ++y) {
            for (int x = hb.x; x < hb.x + hb.width; ++x) {
                const float v2 = c2.at<uint8_t>(y, x), vs = cs.at<uint8_t>(y, x);
                const float w1 = a1.at<float>(y, x), w2 = a2.at<float>(y, x);
                // Broad areas take up to 80 % of the smoothed chroma and spots up to 40 %, with
                // the spots applied last. For v2 = 150 and vs = 140, full w1 alone gives 142,
                // while full w2 gives 146 whatever w1 was.
                float v = std::nearbyint((1.0f - w1) * v2 + w1 * (0.2f * v2 + 0.8f * vs));
                v = std::min(255.0f, std::max(0.0f, v));
                v = std::nearbyint((1.0f - w2) * v + w2 * (0.4f * vs + 0.6f * v2));
                out.at<uint8_t>(y, x) = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v)));
            }
        }
        cv::resize(out, out, face.size(), 0, 0, cv::INTER_LINEAR);
        return out;
    };
    const cv::Mat CrNew = mixChroma(Cr2, CrS), CbNew = mixChroma(Cb2, CbS);
    profiler.clockTick("9 blendChroma");

    // Stage F: saturation.
    cv::Mat merged, bgr, hsv;
    cv::merge(std::vector<cv::Mat>{Ynew, CrNew, CbNew}, merged);
    cv::cvtColor(merged, bgr, cv::COLOR_YCrCb2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> hsvPlanes;
    cv::split(hsv, hsvPlanes);
    cv::Mat maskedSat, sRoi;
    // The same mask, region and sampling as for the luminance are used, so d and pLow also hold
    // for the saturation.
    cv::multiply(hsvPlanes[1], sampleBin, maskedSat, 1.0 / 255.0);
    cv::resize(maskedSat(region), sRoi, cv::Size(), 0.25, 0.25, cv::INTER_NEAREST);
    sRoi = sRoi.clone();
    const int meanSkinS = static_cast<int>(std::floor(cv::mean(sRoi)[0] / d));
    int sLow = static_cast<int>(std::floor(percentile(sRoi, pLow)));
    // A zero would coincide with the first knot at 0 and make the curve invalid.
    if (sLow == 0)
        sLow = 1;
    const int sMid = (meanSkinS + 255) / 2;
    // Pale skin is lifted towards the mean: a mean of 100 and sLow = 40 give dS = 18, so 0 maps to
    // 18 and 40 to 58, while 100 and above stay.
    const int dS = static_cast<int>(std::floor(0.3 * (meanSkinS - sLow)));
    const Spline satCurve({double(dS), double(sLow + dS), double(meanSkinS), double(sMid), 255},
                          {0, double(sLow), double(meanSkinS), double(sMid), 255});
    cv::Mat sat = hsvPlanes[1].clone();
    // The weights of the last luminance pass are reused, so saturation changes where the shine was
    // reduced. A curve with knots that do not rise is skipped and the saturation stays.
    if (satCurve.increasing())
        blendInBox(hsvPlanes[1], applyTable(hsvPlanes[1], toneTable(satCurve)), alpha, region, sat);
    profiler.clockTick("10");

    // Stage G: output.
    hsvPlanes[1] = sat;
    cv::merge(hsvPlanes, hsv);
    // The whole face is written back here, so pixels outside the region can still shift slightly
    // through the 8-bit conversions and the resampled chroma.
    cv::cvtColor(hsv, face, cv::COLOR_HSV2BGR);
    profiler.clockTick("11");
}
