/*
 * Builds 8-bit grey masks from layer mask descriptions, blends two images through them, and
 * derives oval masks and markers from face landmarks. A shape is drawn centred in a square, placed
 * on a canvas with the picture's aspect, then stretched over the crop rectangle of the full image.
 * The scale reported by the first stage must reach the second unchanged, since the shape was
 * shrunk by it. Stages exchange new[] buffers that the caller releases with delete[]. The blend
 * takes the mask value as the weight of its first image and writes into its second, so 255 selects
 * the first before inversion.
 */
#include "parameters/LayerMasks.h"

#include "parameters/CropGeometry.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A shape drawn into a temporary area larger than this would only be squeezed into the unit mask
// again; degenerate aspect ratios in a preset must not make it allocate without bound.
constexpr int kMaxDrawArea = 16384;

QImage greyImage(const uint8_t* data, int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    // Rows are copied singly because QImage pads scan lines to four bytes while the source is
    // packed: a width of 1022 occupies 1024 bytes per line.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), data + size_t(y) * size_t(width), size_t(width));
    return image;
}

uint8_t* copyOut(const QImage& image)
{
    uint8_t* out = new uint8_t[size_t(image.width()) * size_t(image.height())];
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out + size_t(y) * size_t(image.width()), image.constScanLine(y), size_t(image.width()));
    return out;
}

// Draws a circle into an area stretched along one side, so that squeezing it back to n x n yields
// the ellipse. Values run from 0 inside to 255 outside.
void renderRadial(uint8_t* unit, int n, float w, float h, float feather)
{
    // The negated tests also catch NaN. The caller's buffer then stays as it was filled, entirely
    // 255.
    if (!(w > 0.0f) || !(h > 0.0f))
        return;
    int cols = n, rows = n;
    double radius;
    if (w == h) {
        radius = n * double(w) / 2.0;
    } else if (w > h) {
        // With n = 1024, w = 0.5 and h = 0.25 the area is 1024 x 2048 and the radius 256: the
        // circle covers half the columns and a quarter of the rows.
        rows = int(std::min<double>(kMaxDrawArea, double(n) * w / h));
        radius = n * double(w) / 2.0;
    } else {
        cols = int(std::min<double>(kMaxDrawArea, double(n) * h / w));
        radius = n * double(h) / 2.0;
    }
    // The feather is the share of the radius used by the ramp. At 0 the inner radius equals the
    // outer one, and the two tests below then catch each distance before the ramp could divide by
    // zero.
    const double inner = (1.0 - feather) * radius;
    std::vector<uint8_t> area(size_t(cols) * size_t(rows), 255);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const double dx = j - cols / 2, dy = i - rows / 2;
            const double d = std::sqrt(dx * dx + dy * dy);
            uint8_t v;
            if (d >= radius)
                v = 255;
            else if (d <= inner)
                v = 0;
            else
                v = uint8_t(std::clamp(255.0 - (radius - d) * 255.0 / (radius - inner), 0.0, 255.0));
            area[size_t(i) * size_t(cols) + size_t(j)] = v;
        }
    }
    if (cols == n && rows == n)
        std::memcpy(unit, area.data(), area.size());
    else
        resizeToUnitMask(unit, area.data(), cols, rows, n);
}

