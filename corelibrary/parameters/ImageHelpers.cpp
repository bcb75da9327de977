/*
 * Describes image buffers to the engine and the red-eye library, converts their channel order and
 * depth, and runs sharpening and resizing through the platform's function table. The stride-based
 * alpha test in hasAlpha decides which pixel format both libraries are told, so the format helpers
 * and the 16-bit channel swap must agree with it. Descriptors built here borrow the caller's
 * pixels, while the depth conversion and the resize allocate new ones with malloc, to be released
 * with free.
 */
#include "parameters/ImageHelpers.h"

#include "parameters/BandedSharpen.h"

#include "RedEye.h"
#include "platform/LMVPlatformImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is16(const LumivoImageTransfer& im) { return im.format == 1; }

} // namespace

bool hasAlpha(const LumivoImageTransfer& im)
{
    // Alpha is inferred from the row length: at 8 bits, 100 pixels with a stride of 400 count as
    // four channels and with 300 as three. The 64-bit product cannot overflow for large widths.
    if (im.format == 0)
        return int64_t(im.stride) >= int64_t(im.width) * 4;
    if (im.format == 1)
        return int64_t(im.stride) >= int64_t(im.width) * 8;
    return false;
}

int getLVFmt(const LumivoImageTransfer& im, bool bgr)
{
    const bool alpha = hasAlpha(im);
    if (is16(im))
        return alpha ? (bgr ? LMV_PIXEL_BGRA64 : LMV_PIXEL_RGBA64) : (bgr ? LMV_PIXEL_BGR48 : LMV_PIXEL_RGB48);
    if (im.format == 0 && alpha)
        return bgr ? LMV_PIXEL_BGRA32 : LMV_PIXEL_RGBA32;
    // Formats other than 0 and 1 end up here as RGB24 whatever bgr says.
    return bgr && im.format == 0 ? LMV_PIXEL_BGR24 : LMV_PIXEL_RGB24;
}

int getReFmt(const LumivoImageTransfer& im, bool bgr)
{
    const bool alpha = hasAlpha(im);
    // With alpha, 16-bit data is reported as RGBA even when it is BGRA; callers bring the samples
    // into that order with swapRBinBGRA16.
    if (is16(im))
        return alpha ? RE_FMT_RGBA64 : (bgr ? RE_FMT_BGR48 : RE_FMT_RGB48);
    if (im.format == 0 && alpha)
        return bgr ? RE_FMT_BGRA32 : RE_FMT_RGBA32;
    return bgr && im.format == 0 ? RE_FMT_BGR24 : RE_FMT_RGB24;
}

RE_IMAGE reImageOf(const LumivoImageTransfer& im, bool bgr)
{
    RE_IMAGE r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof(RE_IMAGE);
    r.width = im.width;
    r.height = im.height;
    r.format = getReFmt(im, bgr);
    r.stride = im.stride;
    // Only the pointer is taken, so the descriptor must not outlive the image buffer.
    r.pixels = im.data[0];
    return r;
}

void swapRBinBGRA16(const LumivoImageTransfer& im, bool bgr)
{
    // Only 16-bit BGRA data is touched, the one layout getReFmt reports in another order. A second
    // call with the same arguments restores the original.
    if (!bgr || !is16(im) || !hasAlpha(im) || !im.data[0] || im.bytesPerPixel <= 0)
        return;
    for (int y = 0; y < im.height; ++y) {
        uint8_t* row = im.data[0] + size_t(y) * size_t(im.stride);
        for (int x = 0; x < im.width; ++x) {
            uint16_t* p = reinterpret_cast<uint16_t*>(row + size_t(x) * size_t(im.bytesPerPixel));
            std::swap(p[0], p[2]);
        }
    }
}

