/*
 * Converts single colours between sRGB, XYZ, Lab and HSL, and runs simple loops over byte planes
 * for masks, grey expansion, statistics and comparison. The Lab route chains linearise,
 * linearToXYZ and labF; the two HSL producers share hueDegrees, and HSV2RGB goes back through HSV
 * in 8-bit steps. No state survives a call. Callers own the buffers and must pass strides and
 * extents that fit them.
 */
#include "imaging/ColorSpaces.h"

#include <algorithm>
#include <cmath>

namespace {

// The two pieces of the sRGB curve meet between samples 10 and 11: 10 / 255 = 0.0392 takes the
// straight part, 11 / 255 = 0.0431 the power.
double linearise(int v) {
  double c = v / 255.0;
  if (c > 0.04045) return std::pow((c + 0.055) / 1.055, 2.4);
  return c / 12.92;
}

// The coefficients of each row sum to the white that RGB2Lab divides by, so white gives L 100 and
// greys give a and b near 0; change matrix and white together.
void linearToXYZ(double r, double g, double b, double* X, double* Y, double* Z) {
  *X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  *Y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
  *Z = 0.0193339 * r + 0.119192 * g + 0.9503041 * b;
}

double labF(double t) {
  if (t > 0.008856) return std::cbrt(t);
  return 7.787 * t + 16.0 / 116.0;
}

// The hue carries single precision: the remainder is taken in float.
double hueDegrees(double h) {
  // Adding 360 first keeps the remainder positive for hues on the blue side of red: a sector value
  // of -0.5 gives -30 + 360 = 330.
  return static_cast<double>(std::fmod(static_cast<float>(h * 60.0 + 360.0), 360.0f));
}

int roundHalfAway(double v) {
  return static_cast<int>(std::lround(v));
}

int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

void RGB2XYZ(int red, int green, int blue, double* X, double* Y, double* Z) {
  linearToXYZ(linearise(red), linearise(green), linearise(blue), X, Y, Z);
}

void RGB2Lab(int red, int green, int blue, double* L, double* a, double* b) {
  double X, Y, Z;
  RGB2XYZ(red, green, blue, &X, &Y, &Z);
  double fx = labF(X / 0.95047);
  double fy = labF(Y);
  double fz = labF(Z / 1.08883);
  *L = 116.0 * fy - 16.0;
  *a = 500.0 * (fx - fy);
  *b = 200.0 * (fy - fz);
}

double RGB2HSV_(int red, int green, int blue, double* hue, double* saturation, double* lightness) {
  double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  double mx = std::max(r, std::max(g, b));
  double mn = std::min(r, std::min(g, b));
  double l = (mx + mn) / 2.0;
  double s = 0.0, h = 0.0;
  if (mx != mn) {
    double d = mx - mn;
    s = (l < 0.5) ? d / (mx + mn) * 100.0 : d / (1.0 - std::fabs(2.0 * l - 1.0)) * 100.0;
    double hh;
    // Exact comparison works because mx is a copy of one of the three values; red wins ties.
    if (r == mx) hh = (g - b) / d;
    else if (g == mx) hh = (b - r) / d + 2.0;
    else hh = (r - g) / d + 4.0;
    h = hueDegrees(hh);
  }
  *hue = h;
  *saturation = s;
  *lightness = l * 100.0;
  return l * 100.0;
}

void RGB2HSV(int red, int green, int blue, double* hue, double* saturation, double* lightness) {
  int mx = std::max(red, std::max(green, blue));
  int mn = std::min(red, std::min(green, blue));
  double V = mx / 255.0;
  double Sv = 0.0, h = 0.0;
  if (mx != mn) {
    int d = mx - mn;
    Sv = 1.0 - static_cast<double>(mn) / mx;
    double hh;
    if (std::max(green, blue) <= red) hh = static_cast<double>(green - blue) / d;
    else if (mx == green) hh = static_cast<double>(blue - red) / d + 2.0;
    else hh = static_cast<double>(red - green) / d + 4.0;
    h = hueDegrees(hh);
  }
  double L = V * (1.0 - Sv / 2.0);
  // For 255, 51, 51, V 1 and Sv 0.8 give L 0.6 and S 0.4 / 0.4 = 1. Near black and white the
  // divisor vanishes, so S is set to 0.
  double S = (L < 0.00001 || 1.0 - L < 0.00001) ? 0.0 : (V - L) / std::min(L, 1.0 - L);
  *hue = h;
  *saturation = S;
  *lightness = L;
}

void HSV2RGB(int* red, int* green, int* blue, double hue, double saturation, double lightness) {
  double V = lightness + saturation * std::min(lightness, 1.0 - lightness);
  double Sv = (V != 0.0) ? 2.0 * (1.0 - lightness / V) : 0.0;
  // Truncates, so 0.5 gives 127; the negated test also catches NaN, whose conversion to int would
  // be undefined.
  auto to255 = [](double v) -> int {
    double x = v * 255.0;
    if (!(x > 0.0)) return 0;
    if (x >= 256.0) return 255;
    return std::min(255, static_cast<int>(x));
  };
  int V255 = to255(V);
  int S255 = to255(Sv);
  // The hue is cut to a whole step and multiplied by 6, so index / 255 is the sector plus its
  // fraction: 120 degrees gives 85, index 510, sector 2 with f 0. Hue 360 gives 1530, sector 6,
  // which the % 6 below wraps to red.
  double h = hue * 255.0 / 360.0;
  int index;
  if (!(h > 0.0)) index = 0;
  else if (h >= 256.0) index = 1530;
  else index = 6 * static_cast<int>(h);
  if (S255 == 0) {
    *red = *green = *blue = V255;
    return;
  }
  double q = index / 255.0;
  double sectorD = std::floor(q);
  float f = static_cast<float>(q - sectorD);
  float m = static_cast<float>(S255) / 255.0f;
  // p is the lowest channel; as f grows from 0 towards 1, n falls from V255 towards p and t rises
  // from p towards V255.
  int p = clampByte(roundHalfAway((1.0 - static_cast<double>(m)) * V255));
  int n = clampByte(roundHalfAway((1.0 - static_cast<double>(m * f)) * V255));
  int t = clampByte(roundHalfAway((1.0 - static_cast<double>((1.0f - f) * m)) * V255));
  switch (static_cast<int>(sectorD) % 6) {
    case 0: *red = V255; *green = t; *blue = p; break;
    case 1: *red = n; *green = V255; *blue = p; break;
    case 2: *red = p; *green = V255; *blue = t; break;
    case 3: *red = p; *green = n; *blue = V255; break;
    case 4: *red = t; *green = p; *blue = V255; break;
    default: *red = V255; *green = p; *blue = n; break;
  }
}

uint8_t capTo255(double value) {
  if (value > 255.0) return 255;
  if (value < 0.0) return 0;
  return static_cast<uint8_t>(value);
}

void fillGreyFromRgb(uint8_t* destination, const uint8_t* source, int width, int height,
                     int sourceStride, int sourcePixelStep) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = source + static_cast<int64_t>(r) * sourceStride;
    uint8_t* out = destination + static_cast<int64_t>(r) * width;
    for (int c = 0; c < width; ++c) out[c] = row[static_cast<int64_t>(c) * sourcePixelStep] >= 128 ? 255 : 0;
  }
}

