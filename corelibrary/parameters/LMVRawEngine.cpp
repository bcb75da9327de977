/*
 * Opens RAW files through a LibRaw library loaded at run time, develops them and copies the pixels
 * into the caller's buffer. LibRawEngine owns the library handle; LMVRawEngine borrows it and
 * looks up functions by name, so the library must outlive the engines using it. A file has to be
 * opened with initWithFile before deliverImage can return anything. The developed image is kept
 * together with the settings that made it, which lets a later request with matching settings skip
 * the conversion. Converting metadata tags is independent of this and needs no open file.
 */
#include "parameters/LMVRawEngine.h"

#include <libraw/libraw.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// The LibRaw C functions used, by name; each is looked up when a step needs it.
using InitFn = libraw_data_t* (*)(unsigned int);
using CloseFn = void (*)(libraw_data_t*);
using OpenFn = int (*)(libraw_data_t*, const char*);
using StepFn = int (*)(libraw_data_t*);
using IparamsFn = libraw_iparams_t* (*)(libraw_data_t*);
using LensinfoFn = libraw_lensinfo_t* (*)(libraw_data_t*);
using ImgotherFn = libraw_imgother_t* (*)(libraw_data_t*);
using MakeImageFn = libraw_processed_image_t* (*)(libraw_data_t*, int*);
using ClearMemFn = void (*)(libraw_processed_image_t*);
using UnpackThumbExFn = int (*)(libraw_data_t*, int);

// Both bounds are included. The factor is linear, so 0.25 is two stops darker and 8 is three stops
// brighter. Zero lies outside the range and NaN fails both comparisons.
bool exposureUsable(float e) { return e >= 0.25f && e <= 8.0f; }

} // namespace

// ---- LibRawEngine -----------------------------------------------------------------------------

void* LibRawEngine::initLibRaw(const char* libraryPath)
{
    // A null path must not reach dlopen, which would return a handle to the running program
    // itself. RTLD_LOCAL keeps the library's symbols out of the global scope, so its functions are
    // reached through dlsym.
    void* lib = libraryPath ? dlopen(libraryPath, RTLD_LAZY | RTLD_LOCAL) : nullptr;
    if (!lib) {
        std::printf("FAILED libpath=%s\n", libraryPath ? libraryPath : "");
        return nullptr;
    }
    std::printf("OK libpath=%s\n", libraryPath);
    const auto init = reinterpret_cast<InitFn>(dlsym(lib, "libraw_init"));
    // A context is created and closed again at once as a trial; engines create their own later.
    libraw_data_t* probe = init ? init(0) : nullptr;
    if (const auto close = reinterpret_cast<CloseFn>(dlsym(lib, "libraw_close")))
        close(probe);
    // Without libraw_init the library is of no use, so it is unloaded here and the caller gets
    // null, just as for a failed load.
    if (!init) {
        std::printf("libraw NOT LOADED\n");
        dlclose(lib);
        return nullptr;
    }
    std::printf("libraw LOADED\n");
    return lib;
}

// A null handle counts as success, so an engine whose library failed to load can be destroyed
// normally.
int LibRawEngine::terminateLibRaw(void* handle) { return handle ? dlclose(handle) : 0; }

LibRawEngine::LibRawEngine(const char* libraryPath) : m_handle(initLibRaw(libraryPath)) {}

// Unloading invalidates every address obtained through dlsym. LMVRawEngine calls into the library
// from its own destructor, so it has to be destroyed before this object.
LibRawEngine::~LibRawEngine() { terminateLibRaw(m_handle); }

// ---- LMVRawEngine ------------------------------------------------------------------------------

LMVRawEngine::LMVRawEngine(int32_t type, void* libraryHandle) : m_type(type), m_library(libraryHandle)
{
    // needsRawConversion reads m_current, so it must hold defined values from the start.
    setToDefault(&m_current);
}

