// Drawing of decoded images and bitmaps into a bitmap context: colour conversion into the
// context's space and depth, then placement under the context's transform. Transforms that only
// permute, mirror and scale along the axes (orientations, quarter turns, flips, resizes) are
// done exactly: a pure permutation moves every pixel unchanged, so an orientation and its inverse
// give back the same bytes. Any other transform (a rotation by an arbitrary angle) samples the
// source bilinearly, with supersampling when it also shrinks.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace imageio {

namespace {

constexpr double kEps = 1e-9;

struct Contrib {
    int start = 0;
    std::vector<float> w;
};

// Triangle filter widened by the shrink factor (an area-weighted average when shrinking,
// bilinear when enlarging), or the nearest pixel.
std::vector<Contrib> contributions(int inSize, int outSize, bool smooth)
{
    std::vector<Contrib> out(static_cast<size_t>(outSize));
    const double scale = double(inSize) / outSize;
    const double support = smooth ? std::max(1.0, scale) : 0.5;
    for (int i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * scale;
        Contrib& c = out[size_t(i)];
        if (!smooth) {
            c.start = std::min(inSize - 1, std::max(0, int(std::floor(centre))));
            c.w = {1.0f};
            continue;
        }
        int lo = int(std::floor(centre - support));
        int hi = int(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, inSize);
        c.start = lo;
        double sum = 0;
        std::vector<double> w;
        for (int j = lo; j < hi; ++j) {
            const double t = std::fabs((j + 0.5 - centre) / std::max(1.0, scale));
            const double v = t < 1.0 ? 1.0 - t : 0.0;
            w.push_back(v);
            sum += v;
        }
        if (sum <= 0) {
            c.start = std::min(inSize - 1, std::max(0, int(std::floor(centre))));
            c.w = {1.0f};
            continue;
        }
        for (double v : w)
            c.w.push_back(float(v / sum));
    }
    return out;
}

inline uint32_t getSample(const uint8_t* buf, size_t i, int bytes)
{
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, buf + i * 2, 2);
        return v;
    }
    return buf[i];
}

inline void putSample(uint8_t* buf, size_t i, int bytes, uint32_t v)
{
    if (bytes == 2) {
        const uint16_t s = uint16_t(v);
        std::memcpy(buf + i * 2, &s, 2);
    } else {
        buf[i] = uint8_t(v);
    }
}

// Resamples packed RGBA (premultiplied) of `bytes` per sample from (w, h) to (ow, oh).
std::vector<uint8_t> resample(const std::vector<uint8_t>& src, int w, int h, int ow, int oh,
                              int bytes, bool smooth)
{
    const std::vector<Contrib> cx = contributions(w, ow, smooth);
    const std::vector<Contrib> cy = contributions(h, oh, smooth);
    const float maxv = bytes == 2 ? 65535.0f : 255.0f;
    // Horizontal pass into a float row cache per source row would be large; keep 16-bit.
    std::vector<uint16_t> mid(size_t(ow) * h * 4);
    const float toMid = bytes == 2 ? 1.0f : 257.0f;
    for (int y = 0; y < h; ++y) {
        const size_t rowBase = size_t(y) * w * 4;
        for (int x = 0; x < ow; ++x) {
            const Contrib& c = cx[size_t(x)];
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < c.w.size(); ++k) {
                const size_t p = rowBase + size_t(c.start + int(k)) * 4;
                for (int s = 0; s < 4; ++s)
                    acc[s] += c.w[k] * float(getSample(src.data(), p + size_t(s), bytes));
            }
            for (int s = 0; s < 4; ++s)
                mid[(size_t(y) * ow + x) * 4 + size_t(s)] =
                    uint16_t(std::min(65535.0f, std::max(0.0f, acc[s] * toMid + 0.5f)));
        }
    }
    std::vector<uint8_t> out(size_t(ow) * oh * 4 * bytes);
    for (int y = 0; y < oh; ++y) {
        const Contrib& c = cy[size_t(y)];
        for (int x = 0; x < ow; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < c.w.size(); ++k) {
                const size_t p = (size_t(c.start + int(k)) * ow + x) * 4;
                for (int s = 0; s < 4; ++s)
                    acc[s] += c.w[k] * float(mid[p + size_t(s)]);
            }
            for (int s = 0; s < 4; ++s) {
                float v = acc[s] / toMid;
                v = std::min(maxv, std::max(0.0f, v + 0.5f));
                putSample(out.data(), (size_t(y) * ow + x) * 4 + size_t(s), bytes, uint32_t(v));
            }
        }
    }
    // Premultiplied colour never exceeds its alpha.
    for (size_t i = 0; i < size_t(ow) * oh; ++i) {
        const uint32_t a = getSample(out.data(), i * 4 + 3, bytes);
        for (int s = 0; s < 3; ++s)
            if (getSample(out.data(), i * 4 + size_t(s), bytes) > a)
                putSample(out.data(), i * 4 + size_t(s), bytes, a);
    }
    return out;
}

} // namespace

