// Read-outs of the platform object: pixels, a resized copy for the AI models, histograms, image
// properties, the fingerprint, faces of face-aware exposure, thumbnails, mask overlays and the
// custom masks lent to the apply code; the RAW and LUT entry points.
#include "platform/LMVPlatformImpl.h"

#include "parameters/CropGeometry.h"
#include "parameters/ImageHelpers.h"
#include "parameters/LMVRawEngine.h"
#include "parameters/LayerMasks.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"
#include "platform/BitmapScaling.h"
#include "platform/BitmapUtils.h"
#include "platform/LMVPlatformMac.h"
#include "platform/CubeText.h"
#include "platform/LutCatalogue.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// The result does not tell whether there is a picture: the readers below test data[0] instead,
// which the clearing of the record leaves null when the store has none.
int LMVPlatformImpl::GetImage(LMVImageTransfer* out, bool original, bool fullSize)
{
    if (!out)
        return -1;
    std::memset(out, 0, sizeof *out);
    LumivoImageTransfer t{};
    // A low-resolution platform answers a request for full size with the preview image.
    if (!m_store || !m_store->GetImage(&t, original, fullSize && !m_lowRes))
        return 0; // before any load: an empty record, and still 0
    out->format = t.format;
    out->width = t.width;
    out->height = t.height;
    out->stride = t.stride;
    out->bytesPerPixel = t.bytesPerPixel;
    // The channel count is derived from the row length: format 0 has one byte per sample, format 1
    // two. At width 100 and format 0, a stride of 400 means four channels and 300 means three, so
    // padding in a three-channel row has to stay below one sample per pixel.
    out->fourChannels = (t.format == 0 && t.stride >= 4 * t.width) || (t.format == 1 && t.stride >= 8 * t.width);
    out->bgr = false;
    out->data[0] = t.data[0];
    out->data[1] = t.data[1];
    out->data[2] = t.data[2];
    return 0;
}

// Works from the preview image. `out` goes both ways: data[0] comes in as the caller's buffer or
// null, and the other fields are overwritten with the target's layout.
int LMVPlatformImpl::CopyImageResizedForAI(LMVImageTransfer* out, bool original, int size, bool keepAspect)
{
    if (!out || size <= 0)
        return -1;
    LMVImageTransfer src{};
    GetImage(&src, original, false);
    if (!m_fn.LMV_Resize || !src.data[0] || src.width <= 0 || src.height <= 0)
        return -1;
    int tw = size, th = size;
    // With keepAspect, `size` is the shorter side, not the longer: 1500 x 1000 at size 336 becomes
    // 504 x 336, and 1000 x 2000 becomes 336 x 672. Without it the picture is stretched to a
    // square.
    if (keepAspect) {
        const double r = double(src.width) / src.height;
        if (r > 1.0)
            tw = int(size * r);
        else
            th = int(size / r);
    }
    uint8_t* buffer = out->data[0];
    // The layout is filled in before the buffer is looked at, so the size query and the copy that
    // follows report the same numbers for the same image.
    out->format = 0;
    out->width = tw;
    out->height = th;
    out->bytesPerPixel = src.fourChannels ? 4 : 3;
    // Target rows carry no padding; the caller's buffer is sized from this value times the height.
    out->stride = out->bytesPerPixel * tw;
    out->fourChannels = src.fourChannels;
    out->bgr = src.bgr;
    if (!buffer)
        return 0; // a size query
    LMVIMAGE from{src.width, src.height, src.stride, src.fourChannels ? LMV_PIXEL_RGBA32 : LMV_PIXEL_RGB24, src.data[0]};
    LMVIMAGE to{tw, th, out->stride, from.format, buffer};
    out->data[1] = buffer + 1;
    out->data[2] = buffer + 2;
    return m_fn.LMV_Resize(&from, &to) == 0 ? 0 : -1;
}