// Draws in an area with the picture's aspect, so that corners and feather have equal extent in
// both directions once the square mask is stretched to the canvas again.
void renderRoundRect(uint8_t* unit, int n, float aspect, const LMVMask& m)
{
    int cols = n, rows = n;
    if (aspect > 1.0f)
        cols = int(std::min<double>(kMaxDrawArea, double(n) * aspect));
    else if (aspect > 0.0f)
        rows = int(std::min<double>(kMaxDrawArea, double(n) / aspect));
    // Radius and feather are fractions of the area's width, for vertical distances too.
    const int e = cols;
    std::vector<uint8_t> area(size_t(cols) * size_t(rows), 255);
    // For n = 1024, aspect 1.5 and width 0.5 there are 1536 columns and the rectangle spans 384 to
    // 1152.
    const int left = int((0.5 - m.width / 2.0) * cols), right = int((0.5 + m.width / 2.0) * cols);
    const int top = int((0.5 - m.height / 2.0) * rows), bottom = int((0.5 + m.height / 2.0) * rows);
    // Capped at half of either side, so the ramps of opposite edges cannot overlap.
    const int f = std::max(0, std::min({(right - left) / 2, (bottom - top) / 2, int(m.feather * e)}));
    const double r = double(e) * m.radius;
    // Shades by the distance to the corner circle's centre: 255 from the radius outwards, 0 once
    // the feather is crossed. The test for f == 0 keeps the division below valid.
    auto corner = [&](int x, int y, double cx, double cy) -> uint8_t {
        const double d = std::hypot(x - cx, y - cy);
        if (d >= r)
            return 255;
        if (d <= r - f || f == 0)
            return 0;
        return uint8_t(std::clamp(255.0 - (r - d) * 255.0 / f, 0.0, 255.0));
    };
    // Takes the pixel distance from a straight edge. With f = 10, distance 0 gives 255, distance 4
    // gives 153, and 10 or more gives 0.
    auto ramp = [&](int distance) -> uint8_t {
        return (f > 0 && distance < f) ? uint8_t(std::clamp(255 - distance * 255 / f, 0, 255)) : 0;
    };
    for (int y = std::max(0, top); y < std::min(rows, bottom); ++y) {
        for (int x = std::max(0, left); x < std::min(cols, right); ++x) {
            uint8_t v;
            const bool leftCorner = x < left + r, rightCorner = x >= right - r;
            // Rows within a corner radius of the top or bottom are settled first; the side ramps
            // further down serve just the rows between them.
            if (y < top + r) {
                if (leftCorner || rightCorner)
                    v = corner(x, y, leftCorner ? left + r : right - r, top + r);
                else
                    v = ramp(y - top);
            } else if (y >= bottom - r) {
                if (leftCorner || rightCorner)
                    v = corner(x, y, leftCorner ? left + r : right - r, bottom - r);
                else
                    v = ramp(bottom - y);
            } else if (f > 0 && x < left + f) {
                v = uint8_t(std::clamp(255 - (x - left) * 255 / f, 0, 255));
            } else if (f > 0 && x > right - f) {
                v = uint8_t(std::clamp((x - (right - f)) * 255 / f, 0, 255));
            } else {
                v = 0;
            }
            area[size_t(y) * size_t(cols) + size_t(x)] = v;
        }
    }
    resizeToUnitMask(unit, area.data(), cols, rows, n);
}

QPainter::RenderHints hintsFor(int quality)
{
    return quality >= 1 ? QPainter::SmoothPixmapTransform : QPainter::RenderHints();
}

} // namespace

// Stretches a packed grey image to size x size without keeping its aspect; the callers rely on
// this to undo the proportions of their drawing area.
void resizeToUnitMask(uint8_t* dst, const uint8_t* src, int srcWidth, int srcHeight, int size)
{
    QImage canvas(size, size, QImage::Format_Grayscale8);
    canvas.fill(255);
    {
        // The inner block ends the painter before the canvas rows are read.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRectF(0, 0, size, size), greyImage(src, srcWidth, srcHeight));
    }
    for (int y = 0; y < size; ++y)
        std::memcpy(dst + size_t(y) * size_t(size), canvas.constScanLine(y), size_t(size));
}

