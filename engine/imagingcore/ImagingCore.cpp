#include "imagingcore/ImagingCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace lmv::core {

namespace {

constexpr int kPrecisionBits = 22;  // fixed-point bits of the resampling coefficients

inline uint8_t clip8(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x)
{
    if (x > -3.0 && x < 3.0)
        return sinc(x) * sinc(x / 3.0);
    return 0.0;
}

// Mitchell-Netravali cubic with B = C = 1/3.
double mitchell(double x)
{
    constexpr double B = 1.0 / 3.0;
    constexpr double C = 1.0 / 3.0;
    x = std::fabs(x);
    if (x < 1.0)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6.0;
    if (x < 2.0)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6.0;
    return 0.0;
}

struct Kernel {
    int taps = 0;
    std::vector<int> first;       // first source index per output index
    std::vector<int> count;       // taps used per output index
    std::vector<int32_t> weights; // output index * taps
};

Kernel precompute(int inSize, int outSize, ResampleFilter filter)
{
    const double support = filter == ResampleFilter::Lanczos ? 3.0 : 2.0;
    const double scale = static_cast<double>(inSize) / outSize;
    const double filterScale = std::max(scale, 1.0);
    const double widened = support * filterScale;

    Kernel k;
    k.taps = static_cast<int>(std::ceil(widened)) * 2 + 1;
    k.first.resize(outSize);
    k.count.resize(outSize);
    k.weights.assign(static_cast<size_t>(outSize) * k.taps, 0);
    std::vector<double> w(k.taps);
    for (int xx = 0; xx < outSize; ++xx) {
        const double center = (xx + 0.5) * scale;
        int xmin = static_cast<int>(center - widened + 0.5);
        int xmax = static_cast<int>(center + widened + 0.5);
        xmin = std::max(xmin, 0);
        xmax = std::min(xmax, inSize);
        int n = std::min(xmax - xmin, k.taps);
        double total = 0.0;
        for (int x = 0; x < n; ++x) {
            const double arg = (x + xmin - center + 0.5) / filterScale;
            w[x] = filter == ResampleFilter::Lanczos ? lanczos3(arg) : mitchell(arg);
            total += w[x];
        }
        for (int x = 0; x < n; ++x) {
            const double norm = total != 0.0 ? w[x] / total : 0.0;
            k.weights[static_cast<size_t>(xx) * k.taps + x] =
                static_cast<int32_t>(std::lround(norm * (1 << kPrecisionBits)));
        }
        k.first[xx] = xmin;
        k.count[xx] = n;
    }
    return k;
}

void resampleHorizontal(const ImagingImage& in, ImagingImage& out, const Kernel& k)
{
    const int bands = in.bands;
    const int64_t half = int64_t(1) << (kPrecisionBits - 1);
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* src = in.row(y);
        uint8_t* dst = out.row(y);
        for (int xx = 0; xx < out.width; ++xx) {
            const int32_t* w = &k.weights[static_cast<size_t>(xx) * k.taps];
            const uint8_t* s = src + static_cast<size_t>(k.first[xx]) * bands;
            for (int b = 0; b < bands; ++b) {
                int64_t acc = half;
                for (int x = 0; x < k.count[xx]; ++x)
                    acc += static_cast<int64_t>(s[x * bands + b]) * w[x];
                dst[xx * bands + b] = clip8(acc >> kPrecisionBits);
            }
        }
    }
}

void resampleVertical(const ImagingImage& in, ImagingImage& out, const Kernel& k)
{
    const size_t rowBytes = static_cast<size_t>(out.width) * out.bands;
    const int64_t half = int64_t(1) << (kPrecisionBits - 1);
    std::vector<int64_t> acc(rowBytes);
    for (int yy = 0; yy < out.height; ++yy) {
        const int32_t* w = &k.weights[static_cast<size_t>(yy) * k.taps];
        std::fill(acc.begin(), acc.end(), half);
        for (int y = 0; y < k.count[yy]; ++y) {
            const uint8_t* src = in.row(k.first[yy] + y);
            const int64_t wy = w[y];
            for (size_t i = 0; i < rowBytes; ++i)
                acc[i] += src[i] * wy;
        }
        uint8_t* dst = out.row(yy);
        for (size_t i = 0; i < rowBytes; ++i)
            dst[i] = clip8(acc[i] >> kPrecisionBits);
    }
}

// One box blur pass along rows with a fractional radius: the integer part is averaged fully and
// the two edge samples by the fractional weight; the image edge is extended. The whole samples
// are a running sum, exact in integers, so a pass costs the same whatever the radius (the caller
// keeps the radius within the image's size).
void boxBlurRows(const ImagingImage& in, ImagingImage& out, float radius)
{
    const int bands = in.bands;
    const int w = in.width;
    const int r = static_cast<int>(radius);
    const double frac = radius - r;
    const double inv = 1.0 / (radius * 2.0 + 1.0);
    for (int y = 0; y < in.height; ++y) {
        const uint8_t* s = in.row(y);
        uint8_t* d = out.row(y);
        auto px = [&](int64_t x, int b) { return s[std::clamp<int64_t>(x, 0, w - 1) * bands + b]; };
        for (int b = 0; b < bands; ++b) {
            int64_t sum = 0;
            for (int64_t i = -r; i <= r; ++i)
                sum += px(i, b);
            for (int x = 0; x < w; ++x) {
                const double acc = static_cast<double>(sum) + frac * (px(int64_t(x) - r - 1, b) + px(int64_t(x) + r + 1, b));
                d[x * bands + b] = clip8(static_cast<int64_t>(acc * inv + 0.5));
                sum += px(int64_t(x) + r + 1, b) - px(int64_t(x) - r, b);
            }
        }
    }
}