// Counts the preview image, inside the crop when one is given. Without an image the histogram
// stays all zero and the result is still 0. Modes below 1 scale the raw counts; other modes smooth
// them first.
int LMVPlatformImpl::GetHistogram(LMV_HISTOGRAM* histogram, LMVCropSettings* crop, bool original, int mode)
{
    if (!histogram)
        return -1;
    std::memset(histogram, 0, sizeof *histogram);
    LMVImageTransfer im{};
    GetImage(&im, original, false);
    if (!im.data[0] || im.width <= 0 || im.height <= 0)
        return 0;
    int x0 = 0, y0 = 0, w = im.width, h = im.height;
    if (crop) {
        const CropRectPixels r = CropSettings_GetBoundingRect(crop, im.width, im.height);
        // The origin is clamped first, then the size to what remains, so a crop reaching past the
        // border never leads to a read outside the image. A crop wholly outside ends with no width
        // or height and counts nothing.
        x0 = std::clamp(r.x, 0, im.width);
        y0 = std::clamp(r.y, 0, im.height);
        w = std::clamp(r.width, 0, im.width - x0);
        h = std::clamp(r.height, 0, im.height - y0);
    }
    uint64_t counts[4][256] = {};
    const int step = im.fourChannels ? 4 : 3;
    for (int y = y0; y < y0 + h; ++y) {
        const uint8_t* row = im.data[0] + size_t(y) * size_t(im.stride);
        for (int x = x0; x < x0 + w; ++x) {
            const uint8_t* p = row + size_t(x) * step;
            ++counts[0][p[0]];
            ++counts[1][p[1]];
            ++counts[2][p[2]];
            // Weighted brightness, cut to a whole number: (200, 100, 50) gives 60 + 59 + 5.5 =
            // 124.5 and lands in bin 124.
            ++counts[3][std::min(255, int(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]))];
        }
    }
    uint8_t* outs[4] = {histogram->red, histogram->green, histogram->blue, histogram->luminance};
    if (mode < 1) {
        double peak[4];
        for (int c = 0; c < 4; ++c) {
            uint64_t best = 0;
            // The peak is the largest sum of four neighbouring bins, so a single spike does not
            // set the scale alone. The windows together cover all 256 bins, so a peak is 0 only
            // when no pixel was counted.
            for (int i = 3; i < 256; ++i)
                best = std::max<uint64_t>(best, counts[c][i] + counts[c][i - 1] + counts[c][i - 2] + counts[c][i - 3]);
            peak[c] = double(best);
        }
        const double minColour = std::min({peak[0], peak[1], peak[2]});
        // The three colours share one scale, taken from the weakest peak, which keeps their
        // heights comparable; stronger bins are clipped below. With a weakest peak of 1016 the
        // window average is 254 and the scale 1, so a count of 100 is drawn as 100 and one of 300
        // as 255. The zero case avoids a division by zero for an empty crop.
        const float colourScale = minColour > 0 ? float(254.0 / (minColour / 4.0)) : 0.0f;
        const float lumScale = peak[3] > 0 ? float(254.0 / (peak[3] / 4.0)) : 0.0f;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i)
                outs[c][i] = uint8_t(std::min<double>(255.0, std::trunc(counts[c][i] * double(c < 3 ? colourScale : lumScale))));
        return 0;
    }
    // A symmetric bell whose weights add up to about 1, so smoothing keeps the overall height of
    // the counts.
    const float kernel[7] = {0.006f, 0.061f, 0.242f, 0.383f, 0.242f, 0.061f, 0.006f};
    float smooth[4][256];
    // Starting at 1 rather than 0 keeps the division below valid when nothing was counted.
    float m = 1.0f;
    for (int c = 0; c < 4; ++c) {
        float in[256];
        for (int i = 0; i < 256; ++i)
            in[i] = float(counts[c][i]);
        convolve_naive(in, smooth[c], 256, kernel, 7, true);
        for (int i = 0; i < 256; ++i)
            m = std::max(m, smooth[c][i]);
    }
    // All four curves are divided by the one common maximum, luminance included, so the highest
    // point of them all becomes 254. With m = 508, a smoothed count of 254 is drawn as 127.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i)
            outs[c][i] = uint8_t(std::min(255.0f, std::trunc(smooth[c][i] * 254.0f / m)));
    return 0;
}