void BGR8from8(LMVImageTransfer* im)
{
    // The bgr flag makes the conversion safe to repeat: once it is set, another call returns here
    // instead of swapping back.
    if (!im || im->format != 0 || im->bgr || !im->data[0] || im->bytesPerPixel < 3)
        return;
    for (int y = 0; y < im->height; ++y) {
        uint8_t* row = im->data[0] + size_t(y) * size_t(im->stride);
        for (int x = 0; x < im->width; ++x)
            std::swap(row[size_t(x) * im->bytesPerPixel], row[size_t(x) * im->bytesPerPixel + 2]);
    }
    im->bgr = true;
}

void create24from16bitLVITR(LMVImageTransfer* out, const LMVImageTransfer* in)
{
    if (!out || !in || !in->data[0])
        return;
    const size_t rowBytes = size_t(in->width) * 3;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(rowBytes * size_t(in->height)));
    // Cleared before the allocation check, so a failed malloc leaves an empty image with null
    // data. A missing input returns earlier and leaves out as it was.
    std::memset(out, 0, sizeof *out);
    if (!buf)
        return;
    const int step = in->fourChannels ? 8 : 6;
    for (int y = 0; y < in->height; ++y) {
        const uint8_t* src = in->data[0] + size_t(y) * size_t(in->stride);
        uint8_t* dst = buf + size_t(y) * rowBytes;
        for (int x = 0; x < in->width; ++x)
            for (int c = 0; c < 3; ++c)
                dst[x * 3 + c] = src[size_t(x) * step + c * 2 + 1]; // high byte of a little-endian word
    }
    out->format = 0;
    out->width = in->width;
    out->height = in->height;
    out->stride = int32_t(rowBytes);
    out->bytesPerPixel = 3;
    // Only data[0] is the start of the allocation and may be freed; the other two point one and
    // two bytes into it.
    out->data[0] = buf;
    out->data[1] = buf + 1;
    out->data[2] = buf + 2;
}

void lmvimagePropertiesFromFormat(int format, int* sixteenBit, int* bgr, int* alpha)
{
    // All zeros stands for 8-bit RGB without alpha, which covers format 1 and unknown numbers.
    int s = 0, b = 0, a = 0;
    switch (format) {
    case 0: b = 1; break;
    case 2: a = 1; break;
    case 3: s = 1; b = 1; break;
    case 4: s = 1; b = 1; a = 1; break;
    case 5: b = 1; a = 1; break;
    case 6: s = 1; break;
    case 7: s = 1; a = 1; break;
    default: break;
    }
    if (sixteenBit) *sixteenBit = s;
    if (bgr) *bgr = b;
    if (alpha) *alpha = a;
}

int lmvBytesPerPixel(int format)
{
    // Indexed by the same format numbers as lmvimagePropertiesFromFormat: three or four channels
    // times one or two bytes. Unknown formats count as 3 bytes, matching the default there.
    static const int bpp[8] = {3, 3, 4, 6, 8, 4, 6, 8};
    return format >= 0 && format < 8 ? bpp[format] : 3;
}

void dump_data(const char* prefix, const uint8_t* pixels, const char* name, int width, int height, int stride)
{
    char path[1024];
    std::snprintf(path, sizeof path, "%s_%s_%dx%d_stride_%d.raw", prefix, name, width, height, stride);
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::printf("ERR: File not found: %s\n", prefix);
        return;
    }
    // Whole strides are written, padding included, so the buffer must hold stride x height bytes.
    // Without pixels the file is still created, but empty.
    if (pixels && stride > 0 && height > 0)
        std::fwrite(pixels, size_t(stride), size_t(height), f);
    std::fclose(f);
}

