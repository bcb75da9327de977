#include "platform/BitmapScaling.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace imageio;

namespace bitmapscaling {

Bitmap downscaleArea(const Bitmap& src, int maxDim)
{
    const double m = std::min(1.0, std::min(double(maxDim) / src.width, double(maxDim) / src.height));
    Bitmap out;
    out.width = std::max(1, int(src.width * m));
    out.height = std::max(1, int(src.height * m));
    out.bitsPerSample = src.bitsPerSample;
    out.samplesPerPixel = src.samplesPerPixel;
    out.hasAlpha = src.hasAlpha;
    const int bytes = src.bitsPerSample / 8, spp = src.samplesPerPixel;
    out.bytesPerRow = size_t(out.width) * spp * bytes;
    out.pixels.assign(out.bytesPerRow * size_t(out.height), 0);
    std::vector<int> xs(size_t(out.width) + 1);
    for (int x = 0; x <= out.width; ++x)
        xs[size_t(x)] = int(int64_t(x) * src.width / out.width);
    std::vector<uint64_t> acc(size_t(out.width) * spp);
    for (int y = 0; y < out.height; ++y) {
        const int y0 = int(int64_t(y) * src.height / out.height), y1 = int(int64_t(y + 1) * src.height / out.height);
        std::fill(acc.begin(), acc.end(), 0);
        for (int sy = y0; sy < std::max(y1, y0 + 1); ++sy) {
            const uint8_t* row = src.row(sy);
            for (int x = 0; x < out.width; ++x) {
                uint64_t* a = &acc[size_t(x) * spp];
                for (int sx = xs[size_t(x)]; sx < std::max(xs[size_t(x) + 1], xs[size_t(x)] + 1); ++sx) {
                    const uint8_t* p = row + size_t(sx) * spp * bytes;
                    for (int c = 0; c < spp; ++c) {
                        if (bytes == 1) {
                            a[c] += p[c];
                        } else {
                            uint16_t v;
                            std::memcpy(&v, p + c * 2, 2);
                            a[c] += v;
                        }
                    }
                }
            }
        }
        uint8_t* dst = out.row(y);
        const int rows = std::max(1, y1 - y0);
        for (int x = 0; x < out.width; ++x) {
            const int cols = std::max(1, xs[size_t(x) + 1] - xs[size_t(x)]);
            const uint64_t n = uint64_t(rows) * uint64_t(cols);
            for (int c = 0; c < spp; ++c) {
                const uint64_t v = (acc[size_t(x) * spp + c] + n / 2) / n;
                if (bytes == 1) {
                    dst[size_t(x) * spp + c] = uint8_t(v);
                } else {
                    const uint16_t s = uint16_t(v);
                    std::memcpy(dst + (size_t(x) * spp + c) * 2, &s, 2);
                }
            }
        }
    }
    return out;
}

Bitmap toRGBA8(const Bitmap& src)
{
    Bitmap out;
    out.width = src.width;
    out.height = src.height;
    out.bitsPerSample = 8;
    out.samplesPerPixel = 4;
    out.hasAlpha = true;
    out.bytesPerRow = size_t(src.width) * 4;
    out.pixels.resize(out.bytesPerRow * size_t(src.height));
    const int bytes = src.bitsPerSample / 8, spp = src.samplesPerPixel;
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* s = src.row(y);
        uint8_t* d = out.row(y);
        for (int x = 0; x < src.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                uint32_t v = 255;
                if (c < spp) {
                    if (bytes == 1) {
                        v = s[size_t(x) * spp + c];
                    } else {
                        uint16_t w;
                        std::memcpy(&w, s + (size_t(x) * spp + c) * 2, 2);
                        v = (uint32_t(w) * 255u + 32767u) / 65535u;
                    }
                    if (c == 3 && !src.hasAlpha)
                        v = 255;
                }
                d[size_t(x) * 4 + c] = uint8_t(v);
            }
        }
    }
    return out;
}

} // namespace bitmapscaling
