/*
 * Produces 8-bit, three-channel images of two looks: flat drawings built from shapes and words,
 * and photo-like pictures with uneven light, soft edges and grain. The photo-like ones are a scene
 * synthesised from scratch, a drawing relit as if photographed, or a random crop of a real photo,
 * which the JPEG reader can supply. These three work in float and convert to bytes only at the
 * end, so intermediate values may leave 0..255 and are clamped once. The caller's generator is
 * passed by reference and advances with each draw, so the order of calls affects the result.
 */
#include "TrainingImages.h"

#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>

namespace training {

namespace {

// Both ends are inclusive, so index draws pass size - 1. lo must not exceed hi.
int uniform(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

double uniformReal(std::mt19937& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Picks from the palette three times in four and otherwise invents a colour, so a drawing mostly
// repeats a few colours. An empty palette skips the index draw, whose range would be 0..-1.
cv::Scalar flatColour(std::mt19937& rng, const std::vector<cv::Scalar>& palette) {
  if (!palette.empty() && uniform(rng, 0, 3) != 0) return palette[uniform(rng, 0, int(palette.size()) - 1)];
  return cv::Scalar(uniform(rng, 0, 255), uniform(rng, 0, 255), uniform(rng, 0, 255));
}

cv::Point randomPoint(std::mt19937& rng, const cv::Mat& m) {
  return cv::Point(uniform(rng, 0, m.cols - 1), uniform(rng, 0, m.rows - 1));
}

const char* const kWords[] = {"SALE", "Hello", "OPEN", "Team 7", "Welcome!", "Logo", "50%",
                              "Party", "Menu", "Go", "CLICK", "Info", "New", "Pizza", "Star"};

}  // namespace

cv::Mat clipArt(std::mt19937& rng) {
  const int w = uniform(rng, 140, 360);
  const int h = uniform(rng, 120, 320);
  // A small palette as drawings use: saturated primaries, pastels, black and white.
  std::vector<cv::Scalar> palette;
  const int colours = uniform(rng, 2, 7);
  for (int i = 0; i < colours; ++i) {
    switch (uniform(rng, 0, 3)) {
      // Each channel is either 0 or 255, giving one of eight colours including black and white.
      case 0: palette.emplace_back(uniform(rng, 0, 1) * 255, uniform(rng, 0, 1) * 255, uniform(rng, 0, 1) * 255); break;
      case 1: palette.emplace_back(uniform(rng, 150, 255), uniform(rng, 150, 255), uniform(rng, 150, 255)); break;
      default: palette.emplace_back(uniform(rng, 0, 255), uniform(rng, 0, 255), uniform(rng, 0, 255)); break;
    }
  }
  cv::Scalar background = uniform(rng, 0, 2) == 0 ? cv::Scalar(255, 255, 255) : flatColour(rng, palette);
  cv::Mat m(h, w, CV_8UC3, background);
  // Chosen once per image, so the shapes and text share either smooth or hard-edged borders.
  const int lineType = uniform(rng, 0, 1) ? cv::LINE_AA : cv::LINE_8;
  const bool outlines = uniform(rng, 0, 1) == 0;
  const int shapes = uniform(rng, 2, 12);
  for (int i = 0; i < shapes; ++i) {
    const cv::Scalar c = flatColour(rng, palette);
    // One shape in four is an outline 1 to 6 pixels wide; the rest are filled.
    const int thickness = uniform(rng, 0, 3) == 0 ? uniform(rng, 1, 6) : cv::FILLED;
    switch (uniform(rng, 0, 4)) {
      case 0:
        // The shorter side is at least 120, so the upper bound is at least 40 and the range stays
        // valid.
        cv::circle(m, randomPoint(rng, m), uniform(rng, 5, std::min(w, h) / 3), c, thickness, lineType);
        break;
      case 1:
        cv::rectangle(m, randomPoint(rng, m), randomPoint(rng, m), c, thickness, lineType);
        break;
      case 2: {
        std::vector<cv::Point> poly;
        const int n = uniform(rng, 3, 7);
        for (int k = 0; k < n; ++k) poly.push_back(randomPoint(rng, m));
        // fillPoly takes no thickness and polylines needs a positive one, so the FILLED marker has
        // to be split off here.
        if (thickness == cv::FILLED) {
          cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, c, lineType);
        } else {
          cv::polylines(m, std::vector<std::vector<cv::Point>>{poly}, true, c, thickness, lineType);
        }
        break;
      }
      case 3:
        cv::ellipse(m, randomPoint(rng, m), cv::Size(uniform(rng, 5, w / 3), uniform(rng, 5, h / 3)),
                    uniformReal(rng, 0, 180), 0, 360, c, thickness, lineType);
        break;
      default:
        // Draws its own width because a line cannot take FILLED, which is negative.
        cv::line(m, randomPoint(rng, m), randomPoint(rng, m), c, uniform(rng, 1, 8), lineType);
        break;
    }
    if (outlines && thickness == cv::FILLED && uniform(rng, 0, 1) == 0) {
      cv::circle(m, randomPoint(rng, m), uniform(rng, 5, 40), cv::Scalar(0, 0, 0), 2, lineType);
    }
  }
  const int texts = uniform(rng, 0, 3);
  for (int i = 0; i < texts; ++i) {
    const char* word = kWords[uniform(rng, 0, int(std::size(kWords)) - 1)];
    // The point is the text's bottom-left corner, so words near an edge are cut off by the image
    // border.
    cv::putText(m, word, randomPoint(rng, m), uniform(rng, 0, 7), uniformReal(rng, 0.5, 2.5),
                flatColour(rng, palette), uniform(rng, 1, 4), lineType);
  }
  // Some drawings went through a light smoothing (scaled or saved with mild loss).
  if (uniform(rng, 0, 4) == 0) cv::GaussianBlur(m, m, cv::Size(3, 3), 0.6);
  return m;
}

cv::Mat syntheticScene(std::mt19937& rng) {
  const int w = uniform(rng, 160, 360);
  const int h = uniform(rng, 120, 320);
  cv::Mat f(h, w, CV_32FC3);
  // Smooth illumination from a few low-frequency waves per channel around a scene colour.
  const cv::Vec3f base(float(uniformReal(rng, 40, 170)), float(uniformReal(rng, 40, 170)),
                       float(uniformReal(rng, 40, 170)));
  struct Wave {
    double fx, fy, phase, amp[3];
  };
  std::vector<Wave> waves(uniform(rng, 2, 5));
  for (Wave& wv : waves) {
    // At most 0.03 radians per pixel along an axis, so a horizontal period is at least about 209
    // pixels and the light varies slowly across the frame.
    wv.fx = uniformReal(rng, -0.03, 0.03);
    wv.fy = uniformReal(rng, -0.03, 0.03);
    wv.phase = uniformReal(rng, 0, 6.3);
    // The three channels share one strength and differ by at most 30 percent from it, so a wave
    // mainly changes brightness and only slightly tints.
    const double common = uniformReal(rng, 10, 50);
    for (double& a : wv.amp) a = common * uniformReal(rng, 0.7, 1.3);
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      cv::Vec3f v = base;
      for (const Wave& wv : waves) {
        const double s = sin(wv.fx * x + wv.fy * y + wv.phase);
        for (int k = 0; k < 3; ++k) v[k] += float(wv.amp[k] * s);
      }
      f.at<cv::Vec3f>(y, x) = v;
    }
  }
  // Soft shaded objects: blurred blobs with a light direction.
  const int objects = uniform(rng, 1, 8);
  for (int i = 0; i < objects; ++i) {
    cv::Mat mask = cv::Mat::zeros(h, w, CV_32F);
    const cv::Point c(uniform(rng, 0, w - 1), uniform(rng, 0, h - 1));
    cv::ellipse(mask, c, cv::Size(uniform(rng, 10, w / 3), uniform(rng, 10, h / 3)),
                uniformReal(rng, 0, 180), 0, 360, cv::Scalar(1.0), cv::FILLED, cv::LINE_AA);
    const double soft = uniformReal(rng, 2.0, 12.0);
    // Turns the hard ellipse into fractional coverage near its rim, which the loop below uses as
    // the blend weight.
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), soft);
    const cv::Vec3f colour(float(uniformReal(rng, 20, 230)), float(uniformReal(rng, 20, 230)),
                           float(uniformReal(rng, 20, 230)));
    // Dividing by the image size makes the slope relative to it. With w = 300 and a drawn value of
    // 0.6, lx is 0.002, so a pixel 100 to the right of the centre gets 1 + 0.002 * 100 * 2 = 1.4
    // times the colour.
    const double lx = uniformReal(rng, -0.6, 0.6) / w, ly = uniformReal(rng, -0.6, 0.6) / h;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float a = mask.at<float>(y, x);
        if (a <= 0.0f) continue;
        const float shade = float(1.0 + lx * (x - c.x) * 2 + ly * (y - c.y) * 2);
        cv::Vec3f& v = f.at<cv::Vec3f>(y, x);
        for (int k = 0; k < 3; ++k) v[k] = v[k] * (1 - a) + a * colour[k] * shade;
      }
    }
  }
  // Texture at several scales and sensor noise.
  cv::Mat texture(h, w, CV_32FC3);
  cv::randn(texture, cv::Scalar::all(0), cv::Scalar::all(uniformReal(rng, 4, 20)));
  // Blurring joins neighbouring samples into soft grains. The noise added afterwards stays
  // unblurred, so it varies from pixel to pixel.
  cv::GaussianBlur(texture, texture, cv::Size(0, 0), uniformReal(rng, 0.8, 3.0));
  f += texture;
  cv::Mat noise(h, w, CV_32FC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(uniformReal(rng, 1.0, 6.0)));
  f += noise;
  cv::Mat out;
  // Rounds and saturates: -5 becomes 0 and 300 becomes 255, instead of wrapping.
  f.convertTo(out, CV_8UC3);
  return out;
}