LMVRawEngine::~LMVRawEngine()
{
    // Images and context both go back through library functions, so the library must still be
    // loaded at this point. The handle itself is borrowed and stays open.
    releaseImages();
    if (m_raw)
        if (const auto close = function<CloseFn>("libraw_close"))
            close(static_cast<libraw_data_t*>(m_raw));
    delete m_camera;
}

template <typename F>
F LMVRawEngine::function(const char* name) const
{
    // Gives null when there is no library or the name is not exported, so callers test the result
    // before using it. The cast is unchecked: F has to match the C signature of the named
    // function.
    return m_library ? reinterpret_cast<F>(dlsym(m_library, name)) : nullptr;
}

void LMVRawEngine::releaseImages()
{
    // LibRaw allocated these images and must free them itself.
    const auto clear = function<ClearMemFn>("libraw_dcraw_clear_mem");
    // Iterating over the addresses of the members lets the loop reset them. A null m_processed is
    // what makes needsRawConversion ask for a new development.
    for (void** image : {&m_processed, &m_thumbnail}) {
        if (*image && clear)
            clear(static_cast<libraw_processed_image_t*>(*image));
        *image = nullptr;
    }
}

void LMVRawEngine::setToDefault(LMVRAWParams* p)
{
    if (!p)
        return;
    // Everything not set below is thereby off or 0, including iExtra, which means 8-bit output.
    std::memset(p, 0, sizeof *p);
    p->bEnabled = true;
    p->bLensCorrection = true;
    p->iHighlightRange = 25;
    p->fFillRange = 0.25;
    p->iSharpen = 3;
    // Profile 1 selects the sRGB output branch in deliverImage.
    p->iProfile = 1;
    p->iTemperature = 6500;
}

bool LMVRawEngine::initWithFile(const char* path)
{
    // A null path becomes an empty string, since std::string may not be built from null.
    m_path = path ? path : "";
    setToDefault(&m_current);
    std::printf("LMVRawEngine::initWithFile:\n%s\n", m_path.c_str());
    if (m_type == LMVRAWENGINE_LIBRAW) {
        const auto init = function<InitFn>("libraw_init");
        const auto open = function<OpenFn>("libraw_open_file");
        // The LibRaw context is created once and reused when the engine opens another file.
        if (!m_raw && init)
            m_raw = init(0);
        if (!m_raw || !open || open(static_cast<libraw_data_t*>(m_raw), m_path.c_str()) != 0) {
            std::printf("libraw_open_file FAILS\n");
            return false;
        }
        std::printf("libraw_open_file OK\n");
        m_open = true;
        // The new file's sensor data has not been read yet, so the next development must unpack
        // it.
        m_unpacked = false;
        delete m_camera;
        m_camera = nullptr;
        const auto iparams = function<IparamsFn>("libraw_get_iparams");
        const auto lensinfo = function<LensinfoFn>("libraw_get_lensinfo");
        const auto imgother = function<ImgotherFn>("libraw_get_imgother");
        libraw_data_t* raw = static_cast<libraw_data_t*>(m_raw);
        const libraw_iparams_t* ip = iparams ? iparams(raw) : nullptr;
        const libraw_lensinfo_t* li = lensinfo ? lensinfo(raw) : nullptr;
        const libraw_imgother_t* io = imgother ? imgother(raw) : nullptr;
        // The camera record is filled only when all three sources are available. Otherwise it
        // stays null and opening still succeeds; getCameraModelString then returns false.
        if (ip && li && io) {
            m_camera = new Camera;
            // The names sit in fixed-size arrays, and strnlen keeps the read inside them even if
            // one is filled without a terminator.
            m_camera->make.assign(ip->make, strnlen(ip->make, sizeof ip->make));
            m_camera->model.assign(ip->model, strnlen(ip->model, sizeof ip->model));
            m_camera->lens.assign(li->Lens, strnlen(li->Lens, sizeof li->Lens));
            m_camera->focalLength = io->focal_len;
        }
        return true;
    }
    if (m_type == LMVRAWENGINE_VARIVO) {
        // The SDK's calls beyond its file test are not on this system; without the test nothing opens.
        if (!function<void*>("varivoHandlesFileW"))
            std::printf("varivoHandlesFile fails\n");
        return false;
    }
    return false;
}

