// Colour spaces over lcms2 and the conversion of any decoded layout into RGBA of a target space.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"
#include "imageio/MatrixShaper.h"
#include "imageio/PixelStores.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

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

// An RGB space of a white point, primaries (x, y of red, green, blue) and one tone curve for all
// three channels, which it takes and frees; null where lcms2 cannot build it.
ColorSpaceRef matrixShaper(double wx, double wy, const double prim[6], cmsToneCurve* curve,
                           const char* description)
{
    cmsCIExyY white{wx, wy, 1.0};
    cmsCIExyYTRIPLE primaries{{prim[0], prim[1], 1.0}, {prim[2], prim[3], 1.0},
                              {prim[4], prim[5], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    std::vector<uint8_t> icc;
    if (curve) {
        std::lock_guard<std::mutex> lock(lcmsMutex());
        cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
        icc = finishProfile(p, description);
    }
    cmsFreeToneCurve(curve);
    return icc.empty() ? nullptr : fromProfileBytes(icc);
}

// The sRGB tone curve (IEC 61966-2-1, lcms2's parametric type 4).
cmsToneCurve* sRGBToneCurve()
{
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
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
        return matrixShaper(0.3127, 0.3290, prim, cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)");
    }();
    return s;
}

ColorSpaceRef ColorSpace::proPhotoRGB()
{
    // D50 white, the ROMM primaries and gamma 1.8 (the linear toe is below 8-bit resolution).
    static const ColorSpaceRef s = [] {
        const double prim[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
        return matrixShaper(0.3457, 0.3585, prim, cmsBuildGamma(nullptr, 1.8), "ProPhoto RGB");
    }();
    return s;
}

ColorSpaceRef ColorSpace::genericGray()
{
    static const ColorSpaceRef s = [] {
        std::vector<uint8_t> icc;
        {
            std::lock_guard<std::mutex> lock(lcmsMutex());
            // The sRGB tone curve on a D50 grey.
            cmsToneCurve* curve = sRGBToneCurve();
            cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
            cmsFreeToneCurve(curve);
            icc = finishProfile(p, "Generic Gray");
        }
        return fromProfileBytes(icc);
    }();
    return s;
}

ColorSpaceRef ColorSpace::withSRGBCurve(double whiteX, double whiteY, const double primaries[6],
                                        const char* description)
{
    return matrixShaper(whiteX, whiteY, primaries, sRGBToneCurve(), description);
}

namespace {

// A photograph's profile is read three times on its way (its properties, its decoding, its save)
// and the next photograph of a batch mostly carries the same one; reading it costs lcms2's parse
// and the sampling of its tone curves (about 0.1 ms each time). The spaces of the last few profiles
// are kept, looked up by their bytes, most recent first; each holds a profile handle and a few
// kilobytes. Sharing one space also lets the caches of transforms and tables match it by address.
constexpr size_t kKeptSpaces = 8;

std::mutex& keptSpacesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<ColorSpaceRef>& keptSpaces()
{
    static std::vector<ColorSpaceRef> spaces;
    return spaces;
}

// The kept space of these bytes, moved to the front; null when none. Called with the lock held.
ColorSpaceRef keptSpace(const std::vector<uint8_t>& icc)
{
    std::vector<ColorSpaceRef>& spaces = keptSpaces();
    for (size_t i = 0; i < spaces.size(); ++i)
        if (spaces[i]->iccData() == icc) {
            ColorSpaceRef found = spaces[i];
            std::rotate(spaces.begin(), spaces.begin() + long(i), spaces.begin() + long(i) + 1);
            return found;
        }
    return nullptr;
}

ColorSpaceRef readSpace(const std::vector<uint8_t>& icc)
{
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

} // namespace

ColorSpaceRef ColorSpace::fromICC(const std::vector<uint8_t>& icc)
{
    if (icc.size() < 132 || icc.size() > (64u << 20))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(keptSpacesMutex());
        if (ColorSpaceRef kept = keptSpace(icc))
            return kept;
    }
    ColorSpaceRef space = readSpace(icc);
    if (!space)
        return nullptr; // not kept: bytes lcms2 refuses are read again, and refused again
    std::lock_guard<std::mutex> lock(keptSpacesMutex());
    // Another thread may have read the same bytes meanwhile: one space for them.
    if (ColorSpaceRef kept = keptSpace(icc))
        return kept;
    std::vector<ColorSpaceRef>& spaces = keptSpaces();
    if (spaces.size() >= kKeptSpaces)
        spaces.pop_back();
    spaces.insert(spaces.begin(), space);
    return space;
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

// Whether every fourth byte (the alpha of RGBA) of `width` pixels is 255.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool avx2CopiesAvailable()
{
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

__attribute__((target("avx2"))) int alphaFullVector(const uint8_t* s, int width)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 8 <= width; x += 8)
        if (!_mm256_testc_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + size_t(x) * 4)), alpha))
            return -1;
    return x;
}
#else
bool avx2CopiesAvailable() { return false; }
int alphaFullVector(const uint8_t*, int) { return 0; }
#endif

bool alphaAllFull(const uint8_t* s, int width)
{
    int x = 0;
    if (g_vectorCopies.load(std::memory_order_relaxed) && avx2CopiesAvailable()) {
        x = alphaFullVector(s, width);
        if (x < 0)
            return false;
    }
    for (; x < width; ++x)
        if (s[size_t(x) * 4 + 3] != 255)
            return false;
    return true;
}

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

// The colour table of one 8-bit RGB to RGB conversion. lcms2 converts 16-bit pixels between two
// RGB spaces by tetrahedral interpolation in a 33 x 33 x 33 grid that it samples once from the
// full pipeline (and then sets the white node to white). This table holds that same grid, sampled
// from the unoptimised transform at the same node inputs, and interpolates it with the same
// integer arithmetic: for 8-bit inputs it gives the 16-bit transform's own results, with no call
// into lcms2 per pixel and in a form that vectorises. Each table is checked against the 16-bit
// transform when it is built; one that disagrees anywhere is not used.
struct ColourTable {
    static constexpr int kGrid = 33;
    static constexpr int kStrideR = kGrid * kGrid, kStrideG = kGrid;
    static constexpr int kNodes = kGrid * kGrid * kGrid;
    std::vector<uint64_t> nodes; // R | G << 16 | B << 32, red the slowest axis
};

namespace {

// The grid coordinate of an 8-bit sample in lcms2's 16.16 fixed point: the integer part is the
// cell, the fraction the weight. 32 / 65535 of the 16-bit value v * 257, rounded as lcms2's fixed
// domain does; equal to v * 8224 + round(32 v / 255).
inline int32_t gridFixed(int v)
{
    const int32_t a = v * 257 * 32;
    return a + (a + 0x7fff) / 0xffff;
}

inline uint8_t sixteenToEight(uint32_t v)
{
    return uint8_t((v * 255u + 32767u) / 65535u);
}

// One pixel through the table, 16-bit results.
inline void interpolate(const ColourTable& t, int r, int g, int b, uint16_t out[3])
{
    const int32_t fr = gridFixed(r), fg = gridFixed(g), fb = gridFixed(b);
    const int32_t xr = fr >> 16, xg = fg >> 16, xb = fb >> 16;
    const int32_t rx = fr & 0xffff, ry = fg & 0xffff, rz = fb & 0xffff;
    // At the top of an axis the weight is 0 and the same node is read again.
    const int32_t dx = xr < 32 ? ColourTable::kStrideR : 0, dy = xg < 32 ? ColourTable::kStrideG : 0,
                  dz = xb < 32 ? 1 : 0;
    const int32_t i0 = xr * ColourTable::kStrideR + xg * ColourTable::kStrideG + xb;
    // The tetrahedron walks the axes from the largest weight to the smallest (ties in axis order;
    // on a tie either walk gives the same sum).
    const bool xy = rx >= ry, yz = ry >= rz, xz = rx >= rz;
    const int32_t da = xy && xz ? dx : (!xy && yz ? dy : dz);
    const int32_t dc = xz && yz ? dz : (xy && !yz ? dy : dx);
    const int32_t ra = std::max(std::max(rx, ry), rz), rc = std::min(std::min(rx, ry), rz);
    const int32_t rb = rx + ry + rz - ra - rc;
    const int32_t i3 = i0 + dx + dy + dz;
    const uint64_t n0 = t.nodes[size_t(i0)], n1 = t.nodes[size_t(i0 + da)], n2 = t.nodes[size_t(i3 - dc)],
                   n3 = t.nodes[size_t(i3)];
    for (int c = 0; c < 3; ++c) {
        const int sh = 16 * c;
        const int32_t c0 = int32_t((n0 >> sh) & 0xffff), c1 = int32_t((n1 >> sh) & 0xffff),
                      c2 = int32_t((n2 >> sh) & 0xffff), c3 = int32_t((n3 >> sh) & 0xffff);
        // lcms2's sum wraps in 32 bits; so does this one, without undefined behaviour.
        const uint32_t sum = uint32_t(c1 - c0) * uint32_t(ra) + uint32_t(c2 - c1) * uint32_t(rb) +
                             uint32_t(c3 - c2) * uint32_t(rc) + 0x8001u;
        const int32_t rest = int32_t(sum);
        const int32_t rounded = int32_t(uint32_t(rest) + uint32_t(rest >> 16)) >> 16;
        out[c] = uint16_t(c0 + rounded);
    }
}

// `outSpp` 4 writes RGBA with alpha 255, 3 writes RGB. Each pixel is read before it is written, so
// `d` may be `s` (a conversion in place) when both have the same samples per pixel.
void tableRowScalar(const ColourTable& t, const uint8_t* s, int spp, uint8_t* d, int outSpp, int width)
{
    for (int x = 0; x < width; ++x, s += spp, d += outSpp) {
        uint16_t o[3];
        interpolate(t, s[0], s[1], s[2], o);
        d[0] = sixteenToEight(o[0]);
        d[1] = sixteenToEight(o[1]);
        d[2] = sixteenToEight(o[2]);
        if (outSpp == 4)
            d[3] = 255;
    }
}

std::atomic<bool> g_vectorTable{true};
// The AVX-512 form, tried before the AVX2 one where the processor has it.
std::atomic<bool> g_wideTable{true};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// v * 8224 + round(32 v / 255) for v < 256, the division done as a multiply (exact there).
__attribute__((target("avx2"))) inline __m256i gridFixedAvx2(__m256i v)
{
    const __m256i q = _mm256_srli_epi32(
        _mm256_mullo_epi32(_mm256_add_epi32(_mm256_slli_epi32(v, 6), _mm256_set1_epi32(255)), _mm256_set1_epi32(16449)),
        23);
    return _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(8224)), q);
}