// Starts from a finished drawing, so its shapes and words also occur under photo-like light, blur
// and grain.
cv::Mat photographedObjects(std::mt19937& rng) {
  cv::Mat drawing = clipArt(rng);
  const int w = drawing.cols, h = drawing.rows;
  cv::Mat f;
  drawing.convertTo(f, CV_32FC3);
  // Uneven light: a smooth field from a point light and a wave, 0.45..1.15.
  const cv::Point2f light(float(uniformReal(rng, -0.5, 1.5) * w), float(uniformReal(rng, -0.5, 1.5) * h));
  const double reach = uniformReal(rng, 0.6, 2.0) * std::max(w, h);
  const double fx = uniformReal(rng, -0.02, 0.02), fy = uniformReal(rng, -0.02, 0.02);
  const double lo = uniformReal(rng, 0.45, 0.8), depth = uniformReal(rng, 0.1, 0.35);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - light.x, y - light.y) / reach;
      // Without the wave, the factor is 1 at the light and falls towards lo with distance. For lo
      // = 0.5 at one reach away it is 0.5 + 0.5 * 0.37, about 0.68.
      const double l = std::min(1.15, lo + (1.0 - lo) * std::exp(-d * d) + depth * 0.3 * sin(fx * x + fy * y));
      f.at<cv::Vec3f>(y, x) *= float(l);
    }
  }
  // Softens the drawing's crisp edges before texture and noise are added; blurring later would
  // smooth the noise away too.
  cv::GaussianBlur(f, f, cv::Size(0, 0), uniformReal(rng, 0.6, 1.6));
  cv::Mat texture(h, w, CV_32FC3);
  cv::randn(texture, cv::Scalar::all(0), cv::Scalar::all(uniformReal(rng, 2, 10)));
  cv::GaussianBlur(texture, texture, cv::Size(0, 0), uniformReal(rng, 0.8, 2.5));
  f += texture;
  cv::Mat noise(h, w, CV_32FC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(uniformReal(rng, 1.5, 6.0)));
  f += noise;
  cv::Mat out;
  f.convertTo(out, CV_8UC3);
  return out;
}