// Returns a size x size mask with the shape in the middle; position and angle are left to
// allocUnitMask. A null mask gives 255 throughout and a scale of 1.
uint8_t* allocPrimitiveMask(const LMVMask* mask, float aspect, float* scaleOut, int size)
{
    const int n = std::max(1, size);
    uint8_t* unit = new uint8_t[size_t(n) * size_t(n)];
    std::memset(unit, 255, size_t(n) * size_t(n));
    if (!mask) {
        if (scaleOut)
            *scaleOut = 1.0f;
        return unit;
    }
    LMVMask m = *mask;
    float c;
    if (m.type == MASK_RADIAL || m.type == MASK_ROUNDRECT)
        c = std::max(m.width, m.height);
    else
        c = aspect > 1.0f ? aspect : (aspect > 0.0f ? 1.0f / aspect : 1.0f);
    // After division by this factor the longer side of a radial or rounded shape takes at most two
    // thirds of the square. Width 0.8 and height 0.4 give c = 1.2 and are drawn as 0.667 and
    // 0.333. Factors up to 1 are replaced by 1, so small shapes are not enlarged.
    c = 1.5f * c;
    if (c > 1.0f && std::isfinite(c)) {
        m.width /= c;
        m.height /= c;
        m.radius /= c;
        m.feather /= c;
    } else {
        c = 1.0f;
    }
    if (scaleOut)
        *scaleOut = c;

    switch (m.type) {
    case MASK_RADIAL:
        renderRadial(unit, n, m.width, m.height, m.feather);
        break;
    case MASK_TOP: {
        // Rows above g keep 255, the next t rows fall towards 0, and the rest become 0. With a
        // scaled height of 0.1 and feather of 0.2 at n = 1024, g is 409 and t is 204.
        const int g = std::clamp(int((0.5 - m.height) * n), 0, n - 1);
        int t = std::max(0, int(double(n) * m.feather));
        // Shortens the ramp to end inside the mask. If t becomes 0 the ramp branch is not reached,
        // so nothing divides by zero.
        if (g + t >= n)
            t = n - 1 - g;
        for (int i = g; i < n; ++i) {
            const uint8_t v = i < g + t ? uint8_t(std::clamp(255.0 - double(i - g) * 255.0 / t, 0.0, 255.0)) : 0;
            std::memset(unit + size_t(i) * size_t(n), v, size_t(n));
        }
        break;
    }
    case MASK_BOTTOM: {
        double kd = (double(m.height) + 0.5) * n;
        // A height that is not finite gives -1, which skips the loop and leaves the mask at 255.
        int k = std::isfinite(kd) ? int(std::clamp(kd, -1.0, double(n))) : -1;
        if (k >= n)
            k = n - 1;
        int t = std::clamp(int(double(n) * m.feather), 0, std::max(0, k));
        // The reverse of the top mask: 0 down to row k - t, then a ramp rising towards 255 at row
        // k.
        for (int i = 0; i < k; ++i) {
            const uint8_t v = i < k - t ? 0 : uint8_t(std::clamp(double(i - (k - t)) * 255.0 / t, 0.0, 255.0));
            std::memset(unit + size_t(i) * size_t(n), v, size_t(n));
        }
        break;
    }
    case MASK_ROUNDRECT:
        renderRoundRect(unit, n, aspect, m);
        break;
    default:
        break;
    }

    // Uses the caller's mask, since m holds scaled sizes. Transparency pulls the shape towards the
    // value that stands for no effect: at 0.5 the inside of a plain radial mask goes from 0 to
    // 127, while other masks have their 255 lowered to 127.
    const float f = std::max(0.0f, 1.0f - mask->transparency);
    if (f < 1.0f) {
        const bool towardWhite = mask->type == MASK_RADIAL && !mask->invert;
        for (size_t i = 0; i < size_t(n) * size_t(n); ++i)
            unit[i] = towardWhite ? uint8_t(255.0f - (255 - unit[i]) * f) : uint8_t(unit[i] * f);
    }
    return unit;
}

