// Red pupils: found as red-dominant, round, isolated blobs inside an eye (whites of the eye around
// them); corrected by taking the red channel down to the other two and darkening the blob with a
// soft edge.
#include "RedEye.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kBadRecord = 0x80000001u;
constexpr uint32_t kNoMemory = 0x80000002u;

// Where the colour samples of one pixel lie, in units of the sample size.
struct Layout {
    int bytesPerSample = 1;
    int samplesPerPixel = 3;
    int red = 0, green = 1, blue = 2;
};

bool layoutOf(int32_t format, Layout& l)
{
    switch (format) {
    case RE_FMT_RGB24: l = {1, 3, 0, 1, 2}; return true;
    case RE_FMT_BGR24: l = {1, 3, 2, 1, 0}; return true;
    case RE_FMT_RGBA32: l = {1, 4, 0, 1, 2}; return true;
    case RE_FMT_BGRA32: l = {1, 4, 2, 1, 0}; return true;
    case RE_FMT_RGB48: l = {2, 3, 0, 1, 2}; return true;
    case RE_FMT_BGR48: l = {2, 3, 2, 1, 0}; return true;
    case RE_FMT_RGBA64: l = {2, 4, 0, 1, 2}; return true;
    default: return false;
    }
}

bool usable(const RE_IMAGE* image, Layout& l)
{
    if (!image || image->size != int32_t(sizeof(RE_IMAGE)) || !image->pixels || image->width <= 0 ||
        image->height <= 0 || !layoutOf(image->format, l))
        return false;
    return int64_t(image->stride) >= int64_t(image->width) * l.samplesPerPixel * l.bytesPerSample;
}

// Samples scaled to 0..255 whatever the depth.
struct Rgb {
    int r, g, b;
};

inline int sampleAt(const uint8_t* p, int index, int bytes)
{
    if (bytes == 1)
        return p[index];
    uint16_t v;
    std::memcpy(&v, p + index * 2, 2);
    return v >> 8;
}

inline Rgb pixelAt(const RE_IMAGE* im, const Layout& l, int x, int y)
{
    const uint8_t* p = im->pixels + size_t(y) * size_t(im->stride) + size_t(x) * l.samplesPerPixel * l.bytesPerSample;
    return {sampleAt(p, l.red, l.bytesPerSample), sampleAt(p, l.green, l.bytesPerSample),
            sampleAt(p, l.blue, l.bytesPerSample)};
}

// A pupil lit by a flash: bright red clearly above both other channels.
inline bool isRed(const Rgb& c)
{
    const int other = std::max(c.g, c.b);
    return c.r >= 90 && c.r - other >= 45 && c.r * 10 >= (c.g + c.b) * 9;
}

void listInit(tagRE_LIST* list)
{
    list->next = list;
    list->prev = list;
}

void listAppend(tagRE_LIST* list, RE_REGION* region)
{
    if (!list->next || !list->prev)
        listInit(list);
    region->link.prev = list->prev;
    region->link.next = list;
    list->prev->next = &region->link;
    list->prev = &region->link;
}

struct Blob {
    int minX, minY, maxX, maxY;
    int area;
};

// The white of an eye: bright and nearly without colour.
inline bool isEyeWhite(const Rgb& c)
{
    const int lo = std::min(c.r, std::min(c.g, c.b)), hi = std::max(c.r, std::max(c.g, c.b));
    return lo >= 150 && hi - lo <= 50;
}

// Connected red areas of the region of interest (4-connectivity), each with its box and area;
// `eyeWhite` marks the pixels that may be the white of an eye.
std::vector<Blob> redBlobs(const RE_IMAGE* im, const Layout& l, const RE_ROI& roi, std::vector<uint8_t>& red,
                           std::vector<uint8_t>& eyeWhite)
{
    const int w = roi.width, h = roi.height;
    red.assign(size_t(w) * h, 0);
    eyeWhite.assign(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = pixelAt(im, l, roi.x + x, roi.y + y);
            red[size_t(y) * w + x] = isRed(c) ? 1 : 0;
            eyeWhite[size_t(y) * w + x] = isEyeWhite(c) ? 1 : 0;
        }

    std::vector<Blob> blobs;
    std::vector<int> stack;
    std::vector<uint8_t> seen(red.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t start = size_t(y) * w + x;
            if (!red[start] || seen[start])
                continue;
            Blob b{x, y, x, y, 0};
            stack.assign(1, int(start));
            seen[start] = 1;
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                const int px = i % w, py = i / w;
                ++b.area;
                b.minX = std::min(b.minX, px);
                b.maxX = std::max(b.maxX, px);
                b.minY = std::min(b.minY, py);
                b.maxY = std::max(b.maxY, py);
                const int nx[4] = {px - 1, px + 1, px, px};
                const int ny[4] = {py, py, py - 1, py + 1};
                for (int k = 0; k < 4; ++k) {
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h)
                        continue;
                    const size_t j = size_t(ny[k]) * w + nx[k];
                    if (red[j] && !seen[j]) {
                        seen[j] = 1;
                        stack.push_back(int(j));
                    }
                }
            }
            blobs.push_back(b);
        }
    }
    return blobs;
}