// The photo must be non-empty and have three channels, since three-channel noise is added to it.
cv::Mat photoCrop(const cv::Mat& photo, std::mt19937& rng) {
  const double scale = uniformReal(rng, 0.35, 1.0);
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
  // Asks for at least 48 pixels, but a smaller scaled photo is used whole in that direction: with
  // 40 columns, w is 48, x can only be 0 and the rectangle is cut to 40.
  const int w = std::max(48, int(scaled.cols * uniformReal(rng, 0.5, 1.0)));
  const int h = std::max(48, int(scaled.rows * uniformReal(rng, 0.5, 1.0)));
  const int x = uniform(rng, 0, std::max(0, scaled.cols - w));
  const int y = uniform(rng, 0, std::max(0, scaled.rows - h));
  cv::Mat crop = scaled(cv::Rect(x, y, std::min(w, scaled.cols), std::min(h, scaled.rows))).clone();
  cv::Mat f;
  crop.convertTo(f, CV_32FC3);
  const double gain = uniformReal(rng, 0.5, 1.4);
  const double contrast = uniformReal(rng, 0.6, 1.3);
  const cv::Scalar cast(uniformReal(rng, 0.8, 1.2), uniformReal(rng, 0.9, 1.1), uniformReal(rng, 0.8, 1.2));
  // Stretches or squeezes around mid-grey, which stays put: at contrast 0.6, 200 becomes 72 * 0.6
  // + 128 = 171.2. The gain follows and moves mid-grey as well.
  f = (f - cv::Scalar::all(128)) * contrast + cv::Scalar::all(128);
  cv::multiply(f, cast * gain, f);
  cv::Mat noise(f.size(), CV_32FC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(uniformReal(rng, 0.0, 4.0)));
  f += noise;
  cv::Mat out;
  f.convertTo(out, CV_8UC3);
  return out;
}

// Returns an empty Mat when the file yields no bytes or when reading the header or pixels reports
// an error, so callers must check empty().
cv::Mat loadJpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return cv::Mat();
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  cv::Mat out;
  if (tjDecompressHeader3(tj, data.data(), data.size(), &w, &h, &subsampling, &colourspace) == 0) {
    out.create(h, w, CV_8UC3);
    // Decodes straight into the Mat, passing its step as the row pitch and BGR to match OpenCV's
    // channel order.
    if (tjDecompress2(tj, data.data(), data.size(), out.data, w, int(out.step), h, TJPF_BGR, 0) != 0) {
      // Drops the buffer so that a partly decoded picture is not returned.
      out.release();
    }
  }
  tjDestroy(tj);
  return out;
}

}  // namespace training