AffineTransform AffineTransform::rotation(double degrees)
{
    const double r = degrees * M_PI / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    // y points down, so a positive angle turns clockwise on screen.
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::rotation(double degrees, double cx, double cy)
{
    return translation(-cx, -cy).then(rotation(degrees)).then(translation(cx, cy));
}

AffineTransform AffineTransform::exifOrientation(int o, double w, double h)
{
    switch (o) {
    case 2: return {-1, 0, 0, 1, w, 0};   // mirror left-right
    case 3: return {-1, 0, 0, -1, w, h};  // 180 degrees
    case 4: return {1, 0, 0, -1, 0, h};   // mirror top-bottom
    case 5: return {0, 1, 1, 0, 0, 0};    // transpose
    case 6: return {0, 1, -1, 0, h, 0};   // 90 degrees clockwise
    case 7: return {0, -1, -1, 0, h, w};  // transverse
    case 8: return {0, -1, 1, 0, 0, w};   // 90 degrees counter-clockwise
    default: return identity();
    }
}

AffineTransform AffineTransform::quarterTurns(int turns, double w, double h)
{
    switch (((turns % 4) + 4) % 4) {
    case 1: return exifOrientation(6, w, h);
    case 2: return exifOrientation(3, w, h);
    case 3: return exifOrientation(8, w, h);
    default: return identity();
    }
}

AffineTransform AffineTransform::then(const AffineTransform& o) const
{
    AffineTransform r;
    r.a = o.a * a + o.c * b;
    r.b = o.b * a + o.d * b;
    r.c = o.a * c + o.c * d;
    r.d = o.b * c + o.d * d;
    r.tx = o.a * tx + o.c * ty + o.tx;
    r.ty = o.b * tx + o.d * ty + o.ty;
    return r;
}

AffineTransform AffineTransform::inverted(bool* ok) const
{
    const double det = a * d - b * c;
    if (std::fabs(det) < 1e-15) {
        if (ok) *ok = false;
        return identity();
    }
    if (ok) *ok = true;
    AffineTransform r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    return r;
}

void AffineTransform::map(double x, double y, double& ox, double& oy) const
{
    ox = a * x + c * y + tx;
    oy = b * x + d * y + ty;
}

bool AffineTransform::isIdentity() const
{
    return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0;
}

std::unique_ptr<BitmapContext> BitmapContext::create(void* data, int width, int height,
                                                     int bitsPerComponent, size_t bytesPerRow,
                                                     ColorSpaceRef space, bool withAlpha)
{
    const int spp = withAlpha ? 4 : 3;
    if (!data || width <= 0 || height <= 0 || (bitsPerComponent != 8 && bitsPerComponent != 16) ||
        bytesPerRow < size_t(width) * spp * (bitsPerComponent / 8) ||
        (space && space->model() != ColorModel::RGB))
        return nullptr;
    std::unique_ptr<BitmapContext> c(new BitmapContext);
    c->m_data = static_cast<uint8_t*>(data);
    c->m_width = width;
    c->m_height = height;
    c->m_bits = bitsPerComponent;
    c->m_samples = spp;
    c->m_bytesPerRow = bytesPerRow;
    c->m_space = std::move(space);
    return c;
}

void BitmapContext::clear()
{
    const size_t rowBytes = size_t(m_width) * m_samples * (m_bits / 8);
    for (int y = 0; y < m_height; ++y)
        std::memset(m_data + size_t(y) * m_bytesPerRow, 0, rowBytes);
}

bool BitmapContext::drawUnscaled(const PixelView& src, const detail::ConvertTarget& target,
                                 const AffineTransform& M)
{
    // Only a whole-pixel translation: each source row lands on one device row as it is.
    const double tx = std::round(M.tx), ty = std::round(M.ty);
    if (std::fabs(M.a - 1) >= kEps || std::fabs(M.d - 1) >= kEps || std::fabs(M.b) >= kEps ||
        std::fabs(M.c) >= kEps || std::fabs(M.tx - tx) >= kEps || std::fabs(M.ty - ty) >= kEps ||
        std::fabs(tx) > 1e9 || std::fabs(ty) > 1e9)
        return false;
    detail::RGBARows rows;
    std::string error;
    if (!rows.init(src, target, error))
        return false; // the general road reports it
    const long x0 = long(tx), y0 = long(ty);
    const int bytes = m_bits / 8;
    const uint32_t maxv = bytes == 2 ? 65535 : 255;
    const long u0 = std::max(0L, -x0), u1 = std::min(long(src.width), long(m_width) - x0);
    if (u1 <= u0)
        return true;
    // Opaque pixels into a surface with alpha are written straight into its rows; anything else
    // is converted into one row and composited from there.
    const bool direct = rows.opaqueLayout() && m_samples == 4 && u0 == 0 && u1 == src.width;
    std::vector<uint8_t> line(direct ? 0 : size_t(src.width) * 4 * size_t(bytes));
    // Within the row, pixel u of the source is read before pixel u of the surface is written,
    // whichever road the row takes: a source that is the surface's own rows (same layout, no
    // offset) converts in place, with the result of drawing a copy of it, where it is opaque.
    for (long v = 0; v < src.height; ++v) {
        const long dy = v + y0;
        if (dy < 0 || dy >= m_height)
            continue;
        uint8_t* drow = m_data + size_t(dy) * m_bytesPerRow;
        bool opaque = true;
        // Opaque rows into an 8-bit RGB surface through the colour table are written straight
        // into its rows too (so an RGB image converts in place into its own rows).
        if (m_samples == 3 && bytes == 1 && u0 == 0 && u1 == src.width && rows.usesColourTable() &&
            rows.convertRGB(int(v), drow + size_t(x0) * 3))
            continue;
        if (direct) {
            rows.convert(int(v), drow + size_t(x0) * 4 * size_t(bytes), opaque);
            continue;
        }
        rows.convert(int(v), line.data(), opaque);
        if (opaque && m_samples == 4) {
            // Every alpha of the row is full: compositing copies the converted samples as they are.
            std::memcpy(drow + size_t(u0 + x0) * 4 * size_t(bytes), line.data() + size_t(u0) * 4 * size_t(bytes),
                        size_t(u1 - u0) * 4 * size_t(bytes));
            continue;
        }
        for (long u = u0; u < u1; ++u) {
            const size_t base = size_t(u + x0) * size_t(m_samples);
            const uint8_t* px = line.data() + size_t(u) * 4 * size_t(bytes);
            const uint32_t a = getSample(px, 3, bytes);
            if (a == maxv) {
                for (int s = 0; s < 3; ++s)
                    putSample(drow, base + size_t(s), bytes, getSample(px, size_t(s), bytes));
                if (m_samples == 4)
                    putSample(drow, base + 3, bytes, maxv);
                continue;
            }
            if (a == 0)
                continue;
            const uint32_t inv = maxv - a;
            for (int s = 0; s < m_samples; ++s) {
                const uint32_t sv = s < 3 ? getSample(px, size_t(s), bytes) : a;
                const uint32_t dv = getSample(drow, base + size_t(s), bytes);
                putSample(drow, base + size_t(s), bytes, std::min(maxv, sv + (dv * inv + maxv / 2) / maxv));
            }
        }
    }
    return true;
}

bool BitmapContext::drawImage(const PixelView& src, const Rect& dest)
{
    if (dest.width == 0 || dest.height == 0)
        return true;
    detail::ConvertTarget target;
    target.bits = m_bits;
    target.space = m_space;
    const int bytes = m_bits / 8;
    const uint32_t maxv = bytes == 2 ? 65535 : 255;
    const int W = src.width, H = src.height;
    std::vector<uint8_t> conv;
    bool opaque = true;
    std::string error;

    auto composite = [&](int dx, int dy, const uint8_t* rgba, size_t idx) {
        uint8_t* row = m_data + size_t(dy) * m_bytesPerRow;
        const size_t base = size_t(dx) * m_samples;
        const uint32_t a = getSample(rgba, idx * 4 + 3, bytes);
        if (opaque || a == maxv) {
            for (int s = 0; s < 3; ++s)
                putSample(row, base + size_t(s), bytes, getSample(rgba, idx * 4 + size_t(s), bytes));
            if (m_samples == 4)
                putSample(row, base + 3, bytes, maxv);
            return;
        }
        if (a == 0)
            return;
        const uint32_t inv = maxv - a;
        for (int s = 0; s < m_samples; ++s) {
            const uint32_t sv = s < 3 ? getSample(rgba, idx * 4 + size_t(s), bytes) : a;
            const uint32_t dv = getSample(row, base + size_t(s), bytes);
            putSample(row, base + size_t(s), bytes, std::min(maxv, sv + (dv * inv + maxv / 2) / maxv));
        }
    };

    // Source pixel space -> device pixels.
    const AffineTransform M = AffineTransform::scale(dest.width / W, dest.height / H)
                                  .then(AffineTransform::translation(dest.x, dest.y))
                                  .then(m_ctm);
    if (drawUnscaled(src, target, M))
        return true;
    if (!detail::convertToRGBA(src, target, conv, opaque, error))
        return false;
    const bool straight = std::fabs(M.b) < kEps && std::fabs(M.c) < kEps;
    const bool swapped = std::fabs(M.a) < kEps && std::fabs(M.d) < kEps;
    if (straight || swapped) {
        double xs[4], ys[4];
        M.map(0, 0, xs[0], ys[0]);
        M.map(W, 0, xs[1], ys[1]);
        M.map(0, H, xs[2], ys[2]);
        M.map(W, H, xs[3], ys[3]);
        const long bx0 = std::lround(*std::min_element(xs, xs + 4));
        const long bx1 = std::lround(*std::max_element(xs, xs + 4));
        const long by0 = std::lround(*std::min_element(ys, ys + 4));
        const long by1 = std::lround(*std::max_element(ys, ys + 4));
        const long tw = bx1 - bx0, th = by1 - by0;
        if (tw <= 0 || th <= 0)
            return true;
        // Size of the source after scaling, still in its own axes.
        const long sw = swapped ? th : tw;
        const long sh = swapped ? tw : th;
        std::string limitError;
        if (!detail::checkLimits(sw, sh, limitError))
            return false;
        const std::vector<uint8_t>* pix = &conv;
        std::vector<uint8_t> scaled;
        if (sw != W || sh != H) {
            scaled = resample(conv, W, H, int(sw), int(sh), bytes, m_smooth);
            pix = &scaled;
        }
        const bool flipX = straight ? M.a < 0 : M.c < 0; // device x runs against the source axis
        const bool flipY = straight ? M.d < 0 : M.b < 0;
        for (long v = 0; v < sh; ++v) {
            for (long u = 0; u < sw; ++u) {
                long dx, dy;
                if (straight) {
                    dx = flipX ? sw - 1 - u : u;
                    dy = flipY ? sh - 1 - v : v;
                } else {
                    dx = flipX ? sh - 1 - v : v;
                    dy = flipY ? sw - 1 - u : u;
                }
                dx += bx0;
                dy += by0;
                if (dx < 0 || dy < 0 || dx >= m_width || dy >= m_height)
                    continue;
                composite(int(dx), int(dy), pix->data(), size_t(v) * size_t(sw) + size_t(u));
            }
        }
        return true;
    }

    // General transform: sample the source at the inverse-mapped centre of each device pixel.
    bool ok = false;
    const AffineTransform inv = M.inverted(&ok);
    if (!ok)
        return true;
    const double scale = std::sqrt(std::fabs(M.a * M.d - M.b * M.c));
    const int ss = m_smooth ? std::min(4, std::max(1, int(std::ceil(1.0 / std::max(scale, 1e-6))))) : 1;
    double xs[4], ys[4];
    M.map(0, 0, xs[0], ys[0]);
    M.map(W, 0, xs[1], ys[1]);
    M.map(0, H, xs[2], ys[2]);
    M.map(W, H, xs[3], ys[3]);
    const int x0 = std::max(0, int(std::floor(*std::min_element(xs, xs + 4))));
    const int x1 = std::min(m_width, int(std::ceil(*std::max_element(xs, xs + 4))));
    const int y0 = std::max(0, int(std::floor(*std::min_element(ys, ys + 4))));
    const int y1 = std::min(m_height, int(std::ceil(*std::max_element(ys, ys + 4))));
    std::vector<uint8_t> px(4 * size_t(bytes));
    auto sampleAt = [&](double u, double v, double acc[4]) {
        // Bilinear between pixel centres, clamped at the edges.
        const double fu = std::min(std::max(u - 0.5, 0.0), double(W - 1));
        const double fv = std::min(std::max(v - 0.5, 0.0), double(H - 1));
        const int iu = int(fu), iv = int(fv);
        const int iu1 = std::min(iu + 1, W - 1), iv1 = std::min(iv + 1, H - 1);
        const double tu = fu - iu, tv = fv - iv;
        for (int s = 0; s < 4; ++s) {
            const double p00 = getSample(conv.data(), (size_t(iv) * W + iu) * 4 + size_t(s), bytes);
            const double p10 = getSample(conv.data(), (size_t(iv) * W + iu1) * 4 + size_t(s), bytes);
            const double p01 = getSample(conv.data(), (size_t(iv1) * W + iu) * 4 + size_t(s), bytes);
            const double p11 = getSample(conv.data(), (size_t(iv1) * W + iu1) * 4 + size_t(s), bytes);
            acc[s] += (p00 * (1 - tu) + p10 * tu) * (1 - tv) + (p01 * (1 - tu) + p11 * tu) * tv;
        }
    };
    const bool wasOpaque = opaque;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            double acc[4] = {0, 0, 0, 0};
            int inside = 0;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    double u, v;
                    inv.map(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss, u, v);
                    if (u < 0 || v < 0 || u >= W || v >= H)
                        continue;
                    if (m_smooth) {
                        sampleAt(u, v, acc);
                    } else {
                        const size_t i = (size_t(v) * W + size_t(u)) * 4;
                        for (int s = 0; s < 4; ++s)
                            acc[s] += getSample(conv.data(), i + size_t(s), bytes);
                    }
                    ++inside;
                }
            }
            if (inside == 0)
                continue;
            // Samples outside the source count as transparent, which smooths the turned edges.
            const double n = double(ss * ss);
            for (int s = 0; s < 4; ++s)
                putSample(px.data(), size_t(s), bytes, uint32_t(std::min(double(maxv), acc[s] / n + 0.5)));
            opaque = wasOpaque && inside == ss * ss;
            composite(x, y, px.data(), 0);
        }
    }
    return true;
}

} // namespace imageio
