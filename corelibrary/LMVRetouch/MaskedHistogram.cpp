/*
 * Turns a masked grey image into a 256-bin weighted histogram and reads levels off its running
 * sum. The two level functions build the histogram through calcHist8, but percentile8 skips that
 * when handed a finished one, so several percentiles can share one pass over the pixels.
 */
#include "LMVRetouch/MaskedHistogram.h"

#include <algorithm>

float calcHist8(const cv::Mat& image, const unsigned char* mask, int width, int height, float* hist, float* total)
{
    std::fill(hist, hist + 256, 0.0f);
    *total = 0.0f;
    if (image.empty() || !mask || width <= 0 || height <= 0)
        return 0.0f;
    // The widths alone set the factor for both axes, and positions past the image edge are
    // clamped. A mask 100 wide on an image 200 wide gives 2, so mask column 30 samples image
    // column 60.
    const float g = static_cast<float>(static_cast<double>(image.cols) / width);
    for (int i = 0; i < height; ++i) {
        const int row = std::min(static_cast<int>(g * static_cast<float>(i)), image.rows - 1);
        const unsigned char* pixels = image.ptr<unsigned char>(row);
        const unsigned char* m = mask + static_cast<size_t>(i) * width;
        for (int j = 0; j < width; ++j) {
            float w = static_cast<float>(m[j]) / 255.0f;
            if (w < 0.1f)
                continue;
            const int col = std::min(static_cast<int>(g * static_cast<float>(j)), image.cols - 1);
            hist[pixels[col]] += w;
            *total += w;
        }
    }
    return g;
}

int percentile8(const cv::Mat& image, const unsigned char* mask, int width, int height, int percent,
                float* hist, float* total)
{
    float ownHist[256];
    float ownTotal = 0.0f;
    if (!hist || !total) {
        hist = ownHist;
        total = &ownTotal;
        calcHist8(image, mask, width, height, hist, total);
    }
    // The comparison below is strict, so percent 0 gives the first level that holds weight.
    const float limit = *total * static_cast<float>(percent) / 100.0f;
    float running = 0.0f;
    for (int i = 0; i < 256; ++i) {
        running += hist[i];
        if (running > limit)
            return i;
    }
    return 255;
}

void calcMinMax(const cv::Mat& image, const unsigned char* mask, int width, int height, float fraction,
                int* min, int* max)
{
    float hist[256];
    float total = 0.0f;
    calcHist8(image, mask, width, height, hist, &total);
    *min = 0;
    float running = 0.0f;
    for (int i = 0; i < 256; ++i) {
        // An empty histogram makes the quotient 0 / 0, which compares false, so min stays 0.
        running += hist[i];
        // A first result of 0 counts as not found, so the search goes on.
        if (running / total > fraction && i > 0) {
            *min = i;
            break;
        }
    }
    *max = 255;
    for (int i = 255; i >= 0; --i) {
        // Weight at level 255 gives max 256, one past the byte range.
        if (hist[i] > 0.0f) {
            *max = i + 1;
            break;
        }
    }
}