int LMVRawEngine::imageFinalW() const
{
    if (!m_open || !m_raw)
        return 0;
    const libraw_image_sizes_t& s = static_cast<libraw_data_t*>(m_raw)->sizes;
    // Once an image is developed its real width counts; before that the size is predicted from the
    // file's header.
    if (m_processed)
        return static_cast<libraw_processed_image_t*>(m_processed)->width;
    // Bit 4 of the flip code marks a quarter turn, which swaps the sides. A 6000 x 4000 file with
    // flip 6 has final width 4000, since 6 & 4 is 4; with flip 3, a half turn, it stays 6000.
    return (s.flip & 4) ? s.height : s.width;
}

int LMVRawEngine::imageFinalH() const
{
    if (!m_open || !m_raw)
        return 0;
    const libraw_image_sizes_t& s = static_cast<libraw_data_t*>(m_raw)->sizes;
    if (m_processed)
        return static_cast<libraw_processed_image_t*>(m_processed)->height;
    // Counterpart of imageFinalW: for a quarter turn the unrotated width becomes the height.
    return (s.flip & 4) ? s.width : s.height;
}

// Full sensor size as stored, including any masked border and without regard to rotation, so it
// can differ from the final size.
int LMVRawEngine::imageW() const { return m_open && m_raw ? static_cast<libraw_data_t*>(m_raw)->sizes.raw_width : 0; }
int LMVRawEngine::imageH() const { return m_open && m_raw ? static_cast<libraw_data_t*>(m_raw)->sizes.raw_height : 0; }

bool LMVRawEngine::getCameraModelString(char* buffer) const
{
    if (!buffer || !m_open || !m_camera)
        return false;
    // The buffer must hold 1000 bytes; longer text is cut off and still terminated.
    std::snprintf(buffer, 1000, "%s %s", m_camera->make.c_str(), m_camera->model.c_str());
    return true;
}

bool LMVRawEngine::getRawProperties(char* camera, char* lens) const
{
    // Unlike getCameraModelString, an open file is enough for success; unknown names come back as
    // empty strings.
    if (!m_open)
        return false;
    if (camera)
        std::snprintf(camera, 1000, "%s %s", m_camera ? m_camera->make.c_str() : "", m_camera ? m_camera->model.c_str() : "");
    if (lens)
        std::snprintf(lens, 1000, "%s", m_camera ? m_camera->lens.c_str() : "");
    // Without a camera record the format above leaves a single space, which is cleared here to a
    // truly empty string.
    if (camera && !m_camera)
        camera[0] = '\0';
    return true;
}

void LMVRawEngine::applyFlagsToParams(LMVRAWParams* out, LMVRAWParams* in) const
{
    if (!out || !in)
        return;
    if (in->bEnabled) {
        // This changes the caller's input too. An exposure of 9 switches bExposure off in both
        // blocks, and the output value then becomes 0; an exposure of exactly 0 leaves the flag
        // alone.
        if (m_type == LMVRAWENGINE_LIBRAW && in->fExposure != 0.0f && !exposureUsable(in->fExposure))
            in->bExposure = false;
        *out = *in;
        // From here on, a value whose flag is off is written as neutral, so a reader of the output
        // may use the values without looking at the flags. The input keeps its numbers.
        if (!out->bExposure)
            out->fExposure = 0.0f;
        if (!out->bHighlights)
            out->iHighlights = 0;
        if (!out->bFillLight)
            out->fFillLight = 0.0;
        if (!out->bWhiteBalance)
            out->iWhiteBalance = 0;
        return;
    }
    // Saved first because the reset zeroes iExtra, and out may be the same block as in. Disabled
    // settings thus become defaults, with bEnabled true, but keep the requested bit depth.
    const int32_t extra = in->iExtra;
    setToDefault(out);
    out->iExtra = extra;
}