ImagingPtr transposed(const ImagingImage& in)
{
    ImagingPtr out = imagingNew(in.mode, in.height, in.width);
    if (!out)
        return nullptr;
    const int bands = in.bands;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            std::memcpy(out->row(x) + y * bands, in.row(y) + x * bands, bands);
    return out;
}

}  // namespace

ImagingPtr imagingNew(ImagingMode mode, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    auto image = std::make_unique<ImagingImage>();
    image->mode = mode;
    image->width = width;
    image->height = height;
    image->bands = mode == ImagingMode::RGB ? 3 : 4;
    try {
        image->pixels.resize(static_cast<size_t>(width) * height * image->bands);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return image;
}

void imagingUnpackRows(ImagingImage& image, const uint8_t* data, int64_t stride)
{
    const size_t rowBytes = static_cast<size_t>(image.width) * image.bands;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.row(y), data + y * stride, rowBytes);
}

void imagingPackRows(const ImagingImage& image, uint8_t* data, int64_t stride)
{
    const size_t rowBytes = static_cast<size_t>(image.width) * image.bands;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(data + y * stride, image.row(y), rowBytes);
}

ImagingPtr imagingResample(const ImagingImage& source, int width, int height, ResampleFilter filter)
{
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
        return nullptr;
    // Horizontal pass first on the source rows, then the vertical pass on its result.
    ImagingPtr mid;
    const ImagingImage* horizontal = &source;
    if (width != source.width) {
        mid = imagingNew(source.mode, width, source.height);
        if (!mid)
            return nullptr;
        resampleHorizontal(source, *mid, precompute(source.width, width, filter));
        horizontal = mid.get();
    }
    ImagingPtr out = imagingNew(source.mode, width, height);
    if (!out)
        return nullptr;
    if (height != source.height)
        resampleVertical(*horizontal, *out, precompute(source.height, height, filter));
    else
        out->pixels = horizontal->pixels;
    return out;
}

float gaussianBoxRadius(float radius, int passes)
{
    // Box sizes whose repeated application has the variance of the Gaussian.
    const double sigma2 = static_cast<double>(radius) * radius / passes;
    const double L = std::sqrt(12.0 * sigma2 + 1.0);
    const double l = std::floor((L - 1.0) / 2.0);
    double a = (2 * l + 1) * (l * (l + 1) - 3 * sigma2);
    a /= 6 * (sigma2 - (l + 1) * (l + 1));
    return static_cast<float>(l + a);
}

ImagingPtr imagingGaussianBlur(const ImagingImage& source, float radius, int passes)
{
    ImagingPtr a = imagingNew(source.mode, source.width, source.height);
    if (!a)
        return nullptr;
    a->pixels = source.pixels;
    if (!(radius > 0.0f) || passes <= 0)
        return a;
    // Beyond the image's size a larger radius only weighs the extended edges more; the bound
    // keeps the box radius and its sums defined.
    const float largest = static_cast<float>(std::max(source.width, source.height));
    if (radius > largest)
        radius = largest;
    const float box = gaussianBoxRadius(radius, passes);
    ImagingPtr b = imagingNew(source.mode, source.width, source.height);
    if (!b)
        return nullptr;
    for (int i = 0; i < passes; ++i) {
        boxBlurRows(*a, *b, box);
        std::swap(a, b);
    }
    // Columns: blur the transposed image along its rows.
    ImagingPtr t = transposed(*a);
    if (!t)
        return nullptr;
    ImagingPtr u = imagingNew(t->mode, t->width, t->height);
    if (!u)
        return nullptr;
    for (int i = 0; i < passes; ++i) {
        boxBlurRows(*t, *u, box);
        std::swap(t, u);
    }
    return transposed(*t);
}

ImagingPtr imagingUnsharpMask(const ImagingImage& source, float radius, int percent, int threshold)
{
    ImagingPtr blurred = imagingGaussianBlur(source, radius, 3);
    if (!blurred)
        return nullptr;
    ImagingPtr out = imagingNew(source.mode, source.width, source.height);
    if (!out)
        return nullptr;
    for (size_t i = 0; i < source.pixels.size(); ++i) {
        const int v = source.pixels[i];
        const int d = v - blurred->pixels[i];
        // In 64 bits: the amount is the caller's percentage, unchecked.
        out->pixels[i] =
            std::abs(d) > threshold ? clip8(v + static_cast<int64_t>(percent) * d / 100) : static_cast<uint8_t>(v);
    }
    return out;
}

ImagingPtr imagingTranspose(const ImagingImage& in, Transpose op)
{
    const int bands = in.bands;
    const bool swapAxes = op == Transpose::Rotate90 || op == Transpose::Rotate270 ||
                          op == Transpose::Transpose || op == Transpose::Transverse;
    const int ow = swapAxes ? in.height : in.width;
    const int oh = swapAxes ? in.width : in.height;
    ImagingPtr out = imagingNew(in.mode, ow, oh);
    if (!out)
        return nullptr;
    const int w = in.width;
    const int h = in.height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            switch (op) {
            case Transpose::FlipLeftRight: dx = w - 1 - x; break;
            case Transpose::FlipTopBottom: dy = h - 1 - y; break;
            case Transpose::Rotate180: dx = w - 1 - x; dy = h - 1 - y; break;
            case Transpose::Rotate90: dx = y; dy = w - 1 - x; break;          // counter-clockwise
            case Transpose::Rotate270: dx = h - 1 - y; dy = x; break;         // clockwise
            case Transpose::Transpose: dx = y; dy = x; break;
            case Transpose::Transverse: dx = h - 1 - y; dy = w - 1 - x; break;
            }
            std::memcpy(out->row(dy) + dx * bands, in.row(y) + x * bands, bands);
        }
    }
    return out;
}

}  // namespace lmv::core