void convolve_naive(const float* in, float* out, int n, const float* kernel, int k, bool clampEdges)
{
    if (!in || !out || !kernel || n <= 0 || k <= 0)
        return;
    float sum = 0.0f;
    for (int m = 0; m < k; ++m)
        sum += kernel[m];
    // A kernel that sums to zero, such as -1, 0, 1, is used unscaled instead of dividing by zero.
    if (sum == 0.0f)
        sum = 1.0f;
    if (clampEdges) {
        // The output is as long as the input, with border samples repeated: for k = 3, position 0
        // reads samples 0, 0 and 1. The two buffers must differ, because later positions reread
        // earlier inputs.
        const int half = k >> 1;
        for (int i = 0; i < n; ++i) {
            float acc = 0.0f;
            for (int m = 0; m < k; ++m) {
                const int j = std::clamp(i - half + m, 0, n - 1);
                acc += in[j] * kernel[k - 1 - m] / sum;
            }
            out[i] = acc;
        }
        return;
    }
    if (n < k)
        return;
    // Without clamping only full overlaps count, so 10 samples and a kernel of 3 give 8 results
    // and the rest of out is not written. The kernel is read backwards in both modes, as
    // convolution requires.
    for (int i = 0; i <= n - k; ++i) {
        float acc = 0.0f;
        for (int m = 0; m < k; ++m)
            acc += in[i + m] * kernel[k - 1 - m] / sum;
        out[i] = acc;
    }
}

bool lmvSharpen(LMVIMAGE image, bool enabled, bool automatic, int amount, LMVPlatformImpl* platform,
                float radius, int threshold)
{
    // Switched-off sharpening is a success and needs no platform.
    if (!enabled)
        return true;
    if (!platform || !platform->fn().LMV_Sharpen || !platform->fn().LMV_CalcAutoSharpness)
        return false;
    int used = amount;
    if (automatic) {
        float estimate = 0.0f;
        if (platform->fn().LMV_CalcAutoSharpness(&image, nullptr, &estimate, nullptr, nullptr, nullptr) != 0)
            return false;
        // In automatic mode the amount moves the estimate by percent of the distance to 0 or to
        // 150. An estimate of 60 becomes 30 at -50, 105 at 50 and 150 at 100.
        used = int(estimate + float(amount) * (amount < 0 ? estimate : 150.0f - estimate) / 100.0f);
    }
    return sharpenInBands(platform->fn().LMV_Sharpen, image, used, threshold, radius,
                          platform->isSingleThreaded() ? 1 : 4) == 0;
}

bool allocLmvResized(const LMVIMAGE& source, LMVIMAGE* destination, int width, int height, bool fill,
                     LMVPlatformImpl* platform)
{
    if (!destination || !platform)
        return false;
    const EngineFunctionTable& fn = platform->fn();
    if (!fn.LMV_Resize || !fn.LMV_Sharpen || !fn.LMV_CropToFill || !fn.LMV_CalcAutoSharpness)
        return false;
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0)
        return false;
    LMVIMAGE src = source;
    int w = width, h = height;
    if (fill) {
        // The view starts with null data, so the whole source is used if the crop call does not
        // fill it in. w and h go by address and may come back changed.
        LMVIMAGE view{};
        fn.LMV_CropToFill(&source, &view, &w, &h);
        if (view.data)
            src = view;
    } else {
        const double rs = double(source.width) / source.height;
        double rt = double(w) / h;
        if ((rt < 1.0 && rs > 1.0) || (rt > 1.0 && rs < 1.0))
            rt = 1.0 / rt;
        // Keeps the source's proportions by shrinking one side: a 3000 x 2000 source gives 750 x
        // 500 for a 900 x 500 target and 800 x 533 for 800 x 600.
        if (rt > rs)
            w = int(rs * h);
        else
            h = int(w / rs);
        // Truncation can reach 0 for extreme shapes: a 1000 x 1 source in a 100 x 100 target would
        // get height 0.
        w = std::max(1, w);
        h = std::max(1, h);
    }
    const int bpp = lmvBytesPerPixel(source.format);
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * size_t(bpp)));
    if (!buf)
        return false;
    // The resize receives its target size, row length and buffer through this record, so it is
    // filled in first. Rows are packed without padding.
    destination->width = w;
    destination->height = h;
    destination->stride = w * bpp;
    destination->format = source.format;
    destination->data = buf;
    if (fn.LMV_Resize(&src, destination) != 0) {
        // On failure the buffer is freed here and the pointer cleared, so the caller has nothing
        // to release. After success the caller owns destination->data.
        std::free(buf);
        destination->data = nullptr;
        return false;
    }
    return true;
}