// (v * 255 + 32767) / 65535 for v < 65536, exactly.
__attribute__((target("avx2"))) inline __m256i sixteenToEightAvx2(__m256i v)
{
    const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(255)), _mm256_set1_epi32(32767));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(n, _mm256_srli_epi32(n, 16)), _mm256_set1_epi32(1)), 16);
}

// One channel of eight pixels from its four tetrahedron nodes, as interpolate() does it.
__attribute__((target("avx2"))) inline __m256i tableChannel(__m256i ra, __m256i rb, __m256i rc, __m256i c0,
                                                             __m256i c1, __m256i c2, __m256i c3)
{
    __m256i sum = _mm256_mullo_epi32(_mm256_sub_epi32(c1, c0), ra);
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(_mm256_sub_epi32(c2, c1), rb));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(_mm256_sub_epi32(c3, c2), rc));
    sum = _mm256_add_epi32(sum, _mm256_set1_epi32(0x8001));
    const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_srai_epi32(sum, 16)), 16);
    return sixteenToEightAvx2(_mm256_and_si256(_mm256_add_epi32(c0, rounded), _mm256_set1_epi32(0xffff)));
}

// Eight pixels at a time, lane for lane the scalar arithmetic above; answers how many pixels it
// did, the rest being left to the scalar loop.
__attribute__((target("avx2"))) int tableRowAvx2(const ColourTable& t, const uint8_t* s, int spp, uint8_t* d,
                                                  int outSpp, int width)
{
    const __m256i byteMask = _mm256_set1_epi32(0xff);
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i top = _mm256_set1_epi32(32);
    const __m256i strideR = _mm256_set1_epi32(ColourTable::kStrideR);
    const __m256i strideG = _mm256_set1_epi32(ColourTable::kStrideG);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const uint64_t* nodes = t.nodes.data();
    int x = 0;
    // Three samples a pixel: the second 16-byte load starts at pixel 4 and reads 4 bytes past
    // pixel 7, so stop while ten pixels are left.
    const int last = spp == 3 ? width - 10 : width - 8;
    for (; x <= last; x += 8) {
        const uint8_t* p = s + size_t(x) * spp;
        __m256i px;
        if (spp == 3) {
            const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread);
            const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), spread);
            px = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        } else {
            px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        }
        const __m256i fr = gridFixedAvx2(_mm256_and_si256(px, byteMask));
        const __m256i fg = gridFixedAvx2(_mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask));
        const __m256i fb = gridFixedAvx2(_mm256_and_si256(_mm256_srli_epi32(px, 16), byteMask));
        const __m256i xr = _mm256_srli_epi32(fr, 16), xg = _mm256_srli_epi32(fg, 16), xb = _mm256_srli_epi32(fb, 16);
        const __m256i rx = _mm256_and_si256(fr, low16), ry = _mm256_and_si256(fg, low16),
                      rz = _mm256_and_si256(fb, low16);
        const __m256i dx = _mm256_and_si256(_mm256_cmpgt_epi32(top, xr), strideR);
        const __m256i dy = _mm256_and_si256(_mm256_cmpgt_epi32(top, xg), strideG);
        const __m256i dz = _mm256_and_si256(_mm256_cmpgt_epi32(top, xb), one);
        const __m256i i0 = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(xr, strideR),
                                                             _mm256_mullo_epi32(xg, strideG)),
                                            xb);
        // Masks of the strict opposites: ry > rx, rz > ry, rz > rx.
        const __m256i nxy = _mm256_cmpgt_epi32(ry, rx), nyz = _mm256_cmpgt_epi32(rz, ry),
                      nxz = _mm256_cmpgt_epi32(rz, rx);
        const __m256i firstX = _mm256_andnot_si256(_mm256_or_si256(nxy, nxz), _mm256_set1_epi32(-1));
        const __m256i firstY = _mm256_andnot_si256(nyz, nxy);
        const __m256i lastZ = _mm256_andnot_si256(_mm256_or_si256(nxz, nyz), _mm256_set1_epi32(-1));
        const __m256i lastY = _mm256_andnot_si256(nxy, nyz);
        const __m256i da = _mm256_blendv_epi8(_mm256_blendv_epi8(dz, dy, firstY), dx, firstX);
        const __m256i dc = _mm256_blendv_epi8(_mm256_blendv_epi8(dx, dy, lastY), dz, lastZ);
        const __m256i ra = _mm256_max_epi32(_mm256_max_epi32(rx, ry), rz);
        const __m256i rc = _mm256_min_epi32(_mm256_min_epi32(rx, ry), rz);
        const __m256i rb = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(rx, ry), rz), _mm256_add_epi32(ra, rc));
        const __m256i i3 = _mm256_add_epi32(i0, _mm256_add_epi32(_mm256_add_epi32(dx, dy), dz));
        const __m256i i1 = _mm256_add_epi32(i0, da);
        const __m256i i2 = _mm256_sub_epi32(i3, dc);
        // Each node is one 64-bit word (R, G, B and a spare, 16 bits each), read with plain loads
        // (cheaper than gathers here): pixels 0, 1, 4, 5 into one register and 2, 3, 6, 7 into
        // another, so that the low and the high halves of the words of both give R | G << 16 and B
        // in pixel order.
        alignas(32) int32_t at[4][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), i0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), i1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(at[2]), i2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(at[3]), i3);
        __m256i rg[4], bl[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int32_t* i = at[k];
            const __m128i n0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[0]));
            const __m128i n1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[1]));
            const __m128i n2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[2]));
            const __m128i n3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[3]));
            const __m128i n4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[4]));
            const __m128i n5 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[5]));
            const __m128i n6 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[6]));
            const __m128i n7 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + i[7]));
            const __m256 a = _mm256_castsi256_ps(
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(n0, n1)), _mm_unpacklo_epi64(n4, n5), 1));
            const __m256 b = _mm256_castsi256_ps(
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(n2, n3)), _mm_unpacklo_epi64(n6, n7), 1));
            rg[k] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            bl[k] = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        const __m256i outR = tableChannel(ra, rb, rc, _mm256_and_si256(rg[0], low16), _mm256_and_si256(rg[1], low16),
                                          _mm256_and_si256(rg[2], low16), _mm256_and_si256(rg[3], low16));
        const __m256i outG = tableChannel(ra, rb, rc, _mm256_srli_epi32(rg[0], 16), _mm256_srli_epi32(rg[1], 16),
                                          _mm256_srli_epi32(rg[2], 16), _mm256_srli_epi32(rg[3], 16));
        const __m256i outB = tableChannel(ra, rb, rc, bl[0], bl[1], bl[2], bl[3]);
        const __m256i rgba = _mm256_or_si256(_mm256_or_si256(outR, _mm256_slli_epi32(outG, 8)),
                                             _mm256_or_si256(_mm256_slli_epi32(outB, 16), opaque));
        storePixels256(rgba, d + size_t(x) * size_t(outSpp), outSpp);
    }
    return x;
}

