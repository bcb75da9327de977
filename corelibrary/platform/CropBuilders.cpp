// The bitmap builders of the crop: flips and quarter turns (an exact remapping of pixels, with the
// output depth and colour space), then the crop window with its fine rotation and output scaling.
#include "parameters/CropGeometry.h"
#include "platform/BitmapUtils.h"
#include "platform/PlatformCropSettings.h"
#include "platform/SaveSettings.h"

#include <cmath>
#include <cstring>

using namespace imageio;

namespace {

inline uint32_t getSample(const uint8_t* row, size_t i, int bytes)
{
    if (bytes == 1)
        return row[i];
    uint16_t v;
    std::memcpy(&v, row + i * 2, 2);
    return v;
}

inline void putSample(uint8_t* row, size_t i, int bytes, uint32_t v)
{
    if (bytes == 1) {
        row[i] = uint8_t(v);
        return;
    }
    const uint16_t s = uint16_t(v);
    std::memcpy(row + i * 2, &s, 2);
}

// Pixels turned by `turns` clockwise quarter turns, then mirrored, into a bitmap of `bits` per
// sample; same channels as the source.
BitmapRef remap(const Bitmap& src, int turns, bool flipX, bool flipY, int bits)
{
    const bool odd = turns % 2 == 1;
    const int ow = odd ? src.height : src.width, oh = odd ? src.width : src.height;
    std::unique_ptr<Bitmap> out = Bitmap::create(ow, oh, bits, src.samplesPerPixel, src.hasAlpha);
    if (!out)
        return nullptr;
    const int inBytes = src.bitsPerSample / 8, outBytes = bits / 8;
    const int spp = src.samplesPerPixel;
    const bool sameDepth = inBytes == outBytes;
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* srow = src.row(y);
        for (int x = 0; x < src.width; ++x) {
            int dx, dy;
            switch (turns % 4) {
            case 1: dx = src.height - 1 - y; dy = x; break;
            case 2: dx = src.width - 1 - x; dy = src.height - 1 - y; break;
            case 3: dx = y; dy = src.width - 1 - x; break;
            default: dx = x; dy = y; break;
            }
            if (flipX)
                dx = ow - 1 - dx;
            if (flipY)
                dy = oh - 1 - dy;
            uint8_t* drow = out->row(dy);
            if (sameDepth) {
                std::memcpy(drow + size_t(dx) * spp * outBytes, srow + size_t(x) * spp * inBytes, size_t(spp) * outBytes);
                continue;
            }
            for (int c = 0; c < spp; ++c) {
                uint32_t v = getSample(srow, size_t(x) * spp + c, inBytes);
                v = outBytes == 2 ? v * 257u : (v * 255u + 32767u) / 65535u;
                putSample(drow, size_t(dx) * spp + c, outBytes, v);
            }
        }
    }
    return BitmapRef(out.release());
}

// The same pixels converted from the working sRGB space into `space`: in `src`'s own rows when
// `ownRows` says nothing else reads them and they have no alpha (so every pixel is opaque and
// drawing over itself gives the conversion), into a new bitmap otherwise.
BitmapRef convertedTo(const BitmapRef& src, const ColorSpaceRef& space, bool ownRows)
{
    if (ownRows && src->samplesPerPixel == 3 && !src->hasAlpha) {
        std::unique_ptr<BitmapContext> ctx = BitmapContext::create(src->pixels.data(), src->width, src->height,
                                                                   src->bitsPerSample, src->bytesPerRow, space,
                                                                   false);
        // Each pixel of a row is read before it is written.
        if (!ctx || !ctx->drawImage(src->view(ColorSpace::sRGB()), {0, 0, double(src->width), double(src->height)}))
            return nullptr;
        return src;
    }
    std::unique_ptr<Bitmap> out =
        Bitmap::create(src->width, src->height, src->bitsPerSample, src->samplesPerPixel, src->hasAlpha);
    if (!out)
        return nullptr;
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(out->pixels.data(), out->width, out->height,
                                                               out->bitsPerSample, out->bytesPerRow, space,
                                                               out->hasAlpha);
    if (!ctx || !ctx->drawImage(src->view(ColorSpace::sRGB()), {0, 0, double(src->width), double(src->height)}))
        return nullptr;
    return BitmapRef(out.release());
}

