// The last steps of the save pipeline on the result bitmap: a watermark in the lower-right corner,
// the engine resize of the two exact-size resize modes, and sharpening through the engine.
#include "lumivo/LumivoPro.h"
#include "parameters/ImageHelpers.h"
#include "platform/BitmapUtils.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/SaveSettings.h"

#include <QDebug>

#include <cstdlib>
#include <cstring>

using namespace imageio;

// Copies no pixels: the image borrows the bitmap's memory and must not outlive it. The cast drops
// const because the engine structure has a single mutable pointer, so a caller passing a const
// bitmap relies on the engine merely reading it.
void BitmapUtils::fillLMVIMAGE(LMVIMAGE& image, const Bitmap& bitmap)
{
    image.width = bitmap.width;
    image.height = bitmap.height;
    image.stride = int32_t(bitmap.bytesPerRow);
    image.data = const_cast<uint8_t*>(bitmap.pixels.data());
    const bool four = bitmap.samplesPerPixel == 4;
    // Bits per pixel tell the depths apart: 8-bit samples give 24 or 32, 16-bit samples 48 or 64.
    if (bitmap.bitsPerSample * bitmap.samplesPerPixel <= 32)
        image.format = four ? LMV_PIXEL_RGBA32 : LMV_PIXEL_RGB24;
    else
        image.format = four ? LMV_PIXEL_RGBA64 : LMV_PIXEL_RGB48;
}

// Returns a scaled copy that the caller must release with `deleteTransfer`; a null `data[0]` means
// bad input or a failed step.
LumivoImageTransfer BitmapUtils::allocScaledTransfer(const LMVImageTransfer& t, int targetWidth)
{
    LumivoImageTransfer out{};
    if (!t.data[0] || t.width <= 0 || t.height <= 0 || targetWidth <= 0)
        return out;
    // Keeps the proportions, rounding down: 300 x 200 at width 100 gives height 66. A flat image
    // could reach 0, hence the minimum of 1 below.
    const int targetHeight = int(double(targetWidth) / t.width * t.height);
    const int bits = t.format == 1 ? 16 : 8;
    const int spp = t.fourChannels ? 4 : 3;
    std::unique_ptr<Bitmap> dst = Bitmap::create(targetWidth, std::max(1, targetHeight), bits, spp, t.fourChannels);
    if (!dst)
        return out;
    PixelView src;
    src.data = t.data[0];
    src.width = t.width;
    src.height = t.height;
    src.bitsPerComponent = bits;
    src.samplesPerPixel = spp;
    src.bytesPerRow = size_t(t.stride);
    src.alpha = t.fourChannels ? AlphaInfo::Last : AlphaInfo::None;
    // Straight (not premultiplied) alpha must survive the scaling: draw it as a fourth channel.
    if (t.fourChannels)
        src.alpha = AlphaInfo::NoneSkipLast;
    // The context must lay out its pixels as the bitmap does (4 samples with the alpha sample), or
    // the drawn colours land a sample off and the last quarter of every row stays black.
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(dst->pixels.data(), dst->width, dst->height, bits,
                                                               dst->bytesPerRow, nullptr, t.fourChannels);
    if (!ctx)
        return out;
    const size_t bytes = dst->bytesPerRow * size_t(dst->height);
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bytes));
    if (!buffer)
        return out;
    // Colour and alpha are scaled apart: colour through the context, alpha by nearest sampling.
    if (!ctx->drawImage(src, {0, 0, double(dst->width), double(dst->height)})) {
        std::free(buffer);
        return out;
    }
    // The result needs its own block, as `dst` frees its pixels when this method returns.
    std::memcpy(buffer, dst->pixels.data(), bytes);
    if (t.fourChannels) {
        const int sb = bits / 8;
        for (int y = 0; y < dst->height; ++y) {
            // Scaling 200 rows to 66, row 65 reads source row 196; the minimum guards the last row
            // and column.
            const int sy = std::min(t.height - 1, int(double(y) * t.height / dst->height));
            for (int x = 0; x < dst->width; ++x) {
                const int sx = std::min(t.width - 1, int(double(x) * t.width / dst->width));
                std::memcpy(buffer + size_t(y) * dst->bytesPerRow + (size_t(x) * 4 + 3) * sb,
                            t.data[0] + size_t(sy) * size_t(t.stride) + (size_t(sx) * 4 + 3) * sb, size_t(sb));
            }
        }
    }
    out.format = t.format;
    out.width = dst->width;
    out.height = dst->height;
    out.stride = int32_t(dst->bytesPerRow);
    out.bytesPerPixel = t.bytesPerPixel;
    out.data[0] = buffer;
    // The second and third pointers address the green and blue samples of the first pixel inside
    // the same block, so `data[0]` alone owns memory.
    out.data[1] = buffer + bits / 8;
    out.data[2] = buffer + 2 * (bits / 8);
    return out;
}

void BitmapUtils::deleteTransfer(LumivoImageTransfer& t)
{
    std::free(t.data[0]);
    // Clearing the pointers makes a second call harmless, since freeing null does nothing.
    t.data[0] = t.data[1] = t.data[2] = nullptr;
}