#define LMV_TARGET_TABLE512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))

// One channel of sixteen pixels from its four tetrahedron nodes, as interpolate() does it, then
// rounded to 8 bits as sixteenToEight() does: (v * 255 + 32767) / 65535 is, for every v < 65536,
// (w - (w >> 8)) >> 8 with w = v + 128.
LMV_TARGET_TABLE512 inline __m512i tableChannel512(__m512i ra, __m512i rb, __m512i rc, __m512i c0, __m512i c1,
                                                   __m512i c2, __m512i c3)
{
    __m512i sum = _mm512_mullo_epi32(_mm512_sub_epi32(c1, c0), ra);
    sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(_mm512_sub_epi32(c2, c1), rb));
    sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(_mm512_sub_epi32(c3, c2), rc));
    sum = _mm512_add_epi32(sum, _mm512_set1_epi32(0x8001));
    const __m512i rounded = _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_srai_epi32(sum, 16)), 16);
    const __m512i w = _mm512_add_epi32(_mm512_and_si512(_mm512_add_epi32(c0, rounded), _mm512_set1_epi32(0xffff)),
                                       _mm512_set1_epi32(128));
    return _mm512_srli_epi32(_mm512_sub_epi32(w, _mm512_srli_epi32(w, 8)), 8);
}

// Sixteen pixels at a time, lane for lane the scalar arithmetic. Reads exactly the row's bytes (no
// load past its last pixel) and writes whole pixels only; answers how many pixels it did.
LMV_TARGET_TABLE512 int tableRowAvx512(const ColourTable& t, const uint8_t* s, int spp, uint8_t* d, int outSpp,
                                       int width)
{
    // Sample c of pixel i into 16-bit lane i (its high byte zeroed), from 48 bytes of three
    // samples a pixel or 64 of four held in two 256-bit registers.
    alignas(32) uint8_t pick[3][32];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i)
            pick[c][i * 2] = pick[c][i * 2 + 1] = uint8_t(i * spp + c);
    const __mmask32 lowBytes = 0x55555555u;
    const __m256i pickR = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick[0]));
    const __m256i pickG = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick[1]));
    const __m256i pickB = _mm256_load_si256(reinterpret_cast<const __m256i*>(pick[2]));
    const __m512i compact = _mm512_load_si512(kCompactBytes);
    // From the nodes of pixels 0-7 and 8-15 (64-bit words R, G, B, 0): their low halves (R | G << 16)
    // and their high halves (B) as 32-bit lanes in pixel order.
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512i low16 = _mm512_set1_epi32(0xffff);
    const __m256i top = _mm256_set1_epi16(255), four = _mm256_set1_epi16(4), one = _mm256_set1_epi16(1);
    const __m256i strideR = _mm256_set1_epi16(ColourTable::kStrideR);
    const __m256i strideG = _mm256_set1_epi16(ColourTable::kStrideG);
    const __m256i weight = _mm256_set1_epi16(8224);
    const uint64_t* nodes = t.nodes.data();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = s + size_t(x) * spp;
        const __m256i first32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i rest = spp == 3 ? _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)))
                                      : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        // The cells and the weights in 16 bits (every index and weight fits): for v < 256 the grid
        // coordinate v * 8224 + round(32 v / 255) has the cell v >> 3, or 32 for 255, and the
        // weight v * 8224 + ((v + 4) >> 3) modulo 65536.
        const __m256i r = _mm256_maskz_permutex2var_epi8(lowBytes, first32, pickR, rest);
        const __m256i g = _mm256_maskz_permutex2var_epi8(lowBytes, first32, pickG, rest);
        const __m256i b = _mm256_maskz_permutex2var_epi8(lowBytes, first32, pickB, rest);
        const __mmask16 topR = _mm256_cmpeq_epu16_mask(r, top), topG = _mm256_cmpeq_epu16_mask(g, top),
                        topB = _mm256_cmpeq_epu16_mask(b, top);
        const __m256i xr = _mm256_mask_add_epi16(_mm256_srli_epi16(r, 3), topR, _mm256_srli_epi16(r, 3), one);
        const __m256i xg = _mm256_mask_add_epi16(_mm256_srli_epi16(g, 3), topG, _mm256_srli_epi16(g, 3), one);
        const __m256i xb = _mm256_mask_add_epi16(_mm256_srli_epi16(b, 3), topB, _mm256_srli_epi16(b, 3), one);
        const __m256i rx = _mm256_add_epi16(_mm256_mullo_epi16(r, weight), _mm256_srli_epi16(_mm256_add_epi16(r, four), 3));
        const __m256i ry = _mm256_add_epi16(_mm256_mullo_epi16(g, weight), _mm256_srli_epi16(_mm256_add_epi16(g, four), 3));
        const __m256i rz = _mm256_add_epi16(_mm256_mullo_epi16(b, weight), _mm256_srli_epi16(_mm256_add_epi16(b, four), 3));
        // At the top of an axis the same node is read again.
        const __m256i dx = _mm256_maskz_mov_epi16(__mmask16(~topR), strideR);
        const __m256i dy = _mm256_maskz_mov_epi16(__mmask16(~topG), strideG);
        const __m256i dz = _mm256_maskz_mov_epi16(__mmask16(~topB), one);
        const __m256i i0 =
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(xr, strideR), _mm256_mullo_epi16(xg, strideG)), xb);
        // The strict opposites: ry > rx, rz > ry, rz > rx (weights unsigned).
        const __mmask16 nxy = _mm256_cmpgt_epu16_mask(ry, rx), nyz = _mm256_cmpgt_epu16_mask(rz, ry),
                        nxz = _mm256_cmpgt_epu16_mask(rz, rx);
        const __mmask16 firstX = __mmask16(~(nxy | nxz)), firstY = __mmask16(nxy & ~nyz);
        const __mmask16 lastZ = __mmask16(~(nxz | nyz)), lastY = __mmask16(nyz & ~nxy);
        const __m256i da = _mm256_mask_mov_epi16(_mm256_mask_mov_epi16(dz, firstY, dy), firstX, dx);
        const __m256i dc = _mm256_mask_mov_epi16(_mm256_mask_mov_epi16(dx, lastY, dy), lastZ, dz);
        // Largest, middle and smallest weight.
        const __m256i lo = _mm256_min_epu16(rx, ry), hi = _mm256_max_epu16(rx, ry);
        const __m512i ra = _mm512_cvtepu16_epi32(_mm256_max_epu16(hi, rz));
        const __m512i rc = _mm512_cvtepu16_epi32(_mm256_min_epu16(lo, rz));
        const __m512i rb = _mm512_cvtepu16_epi32(_mm256_max_epu16(lo, _mm256_min_epu16(hi, rz)));
        const __m256i i3 = _mm256_add_epi16(i0, _mm256_add_epi16(_mm256_add_epi16(dx, dy), dz));
        // The indices go through memory, two to a 32-bit word: taken out of the vector one by one
        // they would cost more.
        alignas(32) uint32_t ix[4][8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(ix[0]), i0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ix[1]), _mm256_add_epi16(i0, da));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ix[2]), _mm256_sub_epi16(i3, dc));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ix[3]), i3);
        asm("" : "+m"(ix));
        // Each node one 64-bit word: R | G << 16 in its low half, B in its high half, loaded into
        // its lane by a masked broadcast (a load and a merge that either vector port takes; loads
        // paired into 128-bit registers and inserted kept the shuffle port alone busy, and gathers
        // cost as much), then R | G << 16 and B of the sixteen pixels in order.
        __m512i red[4], green[4], blue[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const uint32_t* two = ix[k];
            const auto node = [nodes](uint32_t i) { return static_cast<long long>(nodes[i]); };
            __m512i a = _mm512_castsi128_si512(_mm_cvtsi64_si128(node(two[0] & 0xffff)));
            __m512i c = _mm512_castsi128_si512(_mm_cvtsi64_si128(node(two[4] & 0xffff)));
#pragma GCC unroll 8
            for (int j = 1; j < 8; ++j) {
                const uint32_t pa = two[j >> 1], pc = two[4 + (j >> 1)];
                a = _mm512_mask_set1_epi64(a, __mmask8(1u << j), node(j & 1 ? pa >> 16 : pa & 0xffff));
                c = _mm512_mask_set1_epi64(c, __mmask8(1u << j), node(j & 1 ? pc >> 16 : pc & 0xffff));
            }
            const __m512i rg = _mm512_permutex2var_epi32(a, even, c);
            red[k] = _mm512_and_si512(rg, low16);
            green[k] = _mm512_srli_epi32(rg, 16);
            blue[k] = _mm512_permutex2var_epi32(a, odd, c);
        }
        const __m512i outR = tableChannel512(ra, rb, rc, red[0], red[1], red[2], red[3]);
        const __m512i outG = tableChannel512(ra, rb, rc, green[0], green[1], green[2], green[3]);
        const __m512i outB = tableChannel512(ra, rb, rc, blue[0], blue[1], blue[2], blue[3]);
        storeChannels512(outR, outG, outB, compact, d + size_t(x) * size_t(outSpp), outSpp);
    }
    return x;
}
#else
int tableRowAvx2(const ColourTable&, const uint8_t*, int, uint8_t*, int, int) { return 0; }
int tableRowAvx512(const ColourTable&, const uint8_t*, int, uint8_t*, int, int) { return 0; }
#endif