// Round, compact and standing alone: red lips, clothes or skies fail one of these.
bool looksLikePupil(const Blob& b, const std::vector<uint8_t>& red, const std::vector<uint8_t>& eyeWhite, int w,
                    int h, int64_t imageArea)
{
    const int bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
    if (b.area < 6 || int64_t(b.area) * 500 > imageArea)
        return false;
    if (std::max(bw, bh) > 2 * std::min(bw, bh))
        return false;
    if (b.area * 100 < bw * bh * 45)
        return false;
    // The ring around the blob (one blob size on each side) must be almost free of red.
    const int x0 = std::max(0, b.minX - bw), x1 = std::min(w - 1, b.maxX + bw);
    const int y0 = std::max(0, b.minY - bh), y1 = std::min(h - 1, b.maxY + bh);
    int ring = 0, ringRed = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            if (x >= b.minX && x <= b.maxX && y >= b.minY && y <= b.maxY)
                continue;
            ++ring;
            ringRed += red[size_t(y) * w + x];
        }
    if (ring == 0 || ringRed * 100 > ring * 12)
        return false;
    // An eye around it: within two blob sizes on each side some bright, nearly neutral pixels
    // (the whites of the eye) must show. Red lamps, berries and paintwork have none.
    const int ex0 = std::max(0, b.minX - 2 * bw), ex1 = std::min(w - 1, b.maxX + 2 * bw);
    const int ey0 = std::max(0, b.minY - 2 * bh), ey1 = std::min(h - 1, b.maxY + 2 * bh);
    int around = 0, white = 0;
    for (int y = ey0; y <= ey1; ++y)
        for (int x = ex0; x <= ex1; ++x) {
            if (x >= b.minX && x <= b.maxX && y >= b.minY && y <= b.maxY)
                continue;
            ++around;
            white += eyeWhite[size_t(y) * w + x];
        }
    return around > 0 && white * 100 >= around * 3;
}

// Eyes come in pairs: another pupil of a similar size lies beside this one, a few pupil widths
// away and roughly level with it (a head tilted by up to about 20 degrees).
bool hasPartner(const std::vector<Blob>& pupils, size_t i)
{
    const Blob& a = pupils[i];
    const double ax = (a.minX + a.maxX) / 2.0, ay = (a.minY + a.maxY) / 2.0;
    for (size_t j = 0; j < pupils.size(); ++j) {
        if (j == i)
            continue;
        const Blob& b = pupils[j];
        if (b.area * 5 < a.area * 2 || a.area * 5 < b.area * 2)
            continue;
        const double size = ((a.maxX - a.minX + 1) + (b.maxX - b.minX + 1)) / 2.0;
        const double dx = std::abs((b.minX + b.maxX) / 2.0 - ax), dy = std::abs((b.minY + b.maxY) / 2.0 - ay);
        if (dx >= 3.0 * size && dx <= 16.0 * size && dy <= 0.4 * dx)
            return true;
    }
    return false;
}

void correctRegion(RE_IMAGE* im, const Layout& l, const RE_REGION& region)
{
    const double sx = region.imageWidth > 0 ? double(im->width) / region.imageWidth : 1.0;
    const double sy = region.imageHeight > 0 ? double(im->height) / region.imageHeight : 1.0;
    const double cx = (region.x + region.width / 2.0) * sx;
    const double cy = (region.y + region.height / 2.0) * sy;
    // The ellipse of the box, a little larger so the red fringe goes as well.
    const double rx = std::max(1.0, region.width * sx * 0.6);
    const double ry = std::max(1.0, region.height * sy * 0.6);
    const int x0 = std::max(0, int(std::floor(cx - rx * 1.2))), x1 = std::min(im->width - 1, int(std::ceil(cx + rx * 1.2)));
    const int y0 = std::max(0, int(std::floor(cy - ry * 1.2))), y1 = std::min(im->height - 1, int(std::ceil(cy + ry * 1.2)));
    const int maxv = l.bytesPerSample == 2 ? 65535 : 255;
    for (int y = y0; y <= y1; ++y) {
        uint8_t* row = im->pixels + size_t(y) * size_t(im->stride);
        for (int x = x0; x <= x1; ++x) {
            uint8_t* p = row + size_t(x) * l.samplesPerPixel * l.bytesPerSample;
            int v[3];
            const int idx[3] = {l.red, l.green, l.blue};
            for (int c = 0; c < 3; ++c) {
                if (l.bytesPerSample == 1) {
                    v[c] = p[idx[c]];
                } else {
                    uint16_t s;
                    std::memcpy(&s, p + idx[c] * 2, 2);
                    v[c] = s;
                }
            }
            const int other = (v[1] + v[2]) / 2;
            if (v[0] <= other)
                continue; // not red: iris or eye white at the fringe stays
            // The distance only for red pixels: most of the box around a pupil is not red.
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double weight = d <= 0.8 ? 1.0 : d >= 1.2 ? 0.0 : (1.2 - d) / 0.4;
            if (weight <= 0.0)
                continue;
            // Red down to the other channels, then the whole pupil a shade darker.
            const double nr = std::min<double>(v[0], other) * 0.75;
            const double ng = v[1] * 0.75, nb = v[2] * 0.75;
            const double out[3] = {v[0] + (nr - v[0]) * weight, v[1] + (ng - v[1]) * weight, v[2] + (nb - v[2]) * weight};
            for (int c = 0; c < 3; ++c) {
                const int o = std::clamp(int(std::lround(out[c])), 0, maxv);
                if (l.bytesPerSample == 1) {
                    p[idx[c]] = uint8_t(o);
                } else {
                    const uint16_t s = uint16_t(o);
                    std::memcpy(p + idx[c] * 2, &s, 2);
                }
            }
        }
    }
}

} // namespace