void BitmapUtils::applyWatermark(const LMVImageTransfer* watermark, Bitmap& bitmap)
{
    if (!watermark || !watermark->fourChannels || !watermark->data[0] || watermark->height <= 0 || bitmap.height <= 0)
        return;
    const float wr = float(watermark->width) / float(watermark->height);
    const float br = float(bitmap.width) / float(bitmap.height);
    // The overlay takes a third of the side that limits it. On a 3000 x 2000 bitmap a 400 x 100
    // mark becomes 1000 x 250, and a square one 666 x 666.
    const int targetWidth = wr > br ? bitmap.width / 3
                                    : int(double(bitmap.height) * watermark->width / (3.0 * watermark->height));
    LumivoImageTransfer overlay = allocScaledTransfer(*watermark, targetWidth);
    if (!overlay.data[0])
        return;
    // The offsets below must not be negative, or rows before the bitmap's start would be written.
    if (overlay.width > bitmap.width || overlay.height > bitmap.height) {
        deleteTransfer(overlay);
        return;
    }
    const bool sixteen = bitmap.bitsPerSample == 16;
    const int step = bitmap.bytesPerRow >= size_t(bitmap.width) * (sixteen ? 8 : 4) ? 4 : 3;
    const int oy = bitmap.height - overlay.height, ox = bitmap.width - overlay.width;
    for (int y = 0; y < overlay.height; ++y) {
        const uint8_t* orow = overlay.data[0] + size_t(y) * size_t(overlay.stride);
        uint8_t* brow = bitmap.row(oy + y);
        for (int x = 0; x < overlay.width; ++x) {
            const uint8_t* o = orow + size_t(x) * 4;
            // Turns alpha 0..255 into a whole percentage without dividing: 255 gives 100, 128
            // gives 50 and 254 gives 99.
            const int a = int((uint32_t(o[3]) * 3289700u) >> 23);
            for (int c = 0; c < 3; ++c) {
                const size_t i = size_t(ox + x) * step + c;
                if (sixteen) {
                    uint16_t v;
                    std::memcpy(&v, brow + i * 2, 2);
                    // The 8-bit overlay sample is raised to the 16-bit scale by 256. At 50
                    // percent, 40000 under 200 gives (2000000 + 2560000) / 100 = 45600.
                    v = uint16_t((int64_t(v) * (100 - a) + int64_t(o[c]) * 256 * a) / 100);
                    std::memcpy(brow + i * 2, &v, 2);
                } else {
                    brow[i] = uint8_t((brow[i] * (100 - a) + o[c] * a) / 100);
                }
            }
        }
    }
    deleteTransfer(overlay);
}

BitmapRef BitmapUtils::createLMVResizedBitmap(const Bitmap& bitmap, int width, int height, bool fill,
                                              LMVPlatformImpl* platform)
{
    LMVIMAGE src;
    fillLMVIMAGE(src, bitmap);
    LMVIMAGE dst{};
    if (!allocLmvResized(src, &dst, width, height, fill, platform))
        return nullptr;
    // Takes the size the engine reports in `dst`, not the requested one, so the row copies match
    // what was produced.
    std::unique_ptr<Bitmap> out = Bitmap::create(dst.width, dst.height, bitmap.bitsPerSample, bitmap.samplesPerPixel,
                                                 bitmap.hasAlpha);
    if (out) {
        // The two strides may differ in padding; copying the smaller length stays inside both
        // rows.
        const size_t row = std::min(out->bytesPerRow, size_t(dst.stride));
        for (int y = 0; y < dst.height; ++y)
            std::memcpy(out->row(y), dst.data + size_t(y) * size_t(dst.stride), row);
    }
    // The engine's buffer is released here whether or not the bitmap could be created.
    std::free(dst.data);
    return out ? BitmapRef(out.release()) : nullptr;
}

// Works in place on the bitmap's own pixels, so other holders of the same bitmap see the change.
bool BitmapUtils::applyLMVSharpen(Bitmap& bitmap, int amount, bool automatic, LMVPlatformImpl* platform)
{
    LMVIMAGE image;
    fillLMVIMAGE(image, bitmap);
    return lmvSharpen(image, true, automatic, amount, platform, 1.0f, 0);
}

// Resizing comes first so that sharpening acts on the final pixels. A failed resize leaves the
// caller's reference null, which the caller must check; a failed sharpening is just logged and the
// bitmap is kept.
void BitmapUtils::applyLMVResizeAndSharp(BitmapRef& bitmap, const SaveSettings& settings, LMVPlatformImpl* platform)
{
    if (!bitmap)
        return;
    if (settings.bResize() && (settings.iResizeMode() == 6 || settings.iResizeMode() == 7)) {
        bitmap = createLMVResizedBitmap(*bitmap, settings.iCustomW(), settings.iCustomH(), settings.iResizeMode() == 6,
                                        platform);
        if (!bitmap)
            return;
    }
    if (settings.bSharpen() && !applyLMVSharpen(*bitmap, settings.iSharpen(), settings.bAutoShapren(), platform))
        qWarning().noquote() << "Failed LMV_Sharpen";
}
