// Images of the clip-art classifier's training recipe (see README.md): drawings made of flat
// colour shapes and text, and photographs (crops of real photos and synthetic natural scenes).
// Every image is 8-bit BGR; every generator is deterministic in its seed.
#pragma once

#include <opencv2/core.hpp>

#include <random>
#include <string>
#include <vector>

namespace training {

// A drawing: flat background, flat-colour shapes (filled and outlined), strokes and text.
cv::Mat clipArt(std::mt19937& rng);

// A synthetic photograph: smooth illumination, soft shaded objects, texture and sensor noise.
cv::Mat syntheticScene(std::mt19937& rng);

// A synthetic photograph of man-made things: hard-edged, often saturated objects as in a
// drawing, but under uneven light, with shading, lens softness and sensor noise.
cv::Mat photographedObjects(std::mt19937& rng);

// A random crop of a photograph, rescaled, with exposure, contrast and colour changes and noise.
cv::Mat photoCrop(const cv::Mat& photo, std::mt19937& rng);

// Decodes a JPEG file to BGR with TurboJPEG; empty on failure.
cv::Mat loadJpeg(const std::string& path);

}  // namespace training