// Needs the same size and mask as allocPrimitiveMask, plus its scale. Without a unit mask the
// canvas is flat. The reported width and height can be exchanged against the aspect, because a
// quarter turn in the crop swaps them.
uint8_t* allocUnitMask(const LMVMask* mask, const uint8_t* unitMask, float aspect, float scale,
                       const LMVCropSettings* crop, int* widthOut, int* heightOut, int size, int quality)
{
    const int n = std::max(1, size);
    int w = n, h = n;
    if (aspect > 1.0f)
        w = int(std::min<double>(kMaxDrawArea, double(n) * aspect));
    else if (aspect > 0.0f)
        h = int(std::min<double>(kMaxDrawArea, double(n) / aspect));
    const LMVMask m = mask ? *mask : LMVMask{MASK_ALL, 0.5f, 0.5f, 1, 1, 0, 0, 0, 0, false};
    // The value for canvas pixels that the placed square does not reach. For an inverted radial
    // mask it equals the dimmed outside of the square, for example 127 at transparency 0.5, so no
    // border shows.
    int fill = 255;
    if (m.type == MASK_BOTTOM)
        fill = 0;
    else if (m.type == MASK_RADIAL && m.invert)
        fill = int((1.0f - m.transparency) * 255.0f);
    QImage canvas(w, h, QImage::Format_Grayscale8);
    canvas.fill(QColor(fill, fill, fill));
    if (unitMask) {
        QPainter p(&canvas);
        p.setRenderHints(hintsFor(quality));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The drawing system of the masks has y upward; Qt's has y downward, so the vertical shift
        // changes sign and a clockwise turn is a positive Qt rotation.
        QTransform t;
        // Qt applies these calls to a point in reverse order: centre to origin, scale, turn, then
        // move to the mask's centre. A centerY of 0.75 on a canvas 1000 high lands at row 250.
        t.translate(w / 2.0 + (m.centerX - 0.5) * w, h / 2.0 - (m.centerY - 0.5) * h);
        t.rotate(m.angle);
        t.scale(scale, scale);
        t.translate(-w / 2.0, -h / 2.0);
        p.setTransform(t);
        const QImage unit = greyImage(unitMask, n, n);
        // Rows of these masks are constant, so widening the image changes just its reach: four
        // canvas widths, starting an eighth to the left.
        if (m.type == MASK_TOP || m.type == MASK_BOTTOM)
            p.drawImage(QRectF(-(w / 8), 0, 4.0 * w, h), unit);
        else
            p.drawImage(QRectF(0, 0, w, h), unit);
    }
    const bool turned = crop && (crop->bFlipX || crop->bFlipY || crop->crop_alpha != 0.0f);
    if (turned) {
        float a = crop->crop_alpha;
        if (!std::isfinite(a))
            a = 0.0f;
        // Folds the angle into one turn, so -90 becomes 270 and three quarter turns. A tiny
        // negative angle can round to 360 and give q = 4, which the modulo below treats as no
        // turn. What exceeds a whole quarter is dropped here.
        a = std::fmod(a, 360.0f);
        if (a < 0.0f)
            a += 360.0f;
        const int q = int(a / 90.0f);
        const int w2 = (q % 2) ? h : w, h2 = (q % 2) ? w : h;
        QTransform t;
        // The offsets bring the turned canvas back to positive coordinates. For a 300 x 200 canvas
        // case 1 sends the top left corner to (0, 300), the bottom left of the 200 x 300 result.
        switch (q % 4) {
        case 1: t = QTransform(0, -1, 1, 0, 0, w); break;  // quarter turn counter-clockwise
        case 2: t = QTransform(-1, 0, 0, -1, w, h); break; // half turn
        case 3: t = QTransform(0, 1, -1, 0, h, 0); break;  // quarter turn clockwise
        default: break;
        }
        // Multiplying on the right applies the mirroring after the turn, which is why it uses the
        // turned size.
        if (crop->bFlipY)
            t = t * QTransform(1, 0, 0, -1, 0, h2);
        if (crop->bFlipX)
            t = t * QTransform(-1, 0, 0, 1, w2, 0);
        QImage second(w2, h2, QImage::Format_Grayscale8);
        second.fill(255);
        QPainter p(&second);
        p.setRenderHints(hintsFor(quality));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setTransform(t);
        p.drawImage(QPointF(0, 0), canvas);
        // The painter has to let go of the image before the canvas takes over its data.
        p.end();
        canvas = second;
    }
    if (widthOut)
        *widthOut = canvas.width();
    if (heightOut)
        *heightOut = canvas.height();
    return copyOut(canvas);
}