bool vectorTableActive()
{
    return g_vectorTable.load(std::memory_order_relaxed) && cpuHasAvx2();
}

void tableRow(const ColourTable& t, const uint8_t* s, int spp, uint8_t* d, int outSpp, int width)
{
    if (!g_vectorTable.load(std::memory_order_relaxed) || !cpuHasAvx2()) {
        tableRowScalar(t, s, spp, d, outSpp, width);
        return;
    }
    const bool wide = g_wideTable.load(std::memory_order_relaxed) && cpuHasAvx512();
    const auto kernel = wide ? tableRowAvx512 : tableRowAvx2;
    const int x = kernel(t, s, spp, d, outSpp, width);
    const int left = width - x;
    if (left <= 0)
        return;
    // The last few pixels (fewer than sixteen) through the vector form too, from a padded copy: a
    // buffer of 24 pixels takes at least 16 of them in the loop of either form.
    constexpr int kPadded = 24;
    uint8_t in[kPadded * 4] = {}, out[kPadded * 4];
    std::memcpy(in, s + size_t(x) * spp, size_t(left) * size_t(spp));
    const int done = kernel(t, in, spp, out, outSpp, kPadded);
    std::memcpy(d + size_t(x) * outSpp, out, size_t(std::min(left, done)) * size_t(outSpp));
    if (done < left)
        tableRowScalar(t, s + size_t(x + done) * spp, spp, d + size_t(x + done) * outSpp, outSpp, left - done);
}

} // namespace

// A photograph meets few of the 2^24 colours (a few hundred thousand in 24 MP) and each of them
// many times. The table's result for a colour met is kept for the rest of the conversion in a
// direct-mapped store of 2^17 words (512 KiB, half a core's own cache, so that the JPEG decoder
// running beside it keeps the other half). The colour's low 17 bits (red, green and blue's lowest
// one) pick its word, sixteen reds side by side to a cache line; its top seven bits (of blue) move
// the word, so that colours differing only there do not take the same words, and green's low four
// bits its place in the line, so that an image whose red hardly changes (a clipped channel) still
// spreads over the whole store. (Reordering the bits so that a line held a small cube of colours
// cost more in the lookup than it saved in cache misses. Of the 24 MP bench photograph's pixels
// 13 % miss here against 8 % in 2^18 words, yet its decoding's conversion costs nearly a fifth
// less: the larger store filled the cache the decoder works in.) The word holds the result, those
// seven bits and a mark that it is filled. A pixel whose colour is there costs one load; the
// colours of a row not found go through the table together and take their words (from a colour that
// had them, if any). The results are the table's own: no byte changes. Where results within one
// level serve (a photograph's rows converted back into its own space while they are encoded) the
// store keeps the packed table's results instead, the bytes of that road, for a little over half
// the packed table's cost on a photograph (one gather a group of sixteen in place of four). Where
// most colours are new (noise), looking them up first would only add to the table's cost: after
// enough pixels with more misses than hits, rows go straight through the table, with one row in 128
// still looked up in case the image changes. The store lives as long as the conversion (one image)
// and is released with it: another conversion has another table, and the memory is the next
// image's.
struct KeptColours {
    static constexpr int kBits = 17;
    static constexpr uint32_t kSlots = 1u << kBits, kSlotMask = kSlots - 1;
    // Moves the colours of each value of the top bits to other lines (a multiple of the line's
    // sixteen words, so that a line's colours stay together).
    static constexpr uint32_t kSpread = 0x9E3B0u;
    // The top bits and the filled mark, above the 24 bits of the result.
    static constexpr uint32_t kFilled = 1u << (24 - kBits);
    // Pixels looked up before the share of misses may send rows straight to the table.
    static constexpr uint64_t kTrialPixels = uint64_t(1) << 16;
    static constexpr int kProbeRows = 128;

    KeptColours(std::shared_ptr<const ColourTable> t, int width)
        : table(std::move(t)), words(kSlots, 0u), missColours(size_t(width) + 16), missResults(size_t(width)),
          missAt(size_t(width) + 16)
    {
    }

    // From here on the results are the packed table's, for pixels that leave the process. The
    // store starts again empty, so that no colour keeps a result of the exact table.
    void keepPacked(std::shared_ptr<const PackedTable> p)
    {
        packed = std::move(p);
        std::fill(words.begin(), words.end(), 0u);
        looked = missed = 0;
        rowsDirect = 0;
    }

    // The word of a colour R | G << 8 | B << 16, and what its word holds above the result.
    static uint32_t slotOf(uint32_t c) { return (c ^ ((c >> kBits) * kSpread) ^ ((c >> 8) & 15u)) & kSlotMask; }
    static uint32_t tagOf(uint32_t c) { return (c >> kBits) | kFilled; }

    // One row through the store. With `checkAlpha` (four samples a pixel) the fourth sample of
    // each pixel is checked as the row is read: at the first that is not 255 it answers false, the
    // row partly written and the store as it was.
    bool row(const uint8_t* s, int spp, uint8_t* d, int outSpp, int width, bool checkAlpha = false);

    std::shared_ptr<const ColourTable> table;
    // Results through the packed table instead of `table` where it is set (see keepPacked()).
    std::shared_ptr<const PackedTable> packed;
    std::vector<uint32_t> words;
    // A row's colours not found (each with its word's top byte, tagOf() << 24, in the fourth byte,
    // which the table does not read), their results and where they stand in the row.
    std::vector<uint32_t> missColours, missResults;
    std::vector<int> missAt;
    uint64_t looked = 0, missed = 0;
    int rowsDirect = 0; // rows since the last one looked up, while rows go straight to the table
};