// The values a developed image depends on, with an exposure outside 0.25..8 switched off.
void LMVRawEngine::effective(LMVRAWParams* p)
{
    // An exposure of 0 is outside the range as well, so it also clears the flag.
    if (!exposureUsable(p->fExposure))
        p->bExposure = false;
    // A disabled block is brought to the default exposure and profile, so it matches an image
    // developed with defaults.
    if (!p->bEnabled) {
        p->bExposure = false;
        p->iProfile = 1;
    }
}

// Although the method is const, it may change *params through effective, so callers should pass a
// copy if they need the original.
bool LMVRawEngine::needsRawConversion(LMVRAWParams* params) const
{
    // With no developed image to reuse, the answer is yes whatever the settings are.
    if (m_type != LMVRAWENGINE_LIBRAW || !m_processed || !params)
        return true;
    effective(params);
    // An exposure that is switched off counts as 0, so 2.0 and 3.0 with the flag off are the same.
    // Contrast, sharpening and the other fields are not looked at, and changing them does not
    // trigger a new development.
    const float e = params->bExposure ? params->fExposure : 0.0f;
    const float current = m_current.bExposure ? m_current.fExposure : 0.0f;
    return !(e == current && params->bExposure == m_current.bExposure && params->iProfile == m_current.iProfile &&
             params->iExtra == m_current.iExtra);
}

