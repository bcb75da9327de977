// Where a face lies in the image the stages work on.
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

// Only widths are compared, so one factor serves both axes. A 1000 pixel wide buffer with a 2000
// pixel wide mask gives 0.5.
float retouchImageScale(const RetouchPrecalc* profile, int W)
{
    const int maskWidth = profile->skinMaskWidth();
    if (maskWidth <= 0 || maskWidth == W)
        return 1.0f;
    return static_cast<float>(static_cast<double>(W) / maskWidth);
}

cv::Rect retouchFaceRect(const RetouchPrecalc* profile, int face, int W, int H)
{
    cv::Rect r = profile->faceROI(face);
    const int maskWidth = profile->skinMaskWidth();
    if (maskWidth > 0 && maskWidth != W) {
        const float s = retouchImageScale(profile, W);
        // Position and size are truncated separately: at scale 0.5, x 101 and width 51 become 50
        // and 25, so the right edge is 75 rather than 76.
        r = cv::Rect(static_cast<int>(static_cast<float>(r.x) * s), static_cast<int>(static_cast<float>(r.y) * s),
                     static_cast<int>(static_cast<float>(r.width) * s), static_cast<int>(static_cast<float>(r.height) * s));
    }
    // A buffer that is not proportional to the profile's image could put the face partly outside.
    return r & cv::Rect(0, 0, W, H);
}

// Either way the matrix shares existing pixels, so writing to it changes the image or the item's
// crop. With an item r is ignored; without one it must already be clipped, as it sets the start
// address.
cv::Mat retouchFaceView(unsigned char* image, int stride, int alpha, const cv::Rect& r, RetouchThreadParam* item)
{
    if (item)
        return item->faceImage;
    const int channels = alpha ? 4 : 3;
    return cv::Mat(r.height, r.width, CV_8UC(channels), image + static_cast<size_t>(r.y) * stride + static_cast<size_t>(r.x) * channels,
                   static_cast<size_t>(stride));
}

// At equal size this is a view of the profile's own bytes, not a copy: it must not be written to,
// and the profile must outlive it. Without a mask the result is all zeros.
cv::Mat retouchSkinMaskAt(const RetouchPrecalc* profile, int W, int H)
{
    if (!profile->hasSkinMask())
        return cv::Mat::zeros(H, W, CV_8UC1);
    cv::Mat whole(profile->skinMaskHeight(), profile->skinMaskWidth(), CV_8UC1,
                  const_cast<unsigned char*>(profile->skinMask()));
    if (whole.cols == W && whole.rows == H)
        return whole;
    cv::Mat resized;
    cv::resize(whole, resized, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
    return resized;
}

// The end is exclusive: an item for face 2 gives 2 and 3.
void retouchFaceRange(const RetouchPrecalc* profile, const RetouchThreadParam* item, int* first, int* last)
{
    *first = item ? item->faceIndex : 0;
    *last = item ? item->faceIndex + 1 : profile->getFaceCount();
}

// For Missing, none of the outputs is written. For Empty, R and length are set but M is not, so
// callers may use M only when the result is Ready.
FaceMaskState retouchFaceMask(const RetouchPrecalc* profile, int face, int W, int H, cv::Rect* R, cv::Mat* M,
                              float* length)
{
    cv::Rect rect;
    const cv::Mat small = profile->faceSkinMaskSmall(&rect, length, face);
    if (small.empty())
        return FaceMaskState::Missing;
    *R = retouchFaceRect(profile, face, W, H);
    if (R->width <= 0 || R->height <= 0)
        return FaceMaskState::Empty;
    cv::resize(small, *M, R->size(), 0, 0, cv::INTER_LINEAR);
    return FaceMaskState::Ready;
}