namespace {

std::atomic<bool> g_keptColours{true};
// Smaller images meet too few repeats to pay for clearing the store.
constexpr size_t kKeptColourPixels = size_t(1) << 20;
// The matrix-shaper conversion of a pair is checked cell by cell against the table the first time
// it is asked for (see cachedMatrixShaper()): smaller images go through the table, so that a batch
// of thumbnails never pays for it.
constexpr size_t kShaperPixels = size_t(1) << 20;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// slotOf() of sixteen colours `key` (R | G << 8 | B << 16) whose top bits are `top`, with the
// constants kSpread, 15 and kSlotMask given (0x96: a ^ b ^ c).
LMV_TARGET_TABLE512 inline __m512i slotsOf512(__m512i key, __m512i top, __m512i spreadTop, __m512i fifteen,
                                              __m512i slotMask)
{
    return _mm512_and_si512(
        _mm512_ternarylogic_epi32(key, _mm512_mullo_epi32(top, spreadTop),
                                  _mm512_and_si512(_mm512_srli_epi32(key, 8), fifteen), 0x96),
        slotMask);
}

// The same of colours with anything above their 24 bits.
LMV_TARGET_TABLE512 inline __m512i slotsOf512(__m512i colours)
{
    const __m512i key = _mm512_and_si512(colours, _mm512_set1_epi32(0xFFFFFF));
    return slotsOf512(key, _mm512_srli_epi32(key, KeptColours::kBits), _mm512_set1_epi32(int(KeptColours::kSpread)),
                      _mm512_set1_epi32(15), _mm512_set1_epi32(int(KeptColours::kSlotMask)));
}

// Sixteen pixels at a time: their words gathered, the results written as they are, the colours
// not found (and where they stand) added to `misses` of them noted for the table. Each group is
// read before it is written; a pixel not found is written later, over whatever its group wrote.
// With `checkAlpha` (four samples a pixel) it stops before a group with a fourth sample other
// than 255 and sets `alphaNotFull`. Answers how many pixels it did.

// The loop for one pair of pixel sizes, its constants held in registers (left to itself the
// compiler makes some of them again in every group) and the lanes' places in the row counted up.
template <int Spp, int OutSpp>
LMV_TARGET_TABLE512 int keptRowWide(KeptColours& c, const uint8_t* s, uint8_t* d, int width, int& misses,
                                    bool checkAlpha, bool& alphaNotFull)
{
    __m512i spread = _mm512_load_si512(kSpreadBytes);
    __m512i compact = _mm512_load_si512(kCompactBytes);
    __m512i colour = _mm512_set1_epi32(0xFFFFFF), opaque = _mm512_set1_epi32(int(0xFF000000u));
    __m512i filled = _mm512_set1_epi32(int(KeptColours::kFilled));
    __m512i spreadTop = _mm512_set1_epi32(int(KeptColours::kSpread)), fifteen = _mm512_set1_epi32(15);
    __m512i slotMask = _mm512_set1_epi32(int(KeptColours::kSlotMask)), step = _mm512_set1_epi32(16);
    asm("" : "+v"(spread), "+v"(compact), "+v"(colour), "+v"(opaque), "+v"(filled), "+v"(spreadTop), "+v"(fifteen),
        "+v"(slotMask), "+v"(step));
    __m512i at = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint32_t* words = c.words.data();
    uint32_t* missColours = c.missColours.data();
    int* missAt = c.missAt.data();
    int n = misses, x = 0;
    for (; x + 16 <= width; x += 16, at = _mm512_add_epi32(at, step)) {
        const __m512i px = loadPixels512(s + size_t(x) * Spp, Spp, spread);
        if (Spp == 4 && checkAlpha && _mm512_cmplt_epu32_mask(px, opaque)) {
            alphaNotFull = true;
            break;
        }
        const __m512i key = _mm512_and_si512(px, colour);
        const __m512i top = _mm512_srli_epi32(key, KeptColours::kBits);
        const __m512i word = _mm512_i32gather_epi32(slotsOf512(key, top, spreadTop, fifteen, slotMask), words, 4);
        // tagOf().
        const __m512i tag = _mm512_or_si512(top, filled);
        const __mmask16 missing = _mm512_cmpneq_epi32_mask(_mm512_srli_epi32(word, 24), tag);
        // (word & 0xFFFFFF) | 0xFF000000 (0xEA: a & b | c).
        const __m512i rgba = _mm512_ternarylogic_epi32(word, colour, opaque, 0xEA);
        storePixels512(rgba, compact, d + size_t(x) * size_t(OutSpp), OutSpp);
        // Full-width stores of the packed lanes (the buffers have sixteen words to spare), made
        // whether or not a colour is missing: most groups of a photograph have one, and a branch
        // on it, taken only once the gather is in, is mispredicted often enough to cost more.
        _mm512_storeu_si512(missColours + n,
                            _mm512_maskz_compress_epi32(missing, _mm512_or_si512(key, _mm512_slli_epi32(tag, 24))));
        _mm512_storeu_si512(missAt + n, _mm512_maskz_compress_epi32(missing, at));
        n += int(_mm_popcnt_u32(missing));
    }
    misses = n;
    return x;
}

LMV_TARGET_TABLE512 int keptRowAvx512(KeptColours& c, const uint8_t* s, int spp, uint8_t* d, int outSpp,
                                      int width, int& misses, bool checkAlpha, bool& alphaNotFull)
{
    if (spp == 3)
        return outSpp == 3 ? keptRowWide<3, 3>(c, s, d, width, misses, false, alphaNotFull)
                           : keptRowWide<3, 4>(c, s, d, width, misses, false, alphaNotFull);
    return outSpp == 3 ? keptRowWide<4, 3>(c, s, d, width, misses, checkAlpha, alphaNotFull)
                       : keptRowWide<4, 4>(c, s, d, width, misses, checkAlpha, alphaNotFull);
}

// The missed colours' results (missResults, as the table wrote them, opaque) into their words and
// into the row at `d`, sixteen at a time; answers how many it did, the rest left to the caller.
// A scatter writes its lanes in order, also where they overlap: of two colours on one word the
// later stays, as in the row's order. Three samples a pixel are written as four bytes whose fourth
// is read first from the row: the next pixel's red, already written where that pixel was found,
// and put right by its own later write where it was missed too. The row's last pixel, whose fourth
// byte lies past the row, is left to the caller.
LMV_TARGET_TABLE512 int keptWriteBackAvx512(KeptColours& c, uint8_t* d, int outSpp, int width, int misses)
{
    const __m512i colour = _mm512_set1_epi32(0xFFFFFF);
    uint32_t* words = c.words.data();
    const uint32_t* colours = c.missColours.data();
    const uint32_t* results = c.missResults.data();
    const int* at = c.missAt.data();
    // missAt rises through the row: the last pixel, if missed, is the last one noted.
    const int n = outSpp == 3 && misses > 0 && at[misses - 1] == width - 1 ? misses - 1 : misses;
    for (int i = 0; i < n; i += 16) {
        const __mmask16 m = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
        const __m512i key = _mm512_maskz_loadu_epi32(m, colours + i); // tag in the fourth byte
        const __m512i rgba = _mm512_maskz_loadu_epi32(m, results + i);
        const __m512i pos = _mm512_maskz_loadu_epi32(m, at + i);
        // The word: the result below the tag (0xCA: a ? b : c).
        _mm512_mask_i32scatter_epi32(words, m, slotsOf512(key), _mm512_ternarylogic_epi32(colour, rgba, key, 0xCA), 4);
        if (outSpp == 4) {
            _mm512_mask_i32scatter_epi32(d, m, pos, rgba, 4);
        } else {
            const __m512i offset = _mm512_add_epi32(pos, _mm512_add_epi32(pos, pos));
            const __m512i next = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, offset, d, 1);
            _mm512_mask_i32scatter_epi32(d, m, offset, _mm512_ternarylogic_epi32(colour, rgba, next, 0xCA), 1);
        }
    }
    return n;
}
#else
int keptRowAvx512(KeptColours&, const uint8_t*, int, uint8_t*, int, int, int&, bool, bool&) { return 0; }
int keptWriteBackAvx512(KeptColours&, uint8_t*, int, int, int) { return 0; }
#endif

// Defined with the packed table below.
void packedRow(const PackedTable& t, const uint8_t* s, int spp, uint8_t* d, int outSpp, int width);

} // namespace

bool KeptColours::row(const uint8_t* s, int spp, uint8_t* d, int outSpp, int width, bool checkAlpha)
{
    checkAlpha = checkAlpha && spp == 4;
    if (!g_wideTable.load(std::memory_order_relaxed) || !cpuHasAvx512() ||
        (rowsDirect > 0 && rowsDirect < kProbeRows)) {
        if (checkAlpha && !alphaAllFull(s, width))
            return false;
        if (rowsDirect > 0)
            ++rowsDirect;
        if (packed)
            packedRow(*packed, s, spp, d, outSpp, width);
        else
            tableRow(*table, s, spp, d, outSpp, width);
        return true;
    }
    // The last pixels (fewer than sixteen, left to the loop below) are checked before any is
    // written, so that the loop need not.
    for (int t = width & ~15; checkAlpha && t < width; ++t)
        if (s[size_t(t) * 4 + 3] != 255)
            return false;
    int misses = 0;
    bool alphaNotFull = false;
    int x = keptRowAvx512(*this, s, spp, d, outSpp, width, misses, checkAlpha, alphaNotFull);
    if (alphaNotFull)
        return false;
    for (; x < width; ++x) {
        const uint8_t* p = s + size_t(x) * spp;
        const uint32_t key = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        const uint32_t word = words[slotOf(key)];
        if (word >> 24 == tagOf(key)) {
            const uint32_t rgba = (word & 0xFFFFFFu) | 0xFF000000u;
            std::memcpy(d + size_t(x) * outSpp, &rgba, size_t(outSpp)); // little-endian: R, G, B, A
        } else {
            missColours[size_t(misses)] = key | tagOf(key) << 24;
            missAt[size_t(misses++)] = x;
        }
    }
    if (misses > 0) {
        const uint8_t* colours = reinterpret_cast<const uint8_t*>(missColours.data());
        uint8_t* results = reinterpret_cast<uint8_t*>(missResults.data());
        if (packed)
            packedRow(*packed, colours, 4, results, 4, misses);
        else
            tableRow(*table, colours, 4, results, 4, misses);
        // The results into their words (in the row's order: of two colours on one word the later
        // stays) and into the row.
        for (int i = keptWriteBackAvx512(*this, d, outSpp, width, misses); i < misses; ++i) {
            const uint32_t rgba = missResults[size_t(i)];
            const uint32_t c = missColours[size_t(i)];
            words[slotOf(c & 0xFFFFFFu)] = (rgba & 0xFFFFFFu) | (c & 0xFF000000u);
            std::memcpy(d + size_t(missAt[size_t(i)]) * outSpp, &rgba, size_t(outSpp));
        }
    }
    looked += uint64_t(width);
    missed += uint64_t(misses);
    rowsDirect = looked >= kTrialPixels && missed * 2 > looked ? 1 : 0;
    return true;
}