bool LMVRawEngine::deliverImage(int kind, int size, LMVImageTransfer* image, const LMVRAWParams* params,
                                LMVPlatformImpl*)
{
    if (!image || m_type != LMVRAWENGINE_LIBRAW || !m_open || !m_raw)
        return false;
    // A local copy, because needsRawConversion may alter it while the caller's block is const.
    LMVRAWParams p;
    if (params)
        p = *params;
    else
        setToDefault(&p);
    if (kind == 2 && p.bPreviewQuality)
        kind = 1;
    libraw_data_t* raw = static_cast<libraw_data_t*>(m_raw);
    const libraw_processed_image_t* developed = nullptr;
    // Kinds 1 and 2 return the developed image; every other kind returns a thumbnail.
    if (kind == 1 || kind == 2) {
        if (needsRawConversion(&p)) {
            const auto unpack = function<StepFn>("libraw_unpack");
            const auto process = function<StepFn>("libraw_dcraw_process");
            const auto make = function<MakeImageFn>("libraw_dcraw_make_mem_image");
            // Checked before anything is released, so a library lacking one of these functions
            // leaves the kept image in place.
            if (!unpack || !process || !make)
                return false;
            // If unpacking or processing fails afterwards, m_processed stays null and the next
            // request develops again. The kept thumbnail is dropped as well.
            releaseImages();
            // The raw data is unpacked once; a later development with other settings processes it
            // again (the library refuses a second unpacking of a processed file).
            if (!m_unpacked) {
                if (unpack(raw) != 0)
                    return false;
                m_unpacked = true;
            }
            libraw_output_params_t& o = raw->params;
            // The parameters live in the context and persist between developments, so an earlier
            // exposure correction has to be switched off explicitly.
            o.exp_correc = 0;
            if (p.bExposure && exposureUsable(p.fExposure)) {
                o.exp_correc = 1;
                // LibRaw takes a linear factor here: 2.0 brightens by one stop.
                o.exp_shift = p.fExposure;
            }
            if (p.iProfile == 1) {
                o.output_color = 1; // sRGB, with its tone curve
                // LibRaw expects the inverse of the power first and then the slope of the straight
                // part near black.
                o.gamm[0] = 1.0 / 2.4;
                o.gamm[1] = 12.92;
            }
            // White balance comes from the camera's own reading; the white balance fields of the
            // settings are not passed on.
            o.use_camera_wb = 1;
            o.output_bps = p.iExtra == 1 ? 16 : 8;
            if (process(raw) != 0)
                return false;
            int error = 0;
            m_processed = make(raw, &error);
            if (!m_processed || error != 0)
                return false;
            // Stored only after success, so settings of a failed attempt are never taken for those
            // of the kept image.
            m_current = p;
        }
        developed = static_cast<const libraw_processed_image_t*>(m_processed);
        // The size calculation below relies on three samples per pixel.
        if (developed->type != LIBRAW_IMAGE_BITMAP || developed->colors != 3)
            return false;
    } else {
        // The thumbnail list names a thumbnail below the requested size; a library without the
        // indexed unpacking of thumbnails delivers none.
        const auto unpackThumb = function<UnpackThumbExFn>("libraw_unpack_thumb_ex");
        const auto makeThumb = function<MakeImageFn>("libraw_dcraw_make_mem_thumb");
        if (!unpackThumb || !makeThumb)
            return false;
        (void)size;
        // Index 0 is the first entry of LibRaw's thumbnail list.
        if (unpackThumb(raw, 0) != 0)
            return false;
        int error = 0;
        if (m_thumbnail)
            function<ClearMemFn>("libraw_dcraw_clear_mem")(static_cast<libraw_processed_image_t*>(m_thumbnail));
        m_thumbnail = makeThumb(raw, &error);
        if (!m_thumbnail || error != 0)
            return false;
        developed = static_cast<const libraw_processed_image_t*>(m_thumbnail);
        if (developed->type == LIBRAW_IMAGE_JPEG) {
            // A JPEG thumbnail travels as its compressed bytes; the width field holds their length.
            std::free(image->data[0]);
            // The buffer comes from malloc and belongs to the caller, so a pointer passed in must
            // be null or come from malloc too.
            image->data[0] = static_cast<uint8_t*>(std::malloc(developed->data_size));
            if (!image->data[0])
                return false;
            std::memcpy(image->data[0], developed->data, developed->data_size);
            // A JPEG of 48000 bytes gives width 48000. Format, height and stride keep their
            // earlier values and do not describe this data.
            image->width = int32_t(developed->data_size);
            return true;
        }
        if (developed->type != LIBRAW_IMAGE_BITMAP || developed->colors != 3)
            return false;
    }
    const bool sixteen = developed->bits == 16;
    const int32_t bpp = sixteen ? 6 : 3;
    // LibRaw packs rows without padding. A 16-bit image of 4000 x 3000 has a stride of 24000 and
    // needs 72,000,000 bytes.
    const int32_t stride = int32_t(developed->width) * bpp;
    const size_t bytes = size_t(stride) * developed->height;
    // The incoming stride and height must describe the real allocation, because their product is
    // taken as its capacity. A buffer of 12000 x 3000 is too small for the 72,000,000 bytes above
    // and is replaced; a larger one is reused. Negative values count as 0.
    if (!image->data[0] || size_t(std::max(0, image->stride)) * size_t(std::max(0, image->height)) < bytes) {
        std::free(image->data[0]);
        image->data[0] = static_cast<uint8_t*>(std::malloc(bytes));
        if (!image->data[0])
            return false;
    }
    // The smaller of the two sizes keeps the copy from reading past the library's data.
    std::memcpy(image->data[0], developed->data, std::min<size_t>(bytes, developed->data_size));
    image->format = sixteen ? 1 : 0;
    image->width = developed->width;
    image->height = developed->height;
    image->stride = stride;
    image->bytesPerPixel = bpp;
    image->fourChannels = false;
    image->bgr = false;
    // The channels are interleaved in one block, so green and blue start one and two samples in.
    // These pointers are views and must not be freed.
    image->data[1] = image->data[0] + (sixteen ? 2 : 1);
    image->data[2] = image->data[0] + (sixteen ? 4 : 2);
    return true;
}

bool LMVRawEngine::getExif(int*, bool* flashNotFired, int*)
{
    // The flag gets a defined value even though the call reports failure.
    if (flashNotFired)
        *flashNotFired = false;
    return false;
}

