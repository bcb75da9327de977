// Colour spaces over lcms2 and the conversion of any decoded layout into RGBA of a target space.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace imageio {

namespace {

// lcms2 reads profile tags lazily through the profile's own IO handler, so two threads must not
// build transforms from the same profile at once. A built transform is safe to run from several
// threads at once: lcms2 copies its one-pixel cache to the stack for each call.
std::mutex& lcmsMutex()
{
    static std::mutex m;
    return m;
}

// Samples of each tone curve kept in a description: enough to tell curves apart that differ by a
// fraction of an 8-bit level anywhere.
constexpr int kCurveSamples = 256;
// Two descriptions are one space when every colorant component agrees within this (XYZ, D50;
// profiles store s15.16, and independent builds of sRGB differ by a few 1e-5) and every curve
// sample within a quarter of an 8-bit level.
constexpr double kColorantTolerance = 5e-4;
constexpr double kCurveTolerance = 0.25 / 255.0;

// Colorants then curves of an RGB matrix-shaper profile; empty for anything else. Called with the
// lcms2 lock held.
std::vector<double> describe(cmsHPROFILE h)
{
    if (!h || cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h))
        return {};
    std::vector<double> d;
    for (cmsTagSignature sig : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, sig));
        if (!xyz)
            return {};
        d.insert(d.end(), {xyz->X, xyz->Y, xyz->Z});
    }
    for (cmsTagSignature sig : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(h, sig));
        if (!curve)
            return {};
        for (int i = 0; i < kCurveSamples; ++i)
            d.push_back(cmsEvalToneCurveFloat(curve, cmsFloat32Number(i / double(kCurveSamples - 1))));
    }
    return d;
}

bool sameDescription(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.empty() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > (i < 9 ? kColorantTolerance : kCurveTolerance))
            return false;
    return true;
}

std::shared_ptr<void> holdProfile(cmsHPROFILE p)
{
    return std::shared_ptr<void>(p, [](void* h) { if (h) cmsCloseProfile(h); });
}