// The table's grid in one 32-bit word a node, for the conversions whose results may lie within
// one level of the 16-bit transform's (a photograph's way back into its own space while it is
// encoded): red and green in eighths of an 8-bit level (11 bits), blue in quarters (10 bits), each
// rounded from the 16-bit node, so at most a sixteenth (an eighth for blue) of a level from it.
// Interpolated with the table's own weights and without rounding until the end, a result lies
// within that and the 16-bit transform's own rounding of the grid's, far less than half a level:
// its 8-bit rounding is the 16-bit transform's or next to it. One word a node lets sixteen pixels
// take each of their four nodes in one gather, where the 64-bit nodes of the exact table take
// sixteen loads and merges and a split into halves.
struct PackedTable {
    static constexpr int kFracRG = 3, kFracB = 2;
    // Words past the last node: each axis's next node is read at its top too (with weight 0), so
    // the strides need no test there.
    static constexpr int kPad = ColourTable::kStrideR + ColourTable::kStrideG + 1;
    std::vector<uint32_t> nodes; // R | G << 11 | B << 22
};

namespace {

std::shared_ptr<const PackedTable> packTable(const ColourTable& t)
{
    auto packed = std::make_shared<PackedTable>();
    packed->nodes.assign(size_t(ColourTable::kNodes + PackedTable::kPad), 0u);
    // n / 257 levels in units of 2^-frac, rounded: (n * 2^frac * 2 + 257) / (2 * 257).
    const auto units = [](uint64_t n, int frac) { return uint32_t(((n << (frac + 1)) + 257) / 514); };
    for (size_t i = 0; i < size_t(ColourTable::kNodes); ++i) {
        const uint64_t n = t.nodes[i];
        packed->nodes[i] = units(n & 0xffff, PackedTable::kFracRG) |
                           units((n >> 16) & 0xffff, PackedTable::kFracRG) << 11 |
                           units((n >> 32) & 0xffff, PackedTable::kFracB) << 22;
    }
    return packed;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// One channel of sixteen pixels from their four nodes' words and the weights, largest first:
// exact integers until the one rounding to 8 bits.
LMV_TARGET_TABLE512 inline __m512i packedChannel512(__m512i n0, __m512i n1, __m512i n2, __m512i n3, int shift,
                                                    __m512i mask, __m512i ra, __m512i rb, __m512i rc, int frac)
{
    const __m512i c0 = _mm512_and_si512(_mm512_srli_epi32(n0, unsigned(shift)), mask);
    const __m512i c1 = _mm512_and_si512(_mm512_srli_epi32(n1, unsigned(shift)), mask);
    const __m512i c2 = _mm512_and_si512(_mm512_srli_epi32(n2, unsigned(shift)), mask);
    const __m512i c3 = _mm512_and_si512(_mm512_srli_epi32(n3, unsigned(shift)), mask);
    __m512i v = _mm512_add_epi32(_mm512_slli_epi32(c0, 16), _mm512_mullo_epi32(_mm512_sub_epi32(c1, c0), ra));
    v = _mm512_add_epi32(v, _mm512_mullo_epi32(_mm512_sub_epi32(c2, c1), rb));
    v = _mm512_add_epi32(v, _mm512_mullo_epi32(_mm512_sub_epi32(c3, c2), rc));
    return _mm512_srli_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(1 << (15 + frac))), unsigned(16 + frac));
}

// v * 8224 + ((v + 4) >> 3): the grid coordinate gridFixed() gives, for v < 256.
LMV_TARGET_TABLE512 inline __m512i gridFixed512(__m512i v)
{
    return _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(v, 13), _mm512_slli_epi32(v, 5)),
                            _mm512_srli_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(4)), 3));
}

// Sixteen pixels at a time; reads exactly the row's bytes and writes whole pixels only. Answers
// how many pixels it did.
LMV_TARGET_TABLE512 int packedRowAvx512(const PackedTable& t, const uint8_t* s, int spp, uint8_t* d, int outSpp,
                                        int width)
{
    const __m512i spread = _mm512_load_si512(kSpreadBytes);
    const __m512i compact = _mm512_load_si512(kCompactBytes);
    const __m512i byteMask = _mm512_set1_epi32(0xff), low16 = _mm512_set1_epi32(0xffff);
    const __m512i mask11 = _mm512_set1_epi32(0x7ff), mask10 = _mm512_set1_epi32(0x3ff);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i strideR = _mm512_set1_epi32(ColourTable::kStrideR);
    const __m512i strideG = _mm512_set1_epi32(ColourTable::kStrideG);
    const __m512i diagonal = _mm512_set1_epi32(ColourTable::kStrideR + ColourTable::kStrideG + 1);
    const uint32_t* nodes = t.nodes.data();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i px = loadPixels512(s + size_t(x) * spp, spp, spread);
        const __m512i fr = gridFixed512(_mm512_and_si512(px, byteMask));
        const __m512i fg = gridFixed512(_mm512_and_si512(_mm512_srli_epi32(px, 8), byteMask));
        const __m512i fb = gridFixed512(_mm512_and_si512(_mm512_srli_epi32(px, 16), byteMask));
        const __m512i rx = _mm512_and_si512(fr, low16), ry = _mm512_and_si512(fg, low16),
                      rz = _mm512_and_si512(fb, low16);
        const __m512i xr = _mm512_srli_epi32(fr, 16), xg = _mm512_srli_epi32(fg, 16), xb = _mm512_srli_epi32(fb, 16);
        // xr * 1089 + xg * 33 + xb.
        const __m512i i0 = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(xr, 10), _mm512_slli_epi32(xr, 6)), xr),
            _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(xg, 5), xg), xb));
        const __mmask16 nxy = _mm512_cmpgt_epu32_mask(ry, rx), nyz = _mm512_cmpgt_epu32_mask(rz, ry),
                        nxz = _mm512_cmpgt_epu32_mask(rz, rx);
        const __mmask16 firstX = __mmask16(~(nxy | nxz)), firstY = __mmask16(nxy & ~nyz);
        const __mmask16 lastZ = __mmask16(~(nxz | nyz)), lastY = __mmask16(nyz & ~nxy);
        const __m512i da = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(one, firstY, strideG), firstX, strideR);
        const __m512i dc = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(strideR, lastY, strideG), lastZ, one);
        const __m512i lo = _mm512_min_epu32(rx, ry), hi = _mm512_max_epu32(rx, ry);
        const __m512i ra = _mm512_max_epu32(hi, rz), rc = _mm512_min_epu32(lo, rz);
        const __m512i rb = _mm512_max_epu32(lo, _mm512_min_epu32(hi, rz));
        const __m512i i3 = _mm512_add_epi32(i0, diagonal);
        const __m512i n0 = _mm512_i32gather_epi32(i0, nodes, 4);
        const __m512i n1 = _mm512_i32gather_epi32(_mm512_add_epi32(i0, da), nodes, 4);
        const __m512i n2 = _mm512_i32gather_epi32(_mm512_sub_epi32(i3, dc), nodes, 4);
        const __m512i n3 = _mm512_i32gather_epi32(i3, nodes, 4);
        const __m512i outR = packedChannel512(n0, n1, n2, n3, 0, mask11, ra, rb, rc, PackedTable::kFracRG);
        const __m512i outG = packedChannel512(n0, n1, n2, n3, 11, mask11, ra, rb, rc, PackedTable::kFracRG);
        const __m512i outB = packedChannel512(n0, n1, n2, n3, 22, mask10, ra, rb, rc, PackedTable::kFracB);
        storeChannels512(outR, outG, outB, compact, d + size_t(x) * size_t(outSpp), outSpp);
    }
    return x;
}
#else
int packedRowAvx512(const PackedTable&, const uint8_t*, int, uint8_t*, int, int) { return 0; }
#endif

// A row through the packed table: its last few pixels (fewer than sixteen) from a padded copy.
void packedRow(const PackedTable& t, const uint8_t* s, int spp, uint8_t* d, int outSpp, int width)
{
    const int x = packedRowAvx512(t, s, spp, d, outSpp, width);
    const int left = width - x;
    if (left <= 0)
        return;
    uint8_t in[16 * 4] = {}, out[16 * 4];
    std::memcpy(in, s + size_t(x) * spp, size_t(left) * size_t(spp));
    packedRowAvx512(t, in, spp, out, outSpp, 16);
    std::memcpy(d + size_t(x) * outSpp, out, size_t(left) * size_t(outSpp));
}

} // namespace