bool LMVRawEngine::getTiffTagItem(TiffTagItem*, int) { return false; }

TiffTagItem LMVRawEngine::tiffTagItemFromVarivoTagItem(const VarivoTagItem& tag)
{
    struct Entry {
        int32_t tag;
        int32_t type;
    };
    // Built once, on the first call. The lookup needs the exact name, including case. Different
    // names may share a tag number, such as TIFFTAG_FLASH and TIFFTAG_FLASHMODE with 37385.
    static const std::map<std::string, Entry> table = {
        {"TIFFTAG_MAKE", {271, TiffTagItem::Text}},
        {"TIFFTAG_IMAGEWIDTH", {256, TiffTagItem::Integer}},
        {"TIFFTAG_IMAGELENGTH", {257, TiffTagItem::Integer}},
        {"TIFFTAG_DATETIME", {306, TiffTagItem::Text}},
        {"TIFFTAG_ORIGINALDATETIME", {36867, TiffTagItem::Text}},
        {"TIFFTAG_DIGITZEDDATETIME", {36868, TiffTagItem::Text}},
        {"TIFFTAG_COPYRIGHT", {33432, TiffTagItem::Text}},
        {"TIFFTAG_IMAGEDESCRIPTION", {270, TiffTagItem::Text}},
        {"TIFFTAG_SOFTWARE", {305, TiffTagItem::Text}},
        {"TIFFTAG_FLASH", {37385, TiffTagItem::Integer}},
        {"TIFFTAG_RESOLUTIONUNIT", {296, TiffTagItem::Integer}},
        {"TIFFTAG_ORIENTATION", {274, TiffTagItem::Integer}},
        {"TIFFTAG_XRESOLUTION", {282, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_YRESOLUTION", {283, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_EXPOSEURETIME", {33434, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_SHUTTER", {37377, TiffTagItem::SignedRational}},
        {"TIFFTAG_FNUMBER", {33437, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_APERTURE", {37378, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_MAXAPERTURE", {37381, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_EXPOSUREBIAS", {37380, TiffTagItem::SignedRational}},
        {"TIFFTAG_FOCALLENGTH", {37386, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_EXPOSUREINDEX", {41493, TiffTagItem::UnsignedRational}},
        {"TIFFTAG_LIGHT", {37384, TiffTagItem::Integer}},
        {"TIFFTAG_BRIGHTNESS", {37379, TiffTagItem::SignedRational}},
        {"TIFFTAG_SCENETYPE", {41729, TiffTagItem::Byte}},
        {"TIFFTAG_SCENECAPTURETYPE", {41990, TiffTagItem::Integer}},
        {"TIFFTAG_EXPMODE", {41986, TiffTagItem::Integer}},
        {"TIFFTAG_WBMODE", {41987, TiffTagItem::Integer}},
        {"TIFFTAG_FL35", {41989, TiffTagItem::Integer}},
        {"TIFFTAG_CONT", {41992, TiffTagItem::Integer}},
        {"TIFFTAG_SAT", {41993, TiffTagItem::Integer}},
        {"TIFFTAG_DIST", {41996, TiffTagItem::Integer}},
        {"TIFFTAG_EXPOSUREPROGRAM", {34850, TiffTagItem::Integer}},
        {"TIFFTAG_FLASHMODE", {37385, TiffTagItem::Integer}},
        {"TIFFTAG_METERINGMODE", {37383, TiffTagItem::Integer}},
        {"TIFFTAG_OCONTRAST", {41992, TiffTagItem::Integer}},
        {"TIFFTAG_SATURATION", {41993, TiffTagItem::Integer}},
        {"TIFFTAG_ISO", {34855, TiffTagItem::Integer}},
        {"TIFFTAG_SUBSECTIME", {37520, TiffTagItem::Text}},
        {"TIFFTAG_SUBSECTIMEORIGINAL", {37521, TiffTagItem::Text}},
        {"TIFFTAG_SUBSECTIMEDIGITIZED", {37522, TiffTagItem::Text}},
    };
    TiffTagItem item;
    const auto it = table.find(tag.name);
    if (it == table.end())
        return item; // skipped: "EL_FILETYPE", the "...RAT" companions and every unlisted name
    item.skip = false;
    item.tag = it->second.tag;
    item.type = it->second.type;
    switch (item.type) {
    case TiffTagItem::Text:
        item.text = tag.text;
        break;
    case TiffTagItem::Integer:
        item.integer = tag.integer;
        break;
    case TiffTagItem::Byte:
        // A byte tag keeps only the low eight bits: 257 becomes 1.
        item.integer = tag.integer & 0xFF;
        break;
    case TiffTagItem::UnsignedRational: {
        int64_t n = 0, d = 1;
        // An aperture of 5.6, for example, becomes 28/5.
        rationalFromFloat(tag.value, &n, &d);
        item.numerator = uint32_t(n);
        item.denominator = uint32_t(d);
        break;
    }
    default: {
        int64_t n = 0, d = 1;
        // Signed rationals are the one kind left for this branch. The sign stays in the numerator,
        // so -0.5 becomes -1/2.
        rationalFromFloat(tag.value, &n, &d);
        item.signedNumerator = int32_t(n);
        item.signedDenominator = int32_t(d);
        break;
    }
    }
    return item;
}

void LMVRawEngine::rationalFromFloat(double x, int64_t* numerator, int64_t* denominator)
{
    int64_t n = 0, d = 1;
    // Zero, NaN, infinities and values below the 32-bit range skip the search and give 0/1.
    if (x != 0.0 && x >= -2147483648.0 && std::isfinite(x)) {
        // Convergents p/q of the continued fraction (the last p1/q1 starting at 1/0, the one
        // before it at 0/1), stopping before the denominator passes 1000.
        int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
        double v = x;
        for (;;) {
            // Rounding down, also for negative values, leaves a remainder from 0 up to below 1.
            // Later terms are therefore positive and the denominators stay positive: -0.5 starts
            // with -1, then 2, and ends at -1/2.
            const double a = std::floor(v);
            const int64_t ai = int64_t(a);
            const int64_t q2 = q0 + ai * q1;
            // Tested before the shift below, so p1/q1 is still the last fraction within the limit.
            if (q2 > 1000)
                break;
            const int64_t p2 = p0 + ai * p1;
            p0 = p1;
            q0 = q1;
            p1 = p2;
            q1 = q2;
            // Nothing remains, so the fraction is exact; going on would divide by zero.
            if (v == a)
                break;
            v = 1.0 / (v - a);
            // A reciprocal this large means the remainder is practically rounding noise, and the
            // next denominator would pass the limit anyway.
            if (v > 2147483647.0)
                break;
        }
        if (q1 != 0) {
            // The last convergent p1/q1, or the semiconvergent with the largest denominator within
            // the limit when it is strictly nearer.
            const int64_t k = (1000 - q0) / q1;
            // k is the largest factor that keeps q0 + k * q1 within 1000. For 1/1500 the loop
            // stops at 0/1 with 1/0 before it, so k is 1000 and the candidate is 1/1000. Its error
            // of about 0.00033 beats 0.00067, and it is chosen.
            const int64_t pk = p0 + k * p1, qk = q0 + k * q1;
            const double e1 = double(p1) / double(q1) - x, ek = qk ? double(pk) / double(qk) - x : 1e300;
            n = p1;
            d = q1;
            // Squaring compares the size of the errors whatever their sign, and on a tie the
            // simpler convergent stays.
            if (qk > 0 && e1 * e1 > ek * ek) {
                n = pk;
                d = qk;
            }
        }
    }
    // Either output may be null when the caller needs only the other.
    if (numerator)
        *numerator = n;
    if (denominator)
        *denominator = d;
}