std::vector<uint8_t> saveProfile(cmsHPROFILE p)
{
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(p, nullptr, &size) || size == 0)
        return {};
    std::vector<uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(p, bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

void setDescription(cmsHPROFILE p, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLU* cprt = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(cprt, "en", "US", "No copyright, use freely");
    cmsWriteTag(p, cmsSigCopyrightTag, cprt);
    cmsMLUfree(mlu);
    cmsMLUfree(cprt);
}

// Takes ownership of a freshly built profile; called with the lcms2 lock held.
std::vector<uint8_t> finishProfile(cmsHPROFILE p, const char* description)
{
    if (!p)
        return {};
    setDescription(p, description);
    std::vector<uint8_t> icc = saveProfile(p);
    cmsCloseProfile(p);
    return icc;
}

ColorSpaceRef fromProfileBytes(const std::vector<uint8_t>& icc)
{
    // Reopen from the saved bytes so the handle and the embedded bytes are the same profile.
    return ColorSpace::fromICC(icc);
}

ColorSpaceRef matrixShaper(double wx, double wy, const double prim[6], double gamma,
                           const char* description)
{
    cmsCIExyY white{wx, wy, 1.0};
    cmsCIExyYTRIPLE primaries{{prim[0], prim[1], 1.0}, {prim[2], prim[3], 1.0},
                              {prim[4], prim[5], 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    std::vector<uint8_t> icc;
    {
        std::lock_guard<std::mutex> lock(lcmsMutex());
        cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
        icc = finishProfile(p, description);
    }
    cmsFreeToneCurve(curve);
    return fromProfileBytes(icc);
}

} // namespace

ColorSpace::ColorSpace(ColorModel model, std::vector<uint8_t> icc, std::string name,
                       std::shared_ptr<void> profile)
    : m_model(model), m_icc(std::move(icc)), m_name(std::move(name)), m_profile(std::move(profile)),
      m_description(describe(m_profile.get()))
{
}

ColorSpaceRef ColorSpace::sRGB()
{
    static const ColorSpaceRef s = [] {
        std::lock_guard<std::mutex> lock(lcmsMutex());
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        setDescription(p, "sRGB IEC61966-2.1");
        std::vector<uint8_t> icc = saveProfile(p);
        cmsCloseProfile(p);
        cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        return std::make_shared<const ColorSpace>(ColorModel::RGB, icc, "sRGB IEC61966-2.1",
                                                  holdProfile(h));
    }();
    return s;
}

ColorSpaceRef ColorSpace::adobeRGB1998()
{
    // D65 white, the 1998 primaries and a pure gamma of 563/256.
    static const ColorSpaceRef s = [] {
        const double prim[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
        return matrixShaper(0.3127, 0.3290, prim, 563.0 / 256.0, "Adobe RGB (1998)");
    }();
    return s;
}

ColorSpaceRef ColorSpace::proPhotoRGB()
{
    // D50 white, the ROMM primaries and gamma 1.8 (the linear toe is below 8-bit resolution).
    static const ColorSpaceRef s = [] {
        const double prim[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
        return matrixShaper(0.3457, 0.3585, prim, 1.8, "ProPhoto RGB");
    }();
    return s;
}

ColorSpaceRef ColorSpace::genericGray()
{
    static const ColorSpaceRef s = [] {
        std::vector<uint8_t> icc;
        {
            std::lock_guard<std::mutex> lock(lcmsMutex());
            // sRGB tone curve (IEC 61966-2-1 parametric type 4) on a D50 grey.
            const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
            cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
            cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
            cmsFreeToneCurve(curve);
            icc = finishProfile(p, "Generic Gray");
        }
        return fromProfileBytes(icc);
    }();
    return s;
}

ColorSpaceRef ColorSpace::fromICC(const std::vector<uint8_t>& icc)
{
    if (icc.size() < 132 || icc.size() > (64u << 20))
        return nullptr;
    std::lock_guard<std::mutex> lock(lcmsMutex());
    cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!h)
        return nullptr;
    ColorModel model = ColorModel::Unknown;
    switch (cmsGetColorSpace(h)) {
    case cmsSigRgbData: model = ColorModel::RGB; break;
    case cmsSigGrayData: model = ColorModel::Gray; break;
    case cmsSigCmykData: model = ColorModel::CMYK; break;
    default: break;
    }
    char name[256] = {0};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", name, sizeof name);
    return std::make_shared<const ColorSpace>(model, icc, name, holdProfile(h));
}

ColorSpaceRef ColorSpace::fromICCFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return fromICC(bytes);
}

bool ColorSpace::equals(const ColorSpace& other) const
{
    return this == &other ||
           (m_model == other.m_model &&
            (m_icc == other.m_icc || sameDescription(m_description, other.m_description)));
}

namespace detail {

namespace {

inline uint16_t rd16(const uint8_t* p, size_t i)
{
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

int colourChannels(ColorModel m)
{
    switch (m) {
    case ColorModel::Gray: return 1;
    case ColorModel::CMYK: return 4;
    case ColorModel::RGB: return 3;
    default: return 0;
    }
}

cmsUInt32Number lcmsFormat(ColorModel m, int bytes, bool extra)
{
    const int pt = m == ColorModel::Gray ? PT_GRAY : m == ColorModel::CMYK ? PT_CMYK : PT_RGB;
    return COLORSPACE_SH(pt) | CHANNELS_SH(colourChannels(m)) | BYTES_SH(bytes) |
           EXTRA_SH(extra ? 1 : 0);
}

// Unpacks one source row into colour samples followed by one alpha sample per pixel, at the
// source's depth; alpha is the maximum for layouts without it.
void unpackRow(const PixelView& src, const uint8_t* row, int n, std::vector<uint16_t>& out,
               bool& premultiplied)
{
    const int spp = src.samplesPerPixel;
    const bool first = src.alpha == AlphaInfo::First || src.alpha == AlphaInfo::PremultipliedFirst ||
                       src.alpha == AlphaInfo::NoneSkipFirst;
    const bool hasAlpha = alphaInfoHasAlpha(src.alpha);
    const uint16_t maxv = src.bitsPerComponent == 16 ? 65535 : 255;
    premultiplied = src.alpha == AlphaInfo::PremultipliedLast ||
                    src.alpha == AlphaInfo::PremultipliedFirst;
    const int colourOffset = first ? 1 : 0;
    const int alphaIndex = first ? 0 : n;
    const bool alphaOnly = src.alpha == AlphaInfo::Only;
    for (int x = 0; x < src.width; ++x) {
        uint16_t* o = out.data() + size_t(x) * (n + 1);
        const size_t base = size_t(x) * spp;
        for (int c = 0; c < n; ++c) {
            if (alphaOnly)
                o[c] = 0;
            else
                o[c] = src.bitsPerComponent == 16 ? rd16(row, base + colourOffset + c)
                                                  : row[base + colourOffset + c];
        }
        if (alphaOnly)
            o[n] = src.bitsPerComponent == 16 ? rd16(row, base) : row[base];
        else if (hasAlpha && spp > n)
            o[n] = src.bitsPerComponent == 16 ? rd16(row, base + alphaIndex) : row[base + alphaIndex];
        else
            o[n] = maxv;
    }
}


// Transforms are built once per pair of profiles, pixel formats and flags and kept: building one
// reads the profiles and precalculates its tables, which costs more than converting a small image.
// Keyed by the profiles' bytes, so the same embedded profile in the next photograph finds it.
constexpr size_t kCachedTransforms = 16;

struct CachedTransform {
    ColorSpaceRef from, to;
    cmsUInt32Number inFormat = 0, outFormat = 0, flags = 0;
    std::shared_ptr<void> transform;
    uint64_t lastUse = 0;
};

bool sameProfile(const ColorSpaceRef& a, const ColorSpaceRef& b)
{
    return a == b || a->iccData() == b->iccData();
}

std::shared_ptr<void> cachedTransform(const ColorSpaceRef& from, cmsUInt32Number inFormat, const ColorSpaceRef& to,
                                      cmsUInt32Number outFormat, cmsUInt32Number flags)
{
    static std::mutex cacheMutex;
    static std::vector<CachedTransform> cache;
    static uint64_t clock = 0;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        for (CachedTransform& c : cache)
            if (c.inFormat == inFormat && c.outFormat == outFormat && c.flags == flags && sameProfile(c.from, from) &&
                sameProfile(c.to, to)) {
                c.lastUse = ++clock;
                return c.transform;
            }
    }
    cmsHTRANSFORM xf = nullptr;
    {
        std::lock_guard<std::mutex> lock(lcmsMutex());
        xf = cmsCreateTransform(from->lcmsProfile(), inFormat, to->lcmsProfile(), outFormat, INTENT_PERCEPTUAL, flags);
    }
    if (!xf)
        return nullptr;
    std::shared_ptr<void> held(xf, [](void* t) { cmsDeleteTransform(t); });
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (cache.size() >= kCachedTransforms)
        cache.erase(std::min_element(cache.begin(), cache.end(), [](const CachedTransform& a, const CachedTransform& b) {
            return a.lastUse < b.lastUse;
        }));
    cache.push_back({from, to, inFormat, outFormat, flags, held, ++clock});
    return held;
}

std::atomic<bool> g_vectorCopies{true};

// Opaque 8-bit RGB (3 samples, or 4 with a skipped fourth) into RGBA with alpha 255; answers how
// many pixels it did, the rest being left to the scalar loop.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool ssse3Available()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return available;
}

__attribute__((target("ssse3"))) int rgbToRgbaVector(const uint8_t* s, int spp, uint8_t* d, int width)
{
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    int x = 0;
    if (spp == 3) {
        const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        // A 16-byte load takes 5 1/3 pixels: stop while six are left so it never reads past the row.
        for (; x + 6 <= width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(x) * 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(x) * 4), _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha));
        }
    } else {
        for (; x + 4 <= width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(x) * 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(x) * 4), _mm_or_si128(v, alpha));
        }
    }
    return x;
}
#else
bool ssse3Available() { return false; }
int rgbToRgbaVector(const uint8_t*, int, uint8_t*, int) { return 0; }
#endif