namespace {

// The table of a conversion between two RGB spaces, or null when its interpolation does not give
// the 16-bit transform's results exactly (another lcms2, a profile it optimises otherwise).
std::shared_ptr<const ColourTable> buildColourTable(const ColorSpaceRef& from, const ColorSpaceRef& to,
                                                    void* transform16)
{
    constexpr int G = ColourTable::kGrid;
    cmsHTRANSFORM exact = nullptr;
    {
        std::lock_guard<std::mutex> lock(lcmsMutex());
        exact = cmsCreateTransform(from->lcmsProfile(), TYPE_RGB_16, to->lcmsProfile(), TYPE_RGB_16,
                                   INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    }
    if (!exact)
        return nullptr;
    // The nodes at lcms2's own node inputs, floor(i * 65535 / 32 + 0.5).
    std::vector<uint16_t> in(size_t(ColourTable::kNodes) * 3), out(in.size());
    const auto nodeInput = [](int i) { return uint16_t(std::floor(i * 65535.0 / (G - 1) + 0.5)); };
    size_t k = 0;
    for (int r = 0; r < G; ++r)
        for (int g = 0; g < G; ++g)
            for (int b = 0; b < G; ++b) {
                in[k++] = nodeInput(r);
                in[k++] = nodeInput(g);
                in[k++] = nodeInput(b);
            }
    cmsDoTransform(exact, in.data(), out.data(), cmsUInt32Number(ColourTable::kNodes));
    cmsDeleteTransform(exact);
    // White on white: a white node near white is made white, as lcms2 does for its grid.
    uint16_t* white = out.data() + out.size() - 3;
    bool far = false, differs = false;
    for (int c = 0; c < 3; ++c) {
        far = far || std::abs(int(white[c]) - 65535) > 0xf000;
        differs = differs || white[c] != 65535;
    }
    if (differs && !far)
        white[0] = white[1] = white[2] = 65535;

    auto table = std::make_shared<ColourTable>();
    table->nodes.resize(size_t(ColourTable::kNodes));
    for (size_t i = 0; i < size_t(ColourTable::kNodes); ++i) {
        const uint64_t r = out[i * 3], g = out[i * 3 + 1], b = out[i * 3 + 2];
        table->nodes[i] = r | g << 16 | b << 32;
    }

    // Held to the transform the 16-bit road runs: every colour on a grid of step 5 (both ends
    // included) and every grey.
    std::vector<uint16_t> probe, expected;
    std::vector<uint8_t> colours;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5)
                colours.insert(colours.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    for (int v = 0; v < 256; ++v)
        colours.insert(colours.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    const size_t n = colours.size() / 3;
    probe.resize(n * 4);
    expected.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            probe[i * 4 + size_t(c)] = uint16_t(colours[i * 3 + size_t(c)] * 257);
        probe[i * 4 + 3] = 65535;
    }
    cmsDoTransform(transform16, probe.data(), expected.data(), cmsUInt32Number(n));
    for (size_t i = 0; i < n; ++i) {
        uint16_t o[3];
        interpolate(*table, colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2], o);
        for (int c = 0; c < 3; ++c)
            if (o[c] != expected[i * 4 + size_t(c)])
                return nullptr;
    }
    return table;
}

// What is built once per pair of spaces and kept beside the transforms, the least recently used
// dropped first. A null value remembers a pair for which nothing is used.
template <typename T>
class PairCache {
public:
    // Whether the pair is kept; its value (perhaps null) in `value`.
    bool find(const ColorSpaceRef& from, const ColorSpaceRef& to, std::shared_ptr<T>& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry& e : m_entries)
            if (sameProfile(e.from, from) && sameProfile(e.to, to)) {
                e.lastUse = ++m_clock;
                value = e.value;
                return true;
            }
        return false;
    }