void greyBufToRGB(const uint8_t* source, uint8_t* destination, int width, int height,
                  int destinationStride, int channels) {
  int step = channels == 4 ? 4 : 3;
  for (int r = 0; r < height; ++r) {
    const uint8_t* in = source + static_cast<int64_t>(r) * width;
    uint8_t* row = destination + static_cast<int64_t>(r) * destinationStride;
    for (int c = 0; c < width; ++c) {
      uint8_t* px = row + static_cast<int64_t>(c) * step;
      px[0] = px[1] = px[2] = in[c];
    }
  }
}

bool areClose(int a, int b, float tolerance) {
  float fa = static_cast<float>(a), fb = static_cast<float>(b);
  return fb - tolerance < fa && fa < fb + tolerance;
}

uint8_t* getRow(const ToolboxImage* image, int channel, int column, int row, int* bytesPerSample) {
  int bps = image->is16Bit ? 2 : 1;
  if (bytesPerSample) *bytesPerSample = bps;
  // Channels other than 0 and 1 select the third sample. The pitch already counts samples, so only
  // the column is tripled.
  int ch = (channel == 0 || channel == 1) ? channel : 2;
  return image->pixels + ch * bps +
         static_cast<int64_t>(bps) * (static_cast<int64_t>(row) * image->pitch + 3LL * column);
}

void calcGreyStatsInRect(const uint8_t* plane, int stride, int x, int y, int width, int height,
                         float* mean, float* deviation) {
  // The step comes from the stride, not the rectangle, and applies to both axes: stride 640 reads
  // every third row and column.
  int step = stride < 201 ? 1 : stride / 200;
  float S = 0.0f, M2 = 0.0f;
  int64_t n = 0;
  for (int r = y; r < y + height; r += step) {
    const uint8_t* row = plane + static_cast<int64_t>(r) * stride;
    for (int c = x; c < x + width; c += step) {
      // Running form: S already holds this sample when its term is added.
      float v = row[c];
      ++n;
      S += v;
      if (n >= 2) {
        // Updates the squared deviations without a second pass: after 2 and 4, diff is 2 * 4 - 6 =
        // 2 and M2 is 4 / 2 = 2.
        float diff = static_cast<float>(n) * v - S;
        M2 = static_cast<float>(M2 + static_cast<double>(diff) * diff / (static_cast<double>(n) * (n - 1)));
      }
    }
  }
  // An empty rectangle has no statistics; report a flat zero rather than 0 / 0.
  *mean = n > 0 ? S / static_cast<float>(n) : 0.0f;
  *deviation = n > 1 ? std::sqrt(M2 / static_cast<float>(n - 1)) : 0.0f;
}

float compareBW(const uint8_t* a, const uint8_t* b, int width, int height, int step) {
  int c = std::max(step, 1);
  if (height <= c) return 0.0f;
  int64_t count = 0;
  for (int r = 0; r <= height - c - 1; r += c)
    for (int col = 0; col < width - c; col += c) {
      int64_t i = static_cast<int64_t>(r) * width + col;
      if (a[i] == b[i]) ++count;
    }
  // Each match stands for c x c samples. The grid stops c short of the right and bottom edges, so
  // equal 10 x 10 planes at step 1 give 81 / 100.
  return static_cast<float>(c) * static_cast<float>(count) * static_cast<float>(c) /
         static_cast<float>(static_cast<int64_t>(width) * height);
}