void rgbToRgba(const uint8_t* s, int spp, uint8_t* d, int width)
{
    int x = g_vectorCopies.load(std::memory_order_relaxed) && ssse3Available() ? rgbToRgbaVector(s, spp, d, width) : 0;
    for (s += size_t(x) * spp, d += size_t(x) * 4; x < width; ++x, s += spp, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

} // namespace

void setVectorCopiesEnabled(bool enabled)
{
    g_vectorCopies.store(enabled, std::memory_order_relaxed);
}

bool RGBARows::init(const PixelView& src, const ConvertTarget& target, std::string& error)
{
    m_src = src;
    m_n = colourChannels(src.model);
    const int n = m_n;
    if (!src.data || src.width <= 0 || src.height <= 0 || n == 0 ||
        (src.bitsPerComponent != 8 && src.bitsPerComponent != 16) ||
        src.samplesPerPixel < n || src.samplesPerPixel > n + 1 ||
        src.bytesPerRow < size_t(src.width) * src.samplesPerPixel * (src.bitsPerComponent / 8)) {
        error = "unsupported pixel layout";
        return false;
    }
    m_inBytes = src.bitsPerComponent / 8;
    m_outBytes = target.bits / 8;
    m_opaqueLayout = !alphaInfoHasAlpha(src.alpha) || src.samplesPerPixel == n;

    // Which colour transform, if any. Device pixels on either side mean no conversion.
    ColorSpaceRef from = src.space;
    if (!from && src.model == ColorModel::Gray && target.space)
        from = ColorSpace::genericGray();
    bool needTransform = target.space && from && !from->equals(*target.space) &&
                         from->lcmsProfile() && target.space->lcmsProfile();
    if (src.model == ColorModel::CMYK && (!from || from->model() != ColorModel::CMYK))
        needTransform = false; // no CMYK profile: the plain complement formula below
    if (src.model == ColorModel::RGB && from && from->model() != ColorModel::RGB)
        needTransform = false; // a profile that does not describe the pixels is ignored
    if (src.model == ColorModel::Gray && from && from->model() != ColorModel::Gray)
        needTransform = false;
    if (needTransform && from->equals(*ColorSpace::sRGB()) && src.model == ColorModel::Gray)
        needTransform = false;

    if (needTransform) {
        m_transform16 = cachedTransform(from, lcmsFormat(src.model, 2, true), target.space, TYPE_RGBA_16,
                                        cmsFLAGS_COPY_ALPHA);
        // A profile lcms2 cannot link (e.g. a device link) leaves the pixels as they are.
        needTransform = m_transform16 != nullptr;
    }
    m_transform = needTransform;
    // 8-bit RGB into 8 bits goes through an 8-bit transform (no unpacking to 16 bits, and lcms2's
    // 8-bit interpolation), held to the same sampled table as the 16-bit one (FORCE_CLUT): its
    // exact 8-bit matrix-shaper form would clip out-of-gamut colours tens of levels away from
    // what the 16-bit table gives. Rows whose alpha is not full keep the 16-bit road, which
    // unpremultiplies.
    const bool colourFirst = src.alpha == AlphaInfo::None || src.alpha == AlphaInfo::NoneSkipLast ||
                             src.alpha == AlphaInfo::Last || src.alpha == AlphaInfo::PremultipliedLast;
    if (needTransform && src.model == ColorModel::RGB && m_inBytes == 1 && m_outBytes == 1 && colourFirst) {
        m_transform8 = cachedTransform(from, TYPE_RGB_8, target.space, TYPE_RGBA_8, cmsFLAGS_FORCE_CLUT);
        if (m_transform8) {
            m_keys.assign(size_t(1) << kColourCacheBits, 0xFFFFFFFFu); // no 24-bit colour matches
            m_values.resize(m_keys.size());
            m_missColours.resize(size_t(src.width) * 3);
            m_missResults.resize(size_t(src.width) * 4);
            m_missAt.resize(size_t(src.width));
        }
    }
    m_plainCopy = !needTransform && src.model == ColorModel::RGB && m_inBytes == 1 && m_outBytes == 1 &&
                  !alphaInfoHasAlpha(src.alpha) &&
                  (src.alpha == AlphaInfo::None || src.alpha == AlphaInfo::NoneSkipLast);
    m_row.resize(size_t(src.width) * (n + 1));
    m_rgba.resize(size_t(src.width) * 4);
    return true;
}

void RGBARows::convert(int y, uint8_t* d, bool& opaque)
{
    const PixelView& src = m_src;
    const int n = m_n;
    const uint8_t* s = src.data + size_t(y) * src.bytesPerRow;
    if (m_plainCopy) {
        rgbToRgba(s, src.samplesPerPixel, d, src.width);
        return;
    }
    if (m_transform8) {
        bool full = src.samplesPerPixel == 3 || src.alpha == AlphaInfo::NoneSkipLast;
        if (!full) {
            full = true;
            for (int x = 0; x < src.width && full; ++x)
                full = s[size_t(x) * 4 + 3] == 255;
        }
        if (full) {
            convert8(s, d);
            return;
        }
    }

    bool premultiplied = false;
    unpackRow(src, s, n, m_row, premultiplied);
    // Work in 16 bits: scale 8-bit input up exactly (x 257).
    if (m_inBytes == 1)
        for (auto& v : m_row) v = uint16_t(v * 257);
    if (m_transform) {
        if (premultiplied) {
            // Colour conversion needs straight colours.
            for (int x = 0; x < src.width; ++x) {
                uint16_t* p = m_row.data() + size_t(x) * (n + 1);
                const uint32_t a = p[n];
                for (int c = 0; c < n; ++c)
                    p[c] = a ? uint16_t(std::min<uint32_t>(65535, (p[c] * 65535u + a / 2) / a)) : 0;
            }
        }
        cmsDoTransform(m_transform16.get(), m_row.data(), m_rgba.data(), cmsUInt32Number(src.width));
        for (int x = 0; x < src.width; ++x)
            m_rgba[size_t(x) * 4 + 3] = m_row[size_t(x) * (n + 1) + n];
        premultiplied = false;
    } else {
        for (int x = 0; x < src.width; ++x) {
            const uint16_t* p = m_row.data() + size_t(x) * (n + 1);
            uint16_t* o = m_rgba.data() + size_t(x) * 4;
            if (n == 3) {
                o[0] = p[0]; o[1] = p[1]; o[2] = p[2];
            } else if (n == 1) {
                o[0] = o[1] = o[2] = p[0];
            } else {
                // C, M, Y, K with 0 = no ink.
                const uint32_t k = 65535u - p[3];
                for (int c = 0; c < 3; ++c)
                    o[c] = uint16_t(((65535u - p[c]) * k + 32767u) / 65535u);
            }
            o[3] = p[n];
        }
    }
    const int outBytes = m_outBytes;
    for (int x = 0; x < src.width; ++x) {
        uint16_t* o = m_rgba.data() + size_t(x) * 4;
        const uint32_t a = o[3];
        if (a != 65535)
            opaque = false;
        if (!premultiplied && a != 65535)
            for (int c = 0; c < 3; ++c) o[c] = uint16_t((uint32_t(o[c]) * a + 32767u) / 65535u);
        for (int c = 0; c < 4; ++c) {
            if (outBytes == 2) {
                std::memcpy(d + (size_t(x) * 4 + c) * 2, &o[c], 2);
            } else {
                d[size_t(x) * 4 + c] = uint8_t((uint32_t(o[c]) * 255u + 32767u) / 65535u);
            }
        }
    }
}

// A photograph repeats its colours (flat areas, gradients, the same sky in every row): each
// colour's result is kept in a direct-mapped table, and only the colours not found there go through
// lcms2, a row's worth in one call. The transform gives a colour the same result wherever it stands,
// so the table changes no byte.
void RGBARows::convert8(const uint8_t* s, uint8_t* d)
{
    const int spp = m_src.samplesPerPixel;
    const int width = m_src.width;
    uint32_t* keys = m_keys.data();
    uint32_t* values = m_values.data();
    int misses = 0;
    for (int x = 0; x < width; ++x, s += spp) {
        const uint32_t key = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
        const uint32_t slot = (key * 2654435761u) >> (32 - kColourCacheBits);
        if (keys[slot] == key) {
            std::memcpy(d + size_t(x) * 4, &values[slot], 4);
            continue;
        }
        uint8_t* m = m_missColours.data() + size_t(misses) * 3;
        m[0] = s[0];
        m[1] = s[1];
        m[2] = s[2];
        m_missAt[size_t(misses++)] = x;
    }
    if (misses == 0)
        return;
    cmsDoTransform(m_transform8.get(), m_missColours.data(), m_missResults.data(), cmsUInt32Number(misses));
    for (int i = 0; i < misses; ++i) {
        const uint8_t* c = m_missColours.data() + size_t(i) * 3;
        const uint8_t* r = m_missResults.data() + size_t(i) * 4;
        const uint8_t pixel[4] = {r[0], r[1], r[2], 255};
        uint32_t value;
        std::memcpy(&value, pixel, 4);
        std::memcpy(d + size_t(m_missAt[size_t(i)]) * 4, pixel, 4);
        const uint32_t key = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
        const uint32_t slot = (key * 2654435761u) >> (32 - kColourCacheBits);
        keys[slot] = key;
        values[slot] = value;
    }
}

bool convertToRGBA(const PixelView& src, const ConvertTarget& target, std::vector<uint8_t>& out,
                   bool& opaque, std::string& error)
{
    RGBARows rows;
    if (!rows.init(src, target, error))
        return false;
    const size_t rowBytes = size_t(src.width) * 4 * size_t(target.bits / 8);
    out.resize(rowBytes * size_t(src.height)); // every byte is written below
    opaque = rows.opaqueLayout();
    for (int y = 0; y < src.height; ++y)
        rows.convert(y, out.data() + size_t(y) * rowBytes, opaque);
    return true;
}

} // namespace detail
} // namespace imageio