    void keep(const ColorSpaceRef& from, const ColorSpaceRef& to, const std::shared_ptr<T>& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.size() >= kCachedTransforms)
            m_entries.erase(std::min_element(m_entries.begin(), m_entries.end(),
                                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
        m_entries.push_back({from, to, value, ++m_clock});
    }

private:
    struct Entry {
        ColorSpaceRef from, to;
        std::shared_ptr<T> value;
        uint64_t lastUse = 0;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    uint64_t m_clock = 0;
};

std::shared_ptr<const ColourTable> cachedColourTable(const ColorSpaceRef& from, const ColorSpaceRef& to,
                                                     void* transform16)
{
    static PairCache<const ColourTable> cache;
    std::shared_ptr<const ColourTable> table;
    if (cache.find(from, to, table))
        return table;
    table = buildColourTable(from, to, transform16);
    cache.keep(from, to, table);
    return table;
}

std::atomic<bool> g_matrixShaper{true};
std::atomic<bool> g_packedTable{true};

// The matrix-shaper conversion of a pair of spaces whose table could be built, its cells held to
// the table (the 16-bit transform's own results) once, when it is first asked for: 16.7 million
// colours both ways, about 0.1 s. Kept beside the tables (a null entry remembers a
// pair that is not two matrix-shapers).
std::shared_ptr<const MatrixShaper> cachedMatrixShaper(const ColorSpaceRef& from, const ColorSpaceRef& to,
                                                       const std::shared_ptr<const ColourTable>& table)
{
    static PairCache<const MatrixShaper> cache;
    std::shared_ptr<const MatrixShaper> kept;
    if (cache.find(from, to, kept))
        return kept;
    std::shared_ptr<MatrixShaper> shaper;
    {
        std::lock_guard<std::mutex> lock(lcmsMutex());
        shaper = MatrixShaper::fromProfiles(from->lcmsProfile(), to->lcmsProfile());
    }
    if (shaper) {
        const ColourTable& grid = *table;
        shaper->holdTo([&grid](const uint8_t* rgb, uint8_t* out, int n) { tableRow(grid, rgb, 3, out, 3, n); });
        // A conversion whose curves part from the grid nearly everywhere would only add its cost.
        if (shaper->markedCells() > MatrixShaper::kCells / 2)
            shaper.reset();
    }
    cache.keep(from, to, shaper);
    return shaper;
}

ShaperForm shaperForm()
{
    if (!g_vectorTable.load(std::memory_order_relaxed))
        return ShaperForm::Plain;
    const ShaperForm widest = widestShaperForm();
    if (widest == ShaperForm::Avx512 && !g_wideTable.load(std::memory_order_relaxed))
        return ShaperForm::Avx2;
    return widest;
}

} // namespace

void setMatrixShaperEnabled(bool enabled)
{
    g_matrixShaper.store(enabled, std::memory_order_relaxed);
}

void setPackedTableEnabled(bool enabled)
{
    g_packedTable.store(enabled, std::memory_order_relaxed);
}

void setVectorColourTableEnabled(bool enabled)
{
    g_vectorTable.store(enabled, std::memory_order_relaxed);
}

void setWideColourTableEnabled(bool enabled)
{
    g_wideTable.store(enabled, std::memory_order_relaxed);
}

void setKeptColoursEnabled(bool enabled)
{
    g_keptColours.store(enabled, std::memory_order_relaxed);
}

uint32_t keptColourWord(uint32_t colour)
{
    return KeptColours::slotOf(colour & 0xFFFFFFu);
}

namespace {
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
    // Opaque 8-bit RGB into 8 bits goes through the colour table (the 16-bit transform's own grid
    // and arithmetic, without unpacking to 16 bits); where no table can be used, through an 8-bit
    // transform held to the same sampled grid (FORCE_CLUT). Neither is lcms2's exact 8-bit
    // matrix-shaper form, which would clip out-of-gamut colours tens of levels away from what the
    // 16-bit grid gives. Rows whose alpha is not full keep the 16-bit road, which unpremultiplies.
    const bool colourFirst = src.alpha == AlphaInfo::None || src.alpha == AlphaInfo::NoneSkipLast ||
                             src.alpha == AlphaInfo::Last || src.alpha == AlphaInfo::PremultipliedLast;
    if (needTransform && src.model == ColorModel::RGB && m_inBytes == 1 && m_outBytes == 1 && colourFirst &&
        target.space->model() == ColorModel::RGB)
        m_table = cachedColourTable(from, target.space, m_transform16.get());
    const size_t pixels = size_t(src.width) * size_t(src.height);
    if (m_table && vectorTableActive() && g_wideTable.load(std::memory_order_relaxed) && cpuHasAvx512() &&
        g_keptColours.load(std::memory_order_relaxed) && pixels >= kKeptColourPixels) {
        m_kept = std::make_shared<KeptColours>(m_table, src.width);
    }
    m_from = from;
    m_to = target.space;
    if (m_table && !vectorTableActive()) {
        // The scalar form alone costs about what lcms2's 8-bit transform does per colour: it
        // keeps the colour cache in front of it, as that road does.
        m_keys.assign(size_t(1) << kColourCacheBits, 0xFFFFFFFFu); // no 24-bit colour matches
        m_values.resize(m_keys.size());
    }
    if (needTransform && !m_table && src.model == ColorModel::RGB && m_inBytes == 1 && m_outBytes == 1 && colourFirst) {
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

bool RGBARows::allowWithinALevel()
{
    const size_t pixels = size_t(m_src.width) * size_t(m_src.height);
    if (!m_table || !vectorTableActive() || pixels < kShaperPixels)
        return false;
    if (g_wideTable.load(std::memory_order_relaxed) && cpuHasAvx512() &&
        g_packedTable.load(std::memory_order_relaxed)) {
        m_packed = packTable(*m_table);
        // Two matrix-shaper spaces go through their curves and matrix in front of it, the packed
        // table taking only the colours of marked cells. The widest form reads the curves from
        // registers, with no gather: on a corrected 24 MP photograph's rows (dithered and
        // sharpened, so that the kept results seldom met a colour again and most rows went
        // straight to the packed table) it takes 20 ms into Display P3 where the packed table took
        // 46, and 41 into Adobe RGB, where a tenth of the colours fall in marked cells near black.
        // The kept results go. The first large image of a pair pays for the check of the cells
        // (about 0.1 s); the conversion is kept beside the tables.
        if (g_matrixShaper.load(std::memory_order_relaxed))
            m_shaper = cachedMatrixShaper(m_from, m_to, m_table);
        if (m_shaper) {
            m_kept.reset();
            m_shaperColours.resize(size_t(m_src.width) + 16);
            m_shaperResults.resize(size_t(m_src.width) + 16);
            m_shaperAt.resize(size_t(m_src.width) + 16);
            return true;
        }
        // The kept results in front of it too, now the packed table's own (see KeptColours).
        if (m_kept)
            m_kept->keepPacked(m_packed);
        return true;
    }
    if (m_kept || !g_matrixShaper.load(std::memory_order_relaxed))
        return false;
    // Without AVX-512, two matrix-shaper spaces go through their curves and matrix: in the AVX2
    // form a 24 MP conversion costs a quarter to a half less than the table's interpolation, the
    // more the fewer colours fall in marked cells. Only for pixels that leave the process: a
    // level's difference in what the engine measures can move its choices by far more than a level.
    m_shaper = cachedMatrixShaper(m_from, m_to, m_table);
    if (!m_shaper)
        return false;
    m_shaperColours.resize(size_t(m_src.width) + 16);
    m_shaperResults.resize(size_t(m_src.width) + 16);
    m_shaperAt.resize(size_t(m_src.width) + 16);
    return true;
}

bool RGBARows::initInOwnRows(PixelView layout, const ColorSpaceRef& from, const ColorSpaceRef& to)
{
    if (layout.model != ColorModel::RGB || layout.bitsPerComponent != 8 || layout.samplesPerPixel != 3 ||
        layout.alpha != AlphaInfo::None || !from || !to)
        return false;
    static const uint8_t standIn = 0;
    if (!layout.data)
        layout.data = &standIn;
    layout.space = from;
    ConvertTarget target;
    target.bits = 8;
    target.space = to;
    std::string error;
    return init(layout, target, error) && usesColourTable();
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
    if (m_shaper) {
        const bool full = src.samplesPerPixel == 3 || src.alpha == AlphaInfo::NoneSkipLast;
        // As below: a row with an alpha sample is checked as it is read where it is not written
        // over its own pixels; one whose alpha is not full goes the 16-bit road.
        const uintptr_t from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
        const bool apart = to + size_t(src.width) * 4 <= from || from + size_t(src.width) * 4 <= to;
        if (full || !apart) {
            if (full || alphaAllFull(s, src.width)) {
                shaperRow(s, d, 4, false);
                return;
            }
        } else if (shaperRow(s, d, 4, true)) {
            return;
        }
    } else if (m_table || m_transform8) {
        bool full = src.samplesPerPixel == 3 || src.alpha == AlphaInfo::NoneSkipLast;
        // Rows with an alpha sample: where the kept results serve them and the row is not written
        // over its own pixels, the lookup checks alpha as it reads each group (one pass over the
        // row instead of two). A row whose alpha is not full then goes the 16-bit road below,
        // which writes every pixel again.
        const uintptr_t from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
        const bool apart = to + size_t(src.width) * 4 <= from || from + size_t(src.width) * 4 <= to;
        if (!full && m_table && m_kept && apart) {
            if (m_kept->row(s, src.samplesPerPixel, d, 4, src.width, true))
                return;
        } else if (!full) {
            full = alphaAllFull(s, src.width);
        }
        if (full && m_table) {
            if (m_kept)
                m_kept->row(s, src.samplesPerPixel, d, 4, src.width);
            else if (m_packed)
                packedRow(*m_packed, s, src.samplesPerPixel, d, 4, src.width);
            else if (m_keys.empty())
                tableRow(*m_table, s, src.samplesPerPixel, d, 4, src.width);
            else
                tableRowCached(s, d, 4);
            return;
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

bool RGBARows::convertRGB(int y, uint8_t* d)
{
    if (!m_table)
        return false;
    const PixelView& src = m_src;
    const uint8_t* s = src.data + size_t(y) * src.bytesPerRow;
    if (src.samplesPerPixel == 4 && src.alpha != AlphaInfo::NoneSkipLast && !alphaAllFull(s, src.width))
        return false;
    if (m_kept)
        m_kept->row(s, src.samplesPerPixel, d, 3, src.width);
    else if (m_shaper)
        shaperRow(s, d, 3, false);
    else if (m_packed)
        packedRow(*m_packed, s, src.samplesPerPixel, d, 3, src.width);
    else if (m_keys.empty())
        tableRow(*m_table, s, src.samplesPerPixel, d, 3, src.width);
    else
        tableRowCached(s, d, 3);
    return true;
}

bool RGBARows::shaperRow(const uint8_t* s, uint8_t* d, int outSpp, bool checkAlpha)
{
    int misses = 0;
    if (!m_shaper->row(s, m_src.samplesPerPixel, d, outSpp, m_src.width, m_shaperColours.data(), m_shaperAt.data(),
                       misses, checkAlpha, shaperForm()))
        return false;
    if (misses > 0) {
        // The colours of marked cells (their fourth byte 0, which the table does not read) through
        // the table, or its packed form where that is allowed, over whatever their groups wrote.
        const uint8_t* colours = reinterpret_cast<const uint8_t*>(m_shaperColours.data());
        uint8_t* results = reinterpret_cast<uint8_t*>(m_shaperResults.data());
        if (m_packed)
            packedRow(*m_packed, colours, 4, results, 4, misses);
        else
            tableRow(*m_table, colours, 4, results, 4, misses);
        // Little-endian: R, G, B, A. A copy of a size known here, not a call per pixel.
        if (outSpp == 3)
            for (int i = 0; i < misses; ++i)
                std::memcpy(d + size_t(m_shaperAt[size_t(i)]) * 3, &m_shaperResults[size_t(i)], 3);
        else
            for (int i = 0; i < misses; ++i)
                std::memcpy(d + size_t(m_shaperAt[size_t(i)]) * 4, &m_shaperResults[size_t(i)], 4);
    }
    return true;
}

// The scalar form of the table behind the colour cache: a colour found there is copied, any other
// interpolated and kept. Each pixel is read before it is written (in place allowed).
void RGBARows::tableRowCached(const uint8_t* s, uint8_t* d, int outSpp)
{
    const int spp = m_src.samplesPerPixel;
    uint32_t* keys = m_keys.data();
    uint32_t* values = m_values.data();
    for (int x = 0; x < m_src.width; ++x, s += spp, d += outSpp) {
        const uint32_t key = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
        const uint32_t slot = (key * 2654435761u) >> (32 - kColourCacheBits);
        if (keys[slot] != key) {
            uint16_t o[3];
            interpolate(*m_table, s[0], s[1], s[2], o);
            const uint8_t pixel[4] = {sixteenToEight(o[0]), sixteenToEight(o[1]), sixteenToEight(o[2]), 255};
            keys[slot] = key;
            std::memcpy(&values[slot], pixel, 4);
        }
        std::memcpy(d, &values[slot], size_t(outSpp));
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