int outputBits(const SaveSettings& settings, int sourceBits)
{
    if (settings.depth() == 0)
        return 8;
    if (settings.depth() == 1)
        return 16;
    return sourceBits;
}

} // namespace

BitmapRef BitmapUtils::createFlipRotated90(const BitmapRef& bitmap, const PlatformCropSettings& crop,
                                           const SaveSettings& settings, const ColorSpaceRef& outputSpace)
{
    if (!bitmap)
        return nullptr;
    PlatformCropSettings turns;
    turns.bFlipX = crop.bFlipX;
    turns.bFlipY = crop.bFlipY;
    turns.crop_alpha = crop.crop_alpha;
    const int n = turns.getNumber90Rotations();
    const int bits = outputBits(settings, bitmap->bitsPerSample);
    const bool needTurn = (n % 4) != 0 || crop.bFlipX || crop.bFlipY;
    // A caller whose reference is the only one hands the bitmap over (the save, which drops it
    // next): its pixels may be converted where they lie.
    const bool handedOver = bitmap.use_count() == 1;
    BitmapRef out = bitmap;
    if (needTurn || bits != bitmap->bitsPerSample)
        out = remap(*bitmap, n, crop.bFlipX, crop.bFlipY, bits);
    if (!out)
        return nullptr;
    if (outputSpace && !outputSpace->equals(*ColorSpace::sRGB()))
        out = convertedTo(out, outputSpace, out != bitmap || handedOver);
    return out;
}

BitmapRef BitmapUtils::createScaledRotated45(const BitmapRef& bitmap, const PlatformCropSettings& crop,
                                             const SaveSettings& settings)
{
    if (!bitmap)
        return nullptr;
    PlatformCropSettings c = crop;
    c.bFlipX = c.bFlipY = false;
    c.crop_alpha = 0.0f;
    const int W = bitmap->width, H = bitmap->height;
    const float a = float(W) / float(H);
    LMVCropSettings record;
    c.fillLMVCropSettings(&record);
    float bw = 1.0f, bh = 1.0f;
    const float s = getFitScaleAndBoundRect(record, a, &bw, &bh);
    c.crop_w *= s;
    c.crop_h *= s;
    const QSize size = settings.getScaledSize(int(c.crop_w * W), int(c.crop_h * H));
    const int ow = std::max(1, size.width()), oh = std::max(1, size.height());
    const bool cropRotate = !c.isFullCrop() || c.angle45 != 0.0f;
    if (!cropRotate && !settings.bResize())
        return bitmap;
    std::unique_ptr<Bitmap> out = Bitmap::create(ow, oh, bitmap->bitsPerSample, bitmap->samplesPerPixel,
                                                 bitmap->hasAlpha);
    if (!out)
        return nullptr;
    // The bitmap is in the output space already: draw device pixels without conversion.
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(out->pixels.data(), ow, oh, out->bitsPerSample,
                                                               out->bytesPerRow, nullptr, out->hasAlpha);
    if (!ctx)
        return nullptr;
    if (c.angle45 != 0.0f)
        ctx->setTransform(AffineTransform::rotation(c.angle45, ow / 2.0, oh / 2.0));
    // The source region is the turned window's bounding box, clamped to the image.
    const double x0 = std::max(0.0, (double(c.crop_center_x) - bw / 2.0) * W);
    const double y0 = std::max(0.0, (double(c.crop_center_y) - bh / 2.0) * H);
    const int rx = std::min(W - 1, int(std::lround(x0))), ry = std::min(H - 1, int(std::lround(y0)));
    const int rw = std::max(1, std::min(W - rx, int(std::lround(double(bw) * W))));
    const int rh = std::max(1, std::min(H - ry, int(std::lround(double(bh) * H))));
    PixelView region = bitmap->view(nullptr);
    const int bytesPerPixel = bitmap->samplesPerPixel * bitmap->bitsPerSample / 8;
    region.data = bitmap->row(ry) + size_t(rx) * size_t(bytesPerPixel);
    region.width = rw;
    region.height = rh;
    const double dw = double(float(bw) * float(ow) / c.crop_w), dh = double(float(bh) * float(oh) / c.crop_h);
    if (!ctx->drawImage(region, {(ow - dw) / 2.0, (oh - dh) / 2.0, dw, dh}))
        return nullptr;
    return BitmapRef(out.release());
}

