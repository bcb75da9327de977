// Image and mask blurs shared by the retouch stages.
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/StackBlur.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace retouch {

void gaussianBlur8(const cv::Mat& src, cv::Mat& dst, int r)
{
    if (src.empty())
        return;
    if (r == 0 || r == 1) {
        cv::GaussianBlur(src, dst, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_REFLECT_101);
        return;
    }
    // Setting the lowest bit makes the size odd: r = 2 gives k = 3 and a stack radius of int(6.6)
    // = 6.
    const int k = r | 1;
    if (k < 2)
        return;  // negative radius
    const int radius = static_cast<int>(static_cast<float>(k) * 2.2f);
    // The stack blur runs in place on dst, so the source is copied there first unless dst already
    // is the same image.
    if (dst.data != src.data || dst.size() != src.size() || dst.type() != src.type())
        src.copyTo(dst);
    stack_blur8_vec(dst.data, dst.data, dst.cols, dst.rows, static_cast<int>(dst.step), radius);
}

void medianBlur8(const cv::Mat& src, cv::Mat& dst, int k)
{
    if (src.empty())
        return;
    if (k < 6) {
        if (k <= 1)
            src.copyTo(dst);
        else
            cv::medianBlur(src, dst, k);
        return;
    }
    const double f = k < 18 ? 0.5 : (k < 36 ? 0.25 : 0.125);
    // At least one pixel a side is kept, since a resize to an empty size fails.
    const cv::Size small(std::max(1, cvRound(src.cols * f)), std::max(1, cvRound(src.rows * f)));
    cv::Mat work;
    cv::resize(src, work, small, 0, 0, cv::INTER_LINEAR);
    // Scales the aperture down with the image and keeps it odd, as the median filter requires: k =
    // 21 at quarter size gives 5, halved to 2, plus 3 = 5.
    const int aperture = ((static_cast<int>(k * f) >> 1) & ~1) + 3;
    cv::medianBlur(work, work, aperture);
    cv::resize(work, dst, src.size(), 0, 0, cv::INTER_LINEAR);
}

void alphaBlend(const cv::Mat& foreground, const cv::Mat& background, const cv::Mat& alpha, cv::Mat& out)
{
    if (!(foreground.size() == background.size() && foreground.type() == background.type()))
        throw cv::Exception(cv::Error::StsAssert,
                            "foreground.size() == background.size() && foreground.type() == background.type()",
                            "alphaBlend", "LMVAIEngine/LMVRetouch/retouch-common", __LINE__);
    // If out already has this size and type, its buffer is reused and cleared before the inputs
    // are read, so out must not share pixels with them.
    out = cv::Mat::zeros(foreground.size(), foreground.type());
    cv::Mat a;
    alpha.convertTo(a, CV_32F, 1.0 / 255.0);
    // A one-channel mask is repeated for each channel, because the products below go element by
    // element.
    if (a.channels() == 1 && foreground.channels() > 1) {
        std::vector<cv::Mat> planes(static_cast<size_t>(foreground.channels()), a);
        cv::merge(planes, a);
    }
    cv::Mat b;
    cv::subtract(cv::Scalar(1, 1, 1, 0), a, b);
    cv::Mat f, g;
    foreground.convertTo(f, CV_32F);
    background.convertTo(g, CV_32F);
    cv::Mat sum = f.mul(a) + g.mul(b);
    sum.convertTo(out, foreground.type());
}

void blurMaskOpenCV(unsigned char* mask, int width, int height, float faceSize, int level)
{
    if (!mask || width <= 0 || height <= 0)
        return;
    // A face size of 2400 at level 10 gives k = 20 and a box of 21; a face size of 600 at level 1
    // gives a box of 1, which would change nothing.
    const int k = static_cast<int>(2.0f * (faceSize / 2400.0f * static_cast<float>(level)));
    const int d = (k / 2) * 2 + 1;
    if (d < 3)
        return;
    // Wraps the caller's bytes without copying, so the filter writes straight into the mask. Its
    // rows must be packed.
    cv::Mat m(height, width, CV_8UC1, mask);
    cv::boxFilter(m, m, -1, cv::Size(d, d), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
}

}  // namespace retouch