extern "C" {

uint32_t ReDetectAutoEx(const RE_IMAGE* image, RE_EXTRA_INFO* extra, const RE_ROI* roi,
                        RE_PROGRESS progress, void* user, uint32_t /*flags*/, tagRE_LIST* list)
{
    Layout l;
    if (!usable(image, l) || !list)
        return kBadRecord;
    if (extra && extra->size != int32_t(sizeof(RE_EXTRA_INFO)))
        return kBadRecord;
    if (!list->next || !list->prev)
        listInit(list);
    RE_ROI area{0, 0, image->width, image->height};
    if (roi) {
        area.x = std::clamp(roi->x, 0, image->width);
        area.y = std::clamp(roi->y, 0, image->height);
        area.width = std::clamp(roi->width, 0, image->width - area.x);
        area.height = std::clamp(roi->height, 0, image->height - area.y);
        if (area.width == 0 || area.height == 0)
            return 0;
    }
    const int targetW = image->targetWidth > 0 ? image->targetWidth : image->width;
    const int targetH = image->targetHeight > 0 ? image->targetHeight : image->height;
    const double sx = double(targetW) / image->width, sy = double(targetH) / image->height;
    std::vector<uint8_t> red, eyeWhite;
    std::vector<Blob> blobs;
    try {
        blobs = redBlobs(image, l, area, red, eyeWhite);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    const int64_t imageArea = int64_t(image->width) * image->height;
    std::vector<Blob> pupils;
    for (size_t i = 0; i < blobs.size(); ++i) {
        if (progress && progress(user, uint32_t(i), uint32_t(blobs.size())) != 0)
            break;
        if (looksLikePupil(blobs[i], red, eyeWhite, area.width, area.height, imageArea))
            pupils.push_back(blobs[i]);
    }
    for (size_t i = 0; i < pupils.size(); ++i) {
        const Blob& b = pupils[i];
        if (!hasPartner(pupils, i))
            continue;
        RE_REGION* r = static_cast<RE_REGION*>(std::calloc(1, sizeof(RE_REGION)));
        if (!r)
            return kNoMemory;
        r->x = int32_t(std::floor((area.x + b.minX) * sx));
        r->y = int32_t(std::floor((area.y + b.minY) * sy));
        r->width = std::max(1, int32_t(std::ceil((b.maxX - b.minX + 1) * sx)));
        r->height = std::max(1, int32_t(std::ceil((b.maxY - b.minY + 1) * sy)));
        r->imageWidth = targetW;
        r->imageHeight = targetH;
        listAppend(list, r);
    }
    return 0;
}

uint32_t ReCorrectRegions(RE_IMAGE* image, tagRE_LIST* list, RE_PROGRESS progress, void* user,
                          uint32_t /*flags*/)
{
    Layout l;
    if (!usable(image, l) || !list)
        return kBadRecord;
    if (!list->next || list->next == list)
        return 0;
    uint32_t i = 0;
    for (tagRE_LIST* n = list->next; n && n != list; n = n->next, ++i) {
        if (progress && progress(user, i, 0) != 0)
            break;
        correctRegion(image, l, *reinterpret_cast<RE_REGION*>(n));
    }
    return 0;
}

uint32_t ReCorrectAuto(RE_IMAGE* image, const RE_ROI* roi, RE_PROGRESS progress, void* user,
                       uint32_t flags, uint32_t /*strength*/)
{
    tagRE_LIST list;
    listInit(&list);
    RE_IMAGE own = *image;
    own.targetWidth = own.targetHeight = 0;
    uint32_t r = ReDetectAutoEx(&own, nullptr, roi, progress, user, flags, &list);
    if (r == 0)
        r = ReCorrectRegions(image, &list, progress, user, flags);
    ReListEmpty(&list);
    return r;
}

uint32_t ReListEmpty(tagRE_LIST* list)
{
    if (!list)
        return kBadRecord;
    tagRE_LIST* n = list->next;
    while (n && n != list) {
        tagRE_LIST* next = n->next;
        std::free(n);
        n = next;
    }
    listInit(list);
    return 0;
}

} // extern "C"
