// Shared helpers of the noise tests: the shared photos and sensor-like noise
// from a generator whose output is fixed by its definition (mt19937 and Box-Muller), so that
// the noisy images are the same on every machine.
#pragma once

#include "testsupport/TestPhotos.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

struct TestPhoto {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // packed RGB24
};

inline TestPhoto loadPhoto(const std::string& name) {
  lumivo::testsupport::DecodedImage decoded = lumivo::testsupport::loadPhoto(name);
  return TestPhoto{decoded.width, decoded.height, std::move(decoded.pixels)};
}

// Sensor-like noise: independent per sample, its deviation growing with the signal as photon
// noise does, sigma(v) = sigma * sqrt((20 + v) / 147) (sigma at mid grey).
inline std::vector<uint8_t> addSensorNoise(const std::vector<uint8_t>& clean, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&]() { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; };
  std::vector<uint8_t> out(clean.size());
  for (size_t i = 0; i < clean.size(); i += 2) {
    const double u1 = uniform(), u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double n[2] = {r * std::cos(6.283185307179586 * u2), r * std::sin(6.283185307179586 * u2)};
    for (size_t k = 0; k < 2 && i + k < clean.size(); ++k) {
      const double v = clean[i + k];
      const double noisy = v + sigma * std::sqrt((20.0 + v) / 147.0) * n[k];
      out[i + k] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(noisy)), 0, 255));
    }
  }
  return out;
}

inline double rmsDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double acc = 0;
  for (size_t i = 0; i < a.size(); ++i) acc += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(acc / a.size());
}

// Green-channel gradient magnitude (central differences) at (x, y) of a packed RGB image.
inline double gradientAt(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  auto g = [&](int xx, int yy) { return static_cast<double>(rgb[(static_cast<size_t>(yy) * width + xx) * 3 + 1]); };
  const double gx = g(x + 1, y) - g(x - 1, y), gy = g(x, y + 1) - g(x, y - 1);
  return std::sqrt(gx * gx + gy * gy);
}