// Pixels outside the crop rectangle stay 0 because the buffer is zero-initialised. Empty sizes
// still yield a buffer of at least one byte that must be freed.
uint8_t* allocFullMask(int fullWidth, int fullHeight, const LMVCropSettings* crop, const LMVMask* /*mask*/,
                       const uint8_t* canvas, int canvasWidth, int canvasHeight, int* strideOut,
                       const void* /*rect*/, bool sixteenBit)
{
    const int bytes = sixteenBit ? 2 : 1;
    const size_t stride = size_t(std::max(0, fullWidth)) * size_t(bytes);
    if (strideOut)
        *strideOut = int(stride);
    uint8_t* out = new uint8_t[std::max<size_t>(1, stride * size_t(std::max(0, fullHeight)))]();
    if (!canvas || canvasWidth <= 0 || canvasHeight <= 0 || fullWidth <= 0 || fullHeight <= 0)
        return out;
    double rw = fullWidth, rh = fullHeight, cx = fullWidth / 2.0, cy = fullHeight / 2.0;
    if (crop) {
        rw = double(fullWidth) * crop->crop_w;
        rh = double(fullHeight) * crop->crop_h;
        // The centre is mirrored along with the picture: with bFlipX a stored 0.3 is used as 0.7.
        cx = (crop->bFlipX ? 1.0 - crop->crop_center_x : crop->crop_center_x) * fullWidth;
        cy = (crop->bFlipY ? 1.0 - crop->crop_center_y : crop->crop_center_y) * fullHeight;
    }
    if (!(rw > 0.0) || !(rh > 0.0))
        return out;
    const double x0 = cx - rw / 2.0, y0 = cy - rh / 2.0;
    // Rounding outwards includes partly covered border pixels; the clamps further down give them
    // the canvas edge value.
    const int ya = std::max(0, int(std::floor(y0))), yb = std::min(fullHeight, int(std::ceil(y0 + rh)));
    const int xa = std::max(0, int(std::floor(x0))), xb = std::min(fullWidth, int(std::ceil(x0 + rw)));
    const double sx = canvasWidth / rw, sy = canvasHeight / rh;
    // Bilinear stretch of the canvas into the crop rectangle, sampled at pixel centres.
    std::vector<int> ix0(size_t(std::max(0, xb - xa))), ix1(ix0.size());
    std::vector<float> fx(ix0.size());
    for (int x = xa; x < xb; ++x) {
        // The halves align pixel centres. With 1024 canvas columns over 4096 pixels, x = 6 maps to
        // 1.125, an eighth of the way from column 1 to column 2. These positions are the same for
        // each row, so they are computed once.
        const double u = std::clamp((x + 0.5 - x0) * sx - 0.5, 0.0, double(canvasWidth - 1));
        const int i = int(u);
        ix0[size_t(x - xa)] = i;
        ix1[size_t(x - xa)] = std::min(i + 1, canvasWidth - 1);
        fx[size_t(x - xa)] = float(u - i);
    }
    for (int y = ya; y < yb; ++y) {
        const double v = std::clamp((y + 0.5 - y0) * sy - 0.5, 0.0, double(canvasHeight - 1));
        const int j0 = int(v), j1 = std::min(j0 + 1, canvasHeight - 1);
        const float fy = float(v - j0);
        const uint8_t* r0 = canvas + size_t(j0) * size_t(canvasWidth);
        const uint8_t* r1 = canvas + size_t(j1) * size_t(canvasWidth);
        uint8_t* dst = out + size_t(y) * stride;
        for (int x = xa; x < xb; ++x) {
            const size_t k = size_t(x - xa);
            const float top = r0[ix0[k]] + (r0[ix1[k]] - r0[ix0[k]]) * fx[k];
            const float bot = r1[ix0[k]] + (r1[ix1[k]] - r1[ix0[k]]) * fx[k];
            const float val = top + (bot - top) * fy;
            if (sixteenBit) {
                // 257 maps 255 exactly to 65535.
                const uint16_t s = uint16_t(std::clamp(val * 257.0f + 0.5f, 0.0f, 65535.0f));
                std::memcpy(dst + size_t(x) * 2, &s, 2);
            } else {
                dst[x] = uint8_t(std::clamp(val + 0.5f, 0.0f, 255.0f));
            }
        }
    }
    return out;
}