// Any output pointer may be null for the size and the RAW flag, but *isRaw can become true only
// when both text pointers are given, since the RAW names are asked for only then.
int LMVPlatformImpl::GetImageProperties(bool* isRaw, std::string* cameraModel, std::string* lensModel, int* width,
                                        int* height, int* iso, float* aperture, float* focalLength,
                                        float* exposureCompensation, float* shutterSpeed)
{
    if (isRaw)
        *isRaw = false;
    int w = 0, h = 0;
    if (m_store) {
        // The file's own properties are read first; rawCameraAndLens comes after them so that its
        // names replace the texts already there.
        m_store->getFullWidth(&w, &h);
        m_store->getImageProperties(iso, cameraModel, lensModel, aperture, focalLength, exposureCompensation,
                                    shutterSpeed);
        // An image a RAW engine developed reports the engine's make, model and lens.
        if (cameraModel && lensModel && m_store->rawCameraAndLens(cameraModel, lensModel) && isRaw)
            *isRaw = true;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    // Before a load the width is still 0: the result is -1, with width and height written as 0.
    return w < 1 ? -1 : 0;
}

int LMVPlatformImpl::GetImageFingerprint(std::string* out)
{
    if (!out)
        return -1;
    // The text is appended, not assigned, so pass an empty string to get the fingerprint alone.
    // Without a store, 32 zero characters are appended and the result is still 0.
    out->append(m_store ? m_store->imageFingerprint() : std::string(32, '0'));
    return 0;
}

int LMVPlatformImpl::GetFaceListFD(LMV_FACE_FD** faces, int* count)
{
    PrecalcParams* p = m_store ? m_store->getPrecalcParams() : nullptr;
    if (!p)
        return -1;
    // The list is handed out as a pointer taken from the precalculation data, not copied here, so
    // the caller must not free it.
    if (faces)
        *faces = p->faceList();
    if (count)
        *count = p->faceCount();
    return 0;
}

// Stores the address of the caller's record, which must therefore stay in place until
// ReleaseThumbnail. A record is listed once only: a second entry would survive its release, and
// removeAllThumbnails would later write to a record that may be gone. The function takes the lock
// itself, so it must not be called with m_thumbnailLock held.
void LMVPlatformImpl::registerBuffer(LMVImageTransfer* t)
{
    std::lock_guard<std::mutex> lock(m_thumbnailLock);
    if (std::find(m_buffers.begin(), m_buffers.end(), t) == m_buffers.end())
        m_buffers.push_back(t);
}

// The extension decides who tries first. For files not named as JPEG the RAW engine does and a
// refusal falls through to the platform's decoder; for JPEG names it is the other way round.
// Without a RAW library only the platform's decoder is used. It gets no orientation pointer
// because it turns the pixels upright itself.
int LMVPlatformImpl::CreateThumbnail(const char* path, int size, LMVImageTransfer* out, int* orientation,
                                     void* rawLibHandle)
{
    if (!path || !out || size <= 0)
        return -1;
    const QString file = QString::fromUtf8(path);
    const QString extension = QFileInfo(file).suffix().toLower();
    const bool jpeg = extension == QLatin1String("jpg") || extension == QLatin1String("jpeg");
    if (!jpeg && rawLibHandle && createRawThumbnail(path, size, out, orientation, rawLibHandle) == 0)
        return 0;
    const int decoded = createImageThumbnail(path, size, out);
    if (decoded != 0 && jpeg && rawLibHandle)
        return createRawThumbnail(path, size, out, orientation, rawLibHandle);
    return decoded;
}

int LMVPlatformImpl::createRawThumbnail(const char* path, int size, LMVImageTransfer* out, int* orientation,
                                        void* rawLibHandle)
{
    std::unique_ptr<LMVRawEngine> engine(createRawEngine(LMVRAWENGINE_LIBRAW, rawLibHandle));
    if (!engine->initWithFile(path))
        return -1;
    int iso = -1;
    bool flashNotFired = false;
    engine->getExif(&iso, &flashNotFired, orientation);
    LMVRAWParams params;
    LMVRawEngine::setToDefault(&params);
    // Changed after the defaults are filled in, so that they cannot overwrite it.
    params.bLensCorrection = false;
    // Thumbnail quality for small sizes, preview quality above.
    if (!engine->deliverImage(size <= 500 ? 0 : 1, size, out, &params, this))
        return -1;
    // Registered only after success, so that ReleaseThumbnail or removeAllThumbnails frees the
    // pixels.
    registerBuffer(out);
    return 0;
}

int LMVPlatformImpl::createImageThumbnail(const char* path, int size, LMVImageTransfer* out)
{
    // Decoded by the platform, turned upright and reduced to at most `size` on its longer side.
    imageio::BitmapRef image = BitmapUtils::sRGBA8imageFromFileName(QString::fromUtf8(path), nullptr, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                    nullptr, nullptr);
    if (!image)
        return -1;
    // The decoded pixels are still in stored order; the orientation is read from the file
    // separately and stays 1, meaning no turn, if that fails.
    int orientation = 1;
    BitmapUtils::getExifOrientation(&orientation, nullptr, QString::fromUtf8(path));
    BitmapUtils::bitmapExifCompensated(image, orientation, false);
    const imageio::Bitmap small = bitmapscaling::downscaleArea(*image, size);
    const size_t bytes = small.bytesPerRow * size_t(small.height);
    {
        std::lock_guard<std::mutex> lock(m_thumbnailLock);
        // A record that already has pixels is reused when stride x height is large enough: stride
        // 800 and height 150 hold 120000 bytes, enough for stride 600 and height 200. Otherwise
        // the old block is freed, so data[0] must come in either null or from malloc, with stride
        // and height describing it. The lock keeps a release from freeing the block during the
        // exchange.
        if (!out->data[0] || size_t(out->stride) * size_t(std::max(0, out->height)) < bytes) {
            std::free(out->data[0]);
            out->data[0] = static_cast<uint8_t*>(std::malloc(bytes));
        }
    }
    if (!out->data[0])
        return -1;
    std::memcpy(out->data[0], small.pixels.data(), bytes);
    out->format = 0;
    out->width = small.width;
    out->height = small.height;
    out->stride = int32_t(small.bytesPerRow);
    out->bytesPerPixel = 4;
    out->fourChannels = true;
    out->bgr = false;
    out->data[1] = out->data[0] + 1;
    out->data[2] = out->data[0] + 2;
    // Called after the locked block above has ended, because registerBuffer takes the same mutex,
    // which cannot be locked twice by one thread.
    registerBuffer(out);
    return 0;
}

// The record is found by its address, so a copy of it is not recognised. One that is unknown or
// already released is ignored with result 0. Only the pixels are freed; the record itself stays
// the caller's, and its cleared pointers let it be used for another thumbnail.
int LMVPlatformImpl::ReleaseThumbnail(LMVImageTransfer* transfer)
{
    std::lock_guard<std::mutex> lock(m_thumbnailLock);
    auto it = std::find(m_buffers.begin(), m_buffers.end(), transfer);
    if (it != m_buffers.end()) {
        std::free((*it)->data[0]);
        (*it)->data[0] = (*it)->data[1] = (*it)->data[2] = nullptr;
        m_buffers.erase(it);
    }
    return 0;
}

// Frees whatever was not handed back. It writes through the stored addresses, so every registered
// record must still exist, and pixel pointers copied out of them become invalid.
void LMVPlatformImpl::removeAllThumbnails()
{
    std::lock_guard<std::mutex> lock(m_thumbnailLock);
    for (LMVImageTransfer* t : m_buffers) {
        std::free(t->data[0]);
        t->data[0] = t->data[1] = t->data[2] = nullptr;
    }
    m_buffers.clear();
}

// Renders mask layers as translucent RGBA overlays. The layers must be two different valid
// indexes; their order does not matter, since outA takes the lower one. The records should come in
// without pixels, because data[0] is replaced rather than reused as in createImageThumbnail.
int LMVPlatformImpl::CreateMask(LMVImageTransfer* outA, LMVImageTransfer* outB, LMVParamsStack* params, int layerA,
                                int layerB, float aspect, int maskSize, int maskMode)
{
    if (!outA || !outB || !params || !params->masks || layerA == layerB || layerA < 0 || layerB < 0 ||
        layerA >= params->count || layerB >= params->count)
        return -1;
    const LMVCropSettings* crop = params->cropSettings;
    float maskAspect = aspect;
    // The masks are drawn in the shape of the cropped picture: an aspect of 1.5 with a crop of 0.5
    // x 1.0 gives 0.75. If the crop angle exchanges the sides, this is inverted to 1.333; the
    // tests for 0 guard both divisions.
    if (crop && crop->crop_h != 0.0f)
        maskAspect = crop->crop_w / crop->crop_h * aspect;
    if (crop && needSwapWH(crop->crop_alpha) && maskAspect != 0.0f)
        maskAspect = 1.0f / maskAspect;
    const int lower = std::min(layerA, layerB);
    LMVImageTransfer* outs[2] = {outA, outB};
    for (int k = 0; k < 2; ++k) {
        const LMVMask* m = &params->masks[std::min(lower + k, params->count - 1)];
        float scale = 1.0f;
        std::unique_ptr<uint8_t[]> unit(allocPrimitiveMask(m, maskAspect, &scale, maskSize));
        int w = 0, h = 0;
        std::unique_ptr<uint8_t[]> canvas(allocUnitMask(m, unit.get(), maskAspect, scale, crop, &w, &h, maskSize,
                                                        maskMode));
        // Allocated with malloc because ReleaseThumbnail gives it back with free. The two
        // intermediate masks are held by unique_ptr and vanish at the end of each pass, also on
        // the early return.
        uint8_t* px = static_cast<uint8_t*>(std::malloc(size_t(w) * 4 * size_t(h)));
        if (!px)
            return -1;
        const bool radial = m->type == MASK_RADIAL;
        const bool complement = radial != m->invert; // radial and not inverted, or inverted and not radial
        for (int i = 0; i < w * h; ++i) {
            // Halving limits the overlay to about half opacity: a mask value of 255 becomes 127,
            // or 0 when complemented, and 0 becomes 0 or 127.
            int f = canvas[size_t(i)] / 2;
            if (complement)
                f = 127 - f;
            uint8_t* p = px + size_t(i) * 4;
            // The first overlay is blue and the second red. The colour value equals the alpha
            // value, as premultiplied pixels require: full colour at alpha 127 is stored as 127,
            // not 255.
            p[0] = k == 0 ? 0 : uint8_t(f);
            p[1] = 0;
            p[2] = k == 0 ? uint8_t(f) : 0;
            p[3] = uint8_t(f);
        }
        LMVImageTransfer* o = outs[k];
        o->format = 0;
        o->width = w;
        o->height = h;
        o->stride = 4 * w;
        o->bytesPerPixel = 4;
        o->fourChannels = true;
        o->bgr = false;
        o->data[0] = px;
        o->data[1] = px + 1;
        o->data[2] = px + 2;
        registerBuffer(o);
    }
    return 0;
}

// The pixels are copied, so the caller may free its own after the call; its buffer must hold
// stride x height bytes. Both slots are replaced each time, and a record without pixels empties
// its slot.
void LMVPlatformImpl::setCustomMask(LMVImageTransfer maskA, LMVImageTransfer maskB)
{
    const LMVImageTransfer masks[2] = {maskA, maskB};
    for (int i = 0; i < 2; ++i) {
        CustomMask& slot = m_customMasks[i];
        slot.pixels.clear();
        slot.descriptor = LMVImageTransfer();
        const LMVImageTransfer& m = masks[i];
        if (!m.data[0] || m.stride <= 0 || m.height <= 0)
            continue;
        slot.pixels.assign(m.data[0], m.data[0] + size_t(m.stride) * size_t(m.height));
        slot.descriptor = m;
        // The descriptor must point at the copy, not at the caller's memory, and only after
        // assign, which may move the storage. All three pointers name the same first byte.
        slot.descriptor.data[0] = slot.pixels.data();
        slot.descriptor.data[1] = slot.descriptor.data[2] = slot.pixels.data();
    }
}

// Only an exact match in width and height is accepted; nothing is scaled. If both masks have that
// size, the first is returned. The pixels are lent and hold until the next setCustomMask; a null
// `out` merely asks whether one fits.
bool LMVPlatformImpl::getCustomMask(LumivoImageTransfer* out, int width, int height)
{
    for (const CustomMask& slot : m_customMasks) {
        const LMVImageTransfer& d = slot.descriptor;
        if (d.data[0] && d.width == width && d.height == height) {
            if (out) {
                out->format = d.format;
                out->width = d.width;
                out->height = d.height;
                out->stride = d.stride;
                out->bytesPerPixel = d.bytesPerPixel;
                out->data[0] = out->data[1] = out->data[2] = d.data[0];
            }
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

extern "C" {

// The unnamed arguments are ignored. The returned handle is what the other calls take as
// rawLibHandle, and LmvPlatformRawTerminate ends it.
void* LmvPlatformRawInit(const char* libraryPath, void*, void*, void*)
{
    return LibRawEngine::initLibRaw(libraryPath);
}

int LmvPlatformRawTerminate(void* handle) { return LibRawEngine::terminateLibRaw(handle); }

// Both strings are required: without them the answer is false even for a file the engine opens.
// The names are appended, so pass empty strings.
bool LmvPlatformRawIsSupported(const char* path, std::string* make, std::string* model, void* rawLibHandle)
{
    if (!rawLibHandle || !path)
        return false;
    LMVRawEngine engine(LMVRAWENGINE_LIBRAW, rawLibHandle);
    if (!engine.initWithFile(path) || !make || !model)
        return false;
    // These two texts are not passed on; the call serves as a further test, and the names returned
    // come from the engine's own make and model.
    char camera[1000], lens[1000];
    if (!engine.getRawProperties(camera, lens))
        return false;
    make->append(engine.cameraMake());
    model->append(engine.cameraModel());
    return true;
}

bool LmvPlatform3dLutIsSupported(const char* path, char* cubeText, size_t cubeTextSize)
{
    if (!path)
        return false;
    const std::string p = path;
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string kind = LutCatalogue::kindOfExtension(p.substr(dot + 1));
    // From here on there is no early return, so that the context reaches deleteLutContext whatever
    // the parsing gives.
    AVFilterContext* ctx = createLutContext(nullptr);
    if (!ctx)
        return false;
    setLutContextPath(ctx, path);
    // An extension the catalogue does not know is handed to the parser as it stands, so the parser
    // has the last word on it.
    const bool parsed = lut3d_init(ctx, kind.empty() ? p.substr(dot + 1).c_str() : kind.c_str()) == 0;
    // Text is produced for 16-point tables only, and the result reports the parsing alone. A
    // caller that needs to know whether text was written can put a zero in the first byte
    // beforehand and look at it afterwards.
    if (parsed && cubeText && ctx->priv && ctx->priv->filePoints == 16) {
        // The title is the file name with its extension: "C:\luts\warm.cube" gives "warm.cube".
        // The slash is looked for only when the path has no backslash.
        size_t cut = p.find_last_of('\\');
        if (cut == std::string::npos)
            cut = p.find_last_of('/');
        const std::string title = cut == std::string::npos ? p : p.substr(cut + 1);
        const std::string text = cubeText16(ctx->priv->table, title);
        // The caller's buffer is written only when the whole text fits in it.
        if (text.size() < cubeTextSize)
            std::memcpy(cubeText, text.c_str(), text.size() + 1);
    }
    deleteLutContext(ctx);
    return parsed;
}

} // extern "C"
