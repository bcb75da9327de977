// Skin smoothing: frequency separation of the luminance into four detail bands over a Gaussian
// stack. The middle bands lose detail only where their amplitude is small, strong structures keep
// theirs, the finest band stays whole, and the chroma loses one mid-frequency band. Filter sizes
// follow the face length, so a face is treated alike at any resolution.
#include "LMVRetouch/MaskedHistogram.h"
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

cv::Mat half(const cv::Mat& m)
{
    cv::Mat out;
    cv::resize(m, out, cv::Size(), 0.5, 0.5, cv::INTER_LINEAR);
    return out;
}

cv::Mat gb(const cv::Mat& x, int n)
{
    cv::Mat out;
    retouch::gaussianBlur8(x, out, n);
    return out;
}

cv::Mat band(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d, out;
    cv::subtract(a, b, d, cv::noArray(), CV_16S);
    d.convertTo(out, CV_8U, 1.0, 127.0);
    return out;
}

// When the size already matches, the returned header shares its pixels with m, so writing into the
// result would change the source too.
cv::Mat sizedTo(const cv::Mat& m, const cv::Size& size)
{
    if (m.size() == size)
        return m;
    cv::Mat out;
    cv::resize(m, out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

}  // namespace

bool doSkinSmoothing(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                     RetouchPrecalc* profile, bool preview, int strength, DEBUGRETOUCHParam* debug,
                     RetouchThreadParam* item)
{
    retouch::Profiler profiler("doSkinSmoothing", true);
    if (is16)
        return false;
    const int n = profile->getFaceCount();
    if (n <= 0)
        return true;
    // The cap keeps the blend factor at the end at 1 or less: mask 255 times strength 100 over
    // 25500 is exactly 1.
    strength = std::min(strength, 100);
    const bool singleResolution = debug && debug->level == 50;
    cv::Mat previewMask;
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        cv::Rect R;
        cv::Mat M;
        float length = 0.0f;
        const FaceMaskState state = retouchFaceMask(profile, f, W, H, &R, &M, &length);
        // A missing mask ends the call with failure, while an empty one just skips this face.
        // Faces handled earlier in the loop keep their changes.
        if (state == FaceMaskState::Missing)
            return false;
        if (state == FaceMaskState::Empty)
            continue;
        cv::Rect rect;
        const cv::Mat small = profile->faceSkinMaskSmall(&rect, nullptr, f);
        // The face length belongs to the profile's image: it scales with the region, so a full-size
        // save smooths like the preview it was judged on.
        length *= retouchImageScale(profile, W);

        if (preview) {
            retouch::paintPreviewMask(image, W, H, stride, alpha, previewMask, M, R, f == first, f == n - 1);
            continue;
        }

        cv::Mat region = retouchFaceView(image, stride, alpha, R, item);
        // For three channels rgb shares the region's pixels, so it must stay read-only. With four
        // channels the conversion just drops the fourth sample without swapping, which suits BGRA
        // as well; the channel order is dealt with at the YCrCb conversion.
        cv::Mat rgb = region;
        if (region.channels() == 4)
            cv::cvtColor(region, rgb, cv::COLOR_RGBA2RGB);
        // Filter sizes grow with the face length, and the | 1 makes them odd and at least 1. A
        // length of 1000 gives k = 0.5 and sizes 1, 5, 9 and 17. For small faces the two widest
        // are raised to 3 and 7.
        const float k = length / 2000.0f;
        const int s1 = static_cast<int>(3 * k) | 1;
        const int s2 = static_cast<int>(9 * k) | 1;
        int s3 = static_cast<int>(17 * k) | 1;
        if (s3 < 4)
            s3 = 3;
        int s4 = static_cast<int>(35 * k) | 1;
        if (s4 < 8)
            s4 = 7;

        cv::Mat ycc;
        cv::cvtColor(rgb, ycc, bgr ? cv::COLOR_BGR2YCrCb : cv::COLOR_RGB2YCrCb);
        std::vector<cv::Mat> planes;
        cv::split(ycc, planes);
        const cv::Mat& Y = planes[0];
        const int width = R.width;
        // G[1] to G[4] are successively stronger blurs of the luminance. Wide regions halve the
        // picture between levels, and the kernel size is divided by the same total factor: at
        // width 1600, G[4] is a quarter of the width and uses s4 / 4.
        cv::Mat G[5];
        G[1] = gb(Y, s1);
        if (width < 1000 || singleResolution) {
            G[2] = gb(G[1], s2);
            G[3] = gb(G[2], s3);
            G[4] = gb(G[3], s4);
        } else if (width < 2000) {
            G[2] = gb(G[1], s2);
            G[3] = gb(half(G[2]), s3 / 2);
            G[4] = gb(half(G[3]), s4 / 4);
        } else {
            G[2] = gb(half(G[1]), s2 / 2);
            G[3] = gb(half(G[2]), s3 / 4);
            G[4] = gb(half(G[3]), s4 / 8);
        }
        cv::Mat D[5];
        // The finest band has to be taken before the loop, which may shrink G[1] to the size of
        // G[2]. After the loop, G[1] to G[3] have the size of the level below them, the size at
        // which the rebuild mixes them in.
        D[1] = band(Y, G[1]);
        for (int i = 1; i <= 3; ++i) {
            G[i] = sizedTo(G[i], G[i + 1].size());
            D[i + 1] = band(G[i], G[i + 1]);
        }

        const float c[5] = {0, 0, 0.4f, 0.3f, 0.2f};
        const int base[5] = {0, 0, 122, 125, 125};
        cv::Mat w[5];
        for (int i = 2; i <= 4; ++i) {
            int lo = 0, hi = 255;
            calcMinMax(D[i], small.data, small.cols, small.rows, 0.01f, &lo, &hi);
            cv::Mat T;
            // T becomes 255 where the band's amplitude is small. For i = 2 with lo = 107 and hi =
            // 147 the accepted range is 114..137, both ends included. Values outside it count as
            // structure to keep.
            cv::inRange(D[i], cv::Scalar(base[i] - static_cast<int>((127 - lo) * c[i])),
                        cv::Scalar(129 + static_cast<int>((hi - 127) * c[i])), T);
            // Both window sizes are scaled to the band's own resolution. With s1 = 3, a band 400
            // wide and D[1] 1600 wide, the dilation is 2 and the box 9. The lower limit of 1
            // catches the integer division reaching 0.
            const int dilation = std::max(1, D[i].cols * 3 * s1 / D[1].cols);
            cv::dilate(T, T, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(dilation, dilation)));
            const int box = std::max(1, D[i].cols * 12 * s1 / D[1].cols);
            cv::boxFilter(T, T, -1, cv::Size(box, box));
            // Averaging can leave the peak below 255, so the weights are stretched until the
            // largest is 1. If no pixel was in range, zero weights avoid a division by zero and
            // make mixIn return the unsmoothed level.
            double maxValue = 0.0;
            cv::minMaxLoc(T, nullptr, &maxValue);
            if (maxValue > 0.0)
                T.convertTo(w[i], CV_32F, 1.0 / maxValue);
            else
                w[i] = cv::Mat::zeros(T.size(), CV_32F);
        }

        auto toFloat = [](const cv::Mat& m) {
            cv::Mat f;
            m.convertTo(f, CV_32F);
            return f;
        };
        auto detail = [&](const cv::Mat& d, float share) {
            cv::Mat f;
            d.convertTo(f, CV_32F, share, -127.0 * share);
            return f;
        };
        // Weight 1 takes the rebuilt, reduced-detail level A; weight 0 takes the blur level G_,
        // which still holds the full band. With A = 105, G_ = 110 and weight 0.5 the result is
        // 107.5.
        auto mixIn = [&](cv::Mat A, int i, const cv::Mat& G_) {
            const cv::Mat g = toFloat(G_);
            A = sizedTo(A, g.size());
            const cv::Mat wi = sizedTo(w[i], g.size());
            cv::Mat one = cv::Mat::ones(g.size(), CV_32F);
            return cv::Mat(wi.mul(A) + (one - wi).mul(g));
        };
        // The rebuild runs from the coarsest level up: add a share of the band, mix with the
        // untouched level by the band's weight, enlarge, repeat. The order matters because each
        // mix expects A at the size of that band. The last band goes in at full share and without
        // a mix, so the finest texture survives.
        cv::Mat A = toFloat(G[4]) + detail(D[4], 0.5f);
        A = mixIn(A, 4, G[3]);
        A = sizedTo(A, D[3].size()) + detail(D[3], 0.3f);
        A = mixIn(A, 3, G[2]);
        A = sizedTo(A, D[2].size()) + detail(D[2], 0.35f);
        A = mixIn(A, 2, G[1]);
        A = sizedTo(A, D[1].size()) + detail(D[1], 1.0f);
        cv::Mat newY(Y.size(), CV_8U);
        for (int y = 0; y < A.rows; ++y) {
            const float* a = A.ptr<float>(y);
            uint8_t* o = newY.ptr<uint8_t>(y);
            for (int x = 0; x < A.cols; ++x)
                o[x] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, a[x])));
        }

        const int cols = width;
        // Chroma is filtered at reduced width: 2000 columns become 1000, 3000 become 1200 and 6000
        // become 1500. The factor fc shrinks the box sizes below to match.
        const int target = cols < 2400 ? cols / 2 : std::max(cols / 4, 1200);
        float fc = 1.0f;
        cv::Mat Cr = planes[1], Cb = planes[2];
        if (target < cols && !singleResolution) {
            fc = static_cast<float>(target) / static_cast<float>(cols);
            cv::resize(Cr, Cr, cv::Size(), fc, fc, cv::INTER_LINEAR);
            cv::resize(Cb, Cb, cv::Size(), fc, fc, cv::INTER_LINEAR);
        }
        const int q1 = static_cast<int>(s2 * 1.8 * fc) | 1;
        const int q2 = static_cast<int>(s3 * 1.8 * fc) | 1;
        const int q3 = static_cast<int>(s4 * 1.8 * fc) | 1;
        for (cv::Mat* X : {&Cr, &Cb}) {
            cv::Mat P, Q, S;
            cv::boxFilter(*X, P, -1, cv::Size(q1, q1));
            cv::boxFilter(P, Q, -1, cv::Size(q2, q2));
            cv::boxFilter(Q, S, -1, cv::Size(q3, q3));
            cv::Mat sum;
            cv::Mat x16, s16, q16;
            X->convertTo(x16, CV_16S);
            S.convertTo(s16, CV_16S);
            Q.convertTo(q16, CV_16S);
            // Subtracting Q - S removes the colour variation between the two blur widths, leaving
            // finer detail and the broad tone. With x = 140, Q = 135 and S = 130 the result is
            // 135. Signed 16-bit planes hold the intermediate values, and the conversion back
            // saturates to 0..255.
            sum = x16 + s16 - q16;
            sum.convertTo(*X, CV_8U);
            *X = sizedTo(*X, Y.size());
        }
        cv::Mat merged, smoothed;
        cv::merge(std::vector<cv::Mat>{newY, Cr, Cb}, merged);
        cv::cvtColor(merged, smoothed, bgr ? cv::COLOR_YCrCb2BGR : cv::COLOR_YCrCb2RGB);

        const int channels = region.channels();
        for (int y = 0; y < region.rows; ++y) {
            uint8_t* d = region.ptr<uint8_t>(y);
            const uint8_t* s = smoothed.ptr<uint8_t>(y);
            const uint8_t* m = M.ptr<uint8_t>(y);
            for (int x = 0; x < region.cols; ++x) {
                // Pixels outside the mask are skipped rather than blended with weight 0, so they
                // keep their exact bytes.
                if (m[x] == 0)
                    continue;
                // Mask 255 at strength 50 gives a = 0.5, so an old value of 100 and a smoothed one
                // of 80 become 90. A fourth sample is stepped over and stays as it was.
                const float a = static_cast<float>(m[x] * strength) / 25500.0f;
                for (int ch = 0; ch < 3; ++ch) {
                    uint8_t& p = d[x * channels + ch];
                    p = static_cast<uint8_t>(a * s[3 * x + ch] + (1.0f - a) * p);
                }
            }
        }
    }
    return true;
}