// Runs the three stages without a crop and frees the intermediate buffers. The size 1024 must
// agree in the first two calls, since the second reads the unit mask as a square of that side.
uint8_t* allocMask(int width, int height, const LMVUTILSMask* mask, int* strideOut)
{
    const float aspect = float(double(width) / std::max(1, height));
    float c = 1.0f;
    const LMVMask* m = mask ? &mask->mask : nullptr;
    uint8_t* unit = allocPrimitiveMask(m, aspect, &c, 1024);
    int cw = 0, ch = 0;
    uint8_t* canvas = allocUnitMask(m, unit, aspect, c, nullptr, &cw, &ch, 1024, 2);
    uint8_t* full = allocFullMask(width, height, nullptr, m, canvas, cw, ch, strideOut, nullptr, false);
    delete[] unit;
    delete[] canvas;
    return full;
}

// Mixes first into second, so second holds the result. Both buffers must share stride and pixel
// layout.
bool blendWithMask(uint8_t* first, uint8_t* second, int stride, int width, int height, bool sixteenBit, int,
                   bool alpha, const LMVUTILSMask* mask)
{
    int maskStride = 0;
    uint8_t* m = allocMask(width, height, mask, &maskStride);
    const int bpp = (alpha ? 4 : 3) * (sixteenBit ? 2 : 1);
    LumivoImageTransfer a{sixteenBit ? 1 : 0, width, height, stride, bpp, {first, first, first}};
    LumivoImageTransfer b{sixteenBit ? 1 : 0, width, height, stride, bpp, {second, second, second}};
    LumivoImageTransfer mt{0, width, height, maskStride, 1, {m, m, m}};
    const bool radial = mask && mask->mask.type == MASK_RADIAL;
    // Radial masks are 0 inside, so they are inverted unless the mask itself asks for inversion:
    // first then shows inside the ellipse. Other types follow their own flag directly.
    const bool invert = mask && (radial == !mask->mask.invert);
    DoBlend(a, b, 100, &mt, invert);
    // DoBlend has joined its threads by now, so nothing reads the mask any more.
    delete[] m;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Face mesh.

namespace {
// Landmarks are packed as x, y, z triples of floats.
inline float X(const float* p, int k) { return p[k * 3]; }
inline float Y(const float* p, int k) { return p[k * 3 + 1]; }
inline float Z(const float* p, int k) { return p[k * 3 + 2]; }
const int kFaceSide[10] = {127, 143, 154, 6, 463, 380, 249, 446, 265, 356};
} // namespace

float dist(const float* p, int i, int j) { return std::sqrt(std::pow(X(p, j) - X(p, i), 2.0f) + std::pow(Y(p, j) - Y(p, i), 2.0f)); }

// Depth difference per unit of distance in the image plane, positive when point i has the larger
// z. Coinciding points give 0.
float pitch(const float* p, int i, int j)
{
    const float d = dist(p, i, j);
    return d > 0.0f ? (Z(p, i) - Z(p, j)) / d : 0.0f;
}

float angle(const float* p, int i, int j)
{
    const float d = dist(p, i, j);
    if (!(d > 0.0f))
        return 0.0f;
    // The result is in degrees from -90 to 90; the clamp keeps rounding from pushing the ratio
    // outside the domain of asin. Offsets of 0.3 across and 0.4 down give about 53.
    return float(std::asin(std::clamp((Y(p, j) - Y(p, i)) / d, -1.0f, 1.0f)) * 180.0 / 3.1415926);
}

void facemeshLeftRight(const float* p, float* minOut, float* maxOut)
{
    // The start values suit coordinates between 0 and 1, where the first point replaces both.
    float lo = 1.0f, hi = 0.0f;
    for (int k : kFaceSide) {
        lo = std::min(lo, X(p, k));
        hi = std::max(hi, X(p, k));
    }
    if (minOut) *minOut = lo;
    if (maxOut) *maxOut = hi;
}

// Averages 16 points per side and compares their distance in the plane with their distance
// including depth. The more these differ, the larger the shift; its sign follows which side has
// the smaller z.
float facemeshCenterXShiftDueToYaw(const float* p, float aspect)
{
    static const int right[16] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
    static const int left[16] = {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466};
    float xr = 0, yr = 0, zr = 0, xl = 0, yl = 0, zl = 0;
    for (int i = 0; i < 16; ++i) {
        xr += X(p, right[i]); yr += Y(p, right[i]); zr += Z(p, right[i]);
        xl += X(p, left[i]); yl += Y(p, left[i]); zl += Z(p, left[i]);
    }
    xr *= 0.0625f; yr *= 0.0625f; zr *= 0.0625f;
    xl *= 0.0625f; yl *= 0.0625f; zl *= 0.0625f;
    // Dividing y by the aspect expresses it in units of the picture width, like x.
    const float hgt = std::sqrt((xr - xl) * (xr - xl) + ((yr - yl) / aspect) * ((yr - yl) / aspect));
    const float i = std::sqrt((zr - zl) * (zr - zl) + hgt * hgt);
    // Gives up on coinciding averages, which would divide by zero, and on depth differences that
    // dominate the distance.
    if (!(hgt > 0.0f) || i > 1.9f * hgt)
        return 0.0f;
    float s = std::pow(i / hgt - 1.0f, 0.7f) * hgt + 0.5f * i - 0.5f * hgt;
    return zr < zl ? -s : s;
}

void lmvmaskFromFaceFeacemesh(LMVMask* out, const float* p, float featherPercent)
{
    if (!out || !p)
        return;
    float lo, hi;
    facemeshLeftRight(p, &lo, &hi);
    const float range = hi - lo;
    out->type = MASK_RADIAL;
    out->centerX = lo + range / 2.0f;
    out->width = 1.25f * range;
    out->height = 1.1f * (dist(p, 10, 6) + dist(p, 6, 152));
    // Landmark y grows downwards and mask y upwards, hence the subtraction from 1. The pitch term
    // moves the centre: a pitch of 0.2 with height 0.4 adds 0.02.
    out->centerY = pitch(p, 199, 10) * out->height * 0.25f + (1.0f - Y(p, 5));
    out->radius = 0.0f;
    // Maps 0 to 100 percent onto 0.2 to 1.0, so 50 gives 0.6.
    out->feather = featherPercent * 0.8f / 100.0f + 0.2f;
    out->angle = angle(p, 33, 263);
    out->transparency = 0.0f;
    out->invert = false;
}

// Marks landmarks as squares of 255 on 0. The array must hold 468 triples for each of the
// faceCount faces.
uint8_t* allocFullMaskFacemesh(int width, int height, int faceCount, const float* landmarks, int* strideOut, bool)
{
    uint8_t* out = new uint8_t[std::max<size_t>(1, size_t(std::max(0, width)) * size_t(std::max(0, height)))]();
    if (strideOut)
        *strideOut = width;
    if (!landmarks || width <= 0 || height <= 0)
        return out;
    // The marker side is 0.5 percent of the width, with 2 as the smallest: 9 pixels at width 1920.
    int s = int(width * 0.005);
    if (s < 3)
        s = 2;
    for (int f = 0; f < faceCount; ++f) {
        for (int k = 0; k < 468; ++k) {
            const float* pt = landmarks + (size_t(f) * 468 + size_t(k)) * 3;
            // Clamping the corner shifts markers near or beyond the border back into the image.
            const int x0 = std::clamp(int(pt[0] * width - s), 0, std::max(0, width - s));
            const int y0 = std::clamp(int(pt[1] * height - s), 0, std::max(0, height - s));
            for (int y = y0; y < std::min(height, y0 + s); ++y)
                std::memset(out + size_t(y) * size_t(width) + size_t(x0), 255, size_t(std::min(s, width - x0)));
        }
    }
    return out;
}

void drawDot(uint8_t* image, int width, int height, int stride, bool sixteenBit, int, bool alpha, float x, float y,
             int side, int red, int green, int blue)
{
    if (!image || side <= 0)
        return;
    const int spp = alpha ? 4 : 3, bytes = sixteenBit ? 2 : 1;
    // A dot at the left or top edge is moved inwards and keeps its full side, while at the right
    // or bottom it is cut off.
    const int x0 = std::max(0, int(width * x - side / 2)), y0 = std::max(0, int(height * y - side / 2));
    const int colour[3] = {red, green, blue};
    for (int yy = y0; yy < std::min(height, y0 + side); ++yy)
        for (int xx = x0; xx < std::min(width, x0 + side); ++xx) {
            uint8_t* p = image + size_t(yy) * size_t(stride) + size_t(xx) * size_t(spp * bytes);
            for (int c = 0; c < 3; ++c) {
                if (sixteenBit) {
                    // Colours are given on the 8-bit scale, so 255 becomes 65280. A fourth sample
                    // is left untouched.
                    const uint16_t v = uint16_t(std::clamp(colour[c] * 256, 0, 65535));
                    std::memcpy(p + c * 2, &v, 2);
                } else {
                    p[c] = uint8_t(colour[c]);
                }
            }
        }
}

// ---------------------------------------------------------------------------------------------

void DoBlend(const LumivoImageTransfer& a, const LumivoImageTransfer& b, int percentage,
             const LumivoImageTransfer* mask, bool invert)
{
    if ((percentage == 100 && !mask) || !a.data[0] || !b.data[0] || b.height <= 0 || b.width <= 0)
        return;
    if (b.format != 0 && b.format != 1)
        return;
    const bool sixteen = b.format == 1;
    const int step = sixteen ? (b.bytesPerPixel > 6 ? 4 : 3) : (b.bytesPerPixel > 3 ? 4 : 3);
    // The weight of a out of 65535: a percentage of 25 gives 49152, about three quarters, and 100
    // would leave b unchanged.
    const uint32_t plain = 65535u - uint32_t(std::clamp(percentage, 0, 100) * 65535 / 100);
    auto rows = [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const uint8_t* ra = a.data[0] + size_t(y) * size_t(b.stride);
            uint8_t* rb = b.data[0] + size_t(y) * size_t(b.stride);
            const uint8_t* rm = mask && mask->data[0] ? mask->data[0] + size_t(y) * size_t(mask->stride) : nullptr;
            for (int x = 0; x < b.width; ++x) {
                uint32_t f = plain;
                if (rm) {
                    if (mask->format == 1) {
                        uint16_t v;
                        std::memcpy(&v, rm + size_t(x) * 2, 2);
                        f = v;
                    } else {
                        f = uint32_t(rm[x]) * 256u;
                    }
                    if (invert)
                        f = 65535u - f;
                }
                const uint64_t g = 65535u - f;
                if (sixteen) {
                    const uint16_t* pa = reinterpret_cast<const uint16_t*>(ra) + size_t(x) * size_t(step);
                    uint16_t* pb = reinterpret_cast<uint16_t*>(rb) + size_t(x) * size_t(step);
                    for (int c = 0; c < 3; ++c)
                        pb[c] = uint16_t((f * uint64_t(pa[c]) + g * pb[c]) / 65536u);
                } else {
                    const uint8_t* pa = ra + size_t(x) * size_t(step);
                    uint8_t* pb = rb + size_t(x) * size_t(step);
                    // Adding 255 makes up for weights summing to 65535 while the divisor is 65536;
                    // two equal samples of 255 would otherwise come out as 254.
                    for (int c = 0; c < 3; ++c)
                        pb[c] = uint8_t((f * uint64_t(pa[c]) + g * pb[c] + 255u) / 65536u);
                }
            }
        }
    };
    // One thread per 256 rows, at most 8. A height of 1000 gives 3 bands of 333, and the last also
    // takes the leftover row. Bands do not overlap, so the threads need no lock.
    int n = b.height >= 2048 ? 8 : std::max(1, b.height / 256);
    const int per = b.height / n;
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        const int begin = t * per, end = t == n - 1 ? b.height : begin + per;
        try {
            threads.emplace_back(rows, begin, end);
        } catch (...) {
            rows(begin, end); // a thread that cannot start runs its rows here
        }
    }
    for (std::thread& th : threads)
        th.join();
}