BitmapRef BitmapUtils::createCropRotatedBitmapImageRep(const BitmapRef& bitmap, const PlatformCropSettings& crop,
                                                       const SaveSettings& settings, const ColorSpaceRef& outputSpace)
{
    if (!bitmap)
        return nullptr;
    BitmapRef r = createFlipRotated90(bitmap, crop, settings, outputSpace);
    if (!r)
        return nullptr;
    if (crop.isFullCrop() && crop.angle45 == 0.0f && !settings.bResize())
        return r;
    LMVCropSettings record;
    crop.fillLMVCropSettings(&record);
    if (record.bFlipX != record.bFlipY && getNum90Rotations(record.crop_alpha) % 2 == 1)
        record.crop_alpha += 180.0f;
    const LMVCropSettings turned = getFlipRotated90(record, float(bitmap->width) / float(bitmap->height));
    std::unique_ptr<PlatformCropSettings> window = PlatformCropSettings::initWithLMVCropSettings(&turned);
    window->angle45 = crop.angle45;
    return createScaledRotated45(r, *window, settings);
}

BitmapRef BitmapUtils::createCropRotatedBitmapImageRepBAK(const BitmapRef& bitmap, const PlatformCropSettings& crop,
                                                          const SaveSettings& settings,
                                                          const ColorSpaceRef& outputSpace)
{
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1)
        return nullptr;
    const int W = bitmap->width, H = bitmap->height;
    PlatformCropSettings turns = crop;
    const int n = turns.getNumber90Rotations() % 4;
    const int tw = n % 2 == 1 ? H : W, th = n % 2 == 1 ? W : H;

    // The window in the flipped and turned frame, shrunk as the two-pass form does so that the
    // finely turned window stays inside the image.
    const QRectF window = crop.getRectInRotatedImageRect(QRectF(0, 0, tw, th));
    PlatformCropSettings c;
    c.crop_center_x = float(window.center().x() / tw);
    c.crop_center_y = float(window.center().y() / th);
    c.crop_w = float(window.width() / tw);
    c.crop_h = float(window.height() / th);
    c.angle45 = crop.angle45;
    int ow = tw, oh = th;
    if (!c.isFullCrop() || c.angle45 != 0.0f || settings.bResize()) {
        LMVCropSettings record;
        c.fillLMVCropSettings(&record);
        const float s = getFitScaleAndBoundRect(record, float(tw) / float(th), nullptr, nullptr);
        c.crop_w *= s;
        c.crop_h *= s;
        const QSize size = settings.getScaledSize(int(c.crop_w * tw), int(c.crop_h * th));
        ow = std::max(1, size.width());
        oh = std::max(1, size.height());
    }

    std::unique_ptr<Bitmap> out = Bitmap::create(ow, oh, outputBits(settings, bitmap->bitsPerSample),
                                                 bitmap->samplesPerPixel, bitmap->hasAlpha);
    if (!out)
        return nullptr;
    // Pixels stay device values unless a colour space other than the working sRGB is asked for.
    const bool convert = outputSpace && !outputSpace->equals(*ColorSpace::sRGB());
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(out->pixels.data(), ow, oh, out->bitsPerSample,
                                                               out->bytesPerRow, convert ? outputSpace : nullptr,
                                                               out->hasAlpha);
    if (!ctx)
        return nullptr;
    // Source pixels -> turned frame -> mirrored -> window centred on the output at the output
    // scale -> fine turn around the output centre, all in the one drawing.
    AffineTransform t = AffineTransform::quarterTurns(n, W, H);
    t = t.then({crop.bFlipX ? -1.0 : 1.0, 0, 0, crop.bFlipY ? -1.0 : 1.0, crop.bFlipX ? double(tw) : 0.0,
                crop.bFlipY ? double(th) : 0.0});
    t = t.then(AffineTransform::translation(-double(c.crop_center_x) * tw, -double(c.crop_center_y) * th));
    t = t.then(AffineTransform::scale(ow / (double(c.crop_w) * tw), oh / (double(c.crop_h) * th)));
    t = t.then(AffineTransform::translation(ow / 2.0, oh / 2.0));
    if (c.angle45 != 0.0f)
        t = t.then(AffineTransform::rotation(c.angle45, ow / 2.0, oh / 2.0));
    ctx->setTransform(t);
    if (!ctx->drawImage(bitmap->view(convert ? ColorSpace::sRGB() : nullptr), {0, 0, double(W), double(H)}))
        return nullptr;
    return BitmapRef(out.release());
}
