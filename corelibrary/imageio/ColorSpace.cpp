// Colour spaces over lcms2 and the conversion of any decoded layout into RGBA of a target space.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace imageio {

namespace {

// lcms2 reads profile tags lazily through the profile's own IO handler, so two threads must not
// build transforms from the same profile at once. Transforms themselves run without a cache
// (cmsFLAGS_NOCACHE) and are safe to use from several threads.
std::mutex& lcmsMutex()
{
    static std::mutex m;
    return m;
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
    : m_model(model), m_icc(std::move(icc)), m_name(std::move(name)), m_profile(std::move(profile))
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
    return this == &other || (m_model == other.m_model && m_icc == other.m_icc);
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

} // namespace

bool convertToRGBA(const PixelView& src, const ConvertTarget& target, std::vector<uint8_t>& out,
                   bool& opaque, std::string& error)
{
    const int n = colourChannels(src.model);
    if (!src.data || src.width <= 0 || src.height <= 0 || n == 0 ||
        (src.bitsPerComponent != 8 && src.bitsPerComponent != 16) ||
        src.samplesPerPixel < n || src.samplesPerPixel > n + 1 ||
        src.bytesPerRow < size_t(src.width) * src.samplesPerPixel * (src.bitsPerComponent / 8)) {
        error = "unsupported pixel layout";
        return false;
    }
    const int inBytes = src.bitsPerComponent / 8;
    const int outBytes = target.bits / 8;
    const uint32_t inMax = inBytes == 2 ? 65535 : 255;
    const uint32_t outMax = outBytes == 2 ? 65535 : 255;
    out.assign(size_t(src.width) * src.height * 4 * outBytes, 0);
    opaque = !alphaInfoHasAlpha(src.alpha) || src.samplesPerPixel == n;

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

    cmsHTRANSFORM xf = nullptr;
    if (needTransform) {
        std::lock_guard<std::mutex> lock(lcmsMutex());
        xf = cmsCreateTransform(from->lcmsProfile(), lcmsFormat(src.model, 2, true),
                                target.space->lcmsProfile(), TYPE_RGBA_16, INTENT_PERCEPTUAL,
                                cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
        if (!xf) {
            // A profile lcms2 cannot link (e.g. a device link) leaves the pixels as they are.
            needTransform = false;
        }
    }

    // Fast path for the common case: opaque 8-bit RGB into 8-bit RGBA, no conversion.
    if (!needTransform && src.model == ColorModel::RGB && inBytes == 1 && outBytes == 1 &&
        !alphaInfoHasAlpha(src.alpha) && (src.alpha == AlphaInfo::None || src.alpha == AlphaInfo::NoneSkipLast)) {
        const int spp = src.samplesPerPixel;
        for (int y = 0; y < src.height; ++y) {
            const uint8_t* s = src.data + size_t(y) * src.bytesPerRow;
            uint8_t* d = out.data() + size_t(y) * src.width * 4;
            for (int x = 0; x < src.width; ++x, s += spp, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
        return true;
    }

    std::vector<uint16_t> row(size_t(src.width) * (n + 1));
    std::vector<uint16_t> rgba(size_t(src.width) * 4);
    for (int y = 0; y < src.height; ++y) {
        bool premultiplied = false;
        unpackRow(src, src.data + size_t(y) * src.bytesPerRow, n, row, premultiplied);
        // Work in 16 bits: scale 8-bit input up exactly (x 257).
        if (inBytes == 1)
            for (auto& v : row) v = uint16_t(v * 257);
        if (needTransform) {
            if (premultiplied) {
                // Colour conversion needs straight colours.
                for (int x = 0; x < src.width; ++x) {
                    uint16_t* p = row.data() + size_t(x) * (n + 1);
                    const uint32_t a = p[n];
                    for (int c = 0; c < n; ++c)
                        p[c] = a ? uint16_t(std::min<uint32_t>(65535, (p[c] * 65535u + a / 2) / a)) : 0;
                }
            }
            cmsDoTransform(xf, row.data(), rgba.data(), cmsUInt32Number(src.width));
            for (int x = 0; x < src.width; ++x)
                rgba[size_t(x) * 4 + 3] = row[size_t(x) * (n + 1) + n];
            premultiplied = false;
        } else {
            for (int x = 0; x < src.width; ++x) {
                const uint16_t* p = row.data() + size_t(x) * (n + 1);
                uint16_t* o = rgba.data() + size_t(x) * 4;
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
        uint8_t* d = out.data() + size_t(y) * src.width * 4 * outBytes;
        for (int x = 0; x < src.width; ++x) {
            uint16_t* o = rgba.data() + size_t(x) * 4;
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
    (void)inMax;
    (void)outMax;
    if (xf)
        cmsDeleteTransform(xf);
    return true;
}

} // namespace detail
} // namespace imageio
