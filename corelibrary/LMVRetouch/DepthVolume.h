// Depth and volume helpers: a face-mesh rasteriser with a depth buffer, region masks of visible
// mesh triangles, and adaptive light maps.
#pragma once

#include <opencv2/core.hpp>

#include <map>
#include <string>
#include <vector>

struct Vertice {
    float x, y, z;  // working-image pixels; z = landmark depth x 256
};

using RegionMap = std::map<std::string, cv::Mat>;
using WorkingLandmarks = std::vector<std::vector<float>>;

void sortVerticesAscendingByY(Vertice& a, Vertice& b, Vertice& c);
void fillBottomFlatTriangle(cv::Mat& depth, Vertice apex, Vertice left, Vertice right, cv::Mat* mask);
void fillTopFlatTriangle(cv::Mat& depth, Vertice left, Vertice right, Vertice apex, cv::Mat* mask);
// Depth mode (mask null): keeps the nearest z. Mask mode: 255 where a triangle lies no more than
// 0.05 behind the depth buffer.
void fillFaceMeshDepth(cv::Mat& depth, const WorkingLandmarks& lm, const std::vector<unsigned>* triangles, cv::Mat* mask);

bool extract_features_from_skinmask(cv::Mat& skin, const WorkingLandmarks& lm, const cv::Rect_<double>& rect,
                                    cv::Mat& topHead, cv::Mat& brows, cv::Mat& border);
RegionMap get_binary_mask_per_region(const cv::Size& size, const WorkingLandmarks& lm, const cv::Mat& depth);
void add_binary_mask_tophead_to_binary_mask(RegionMap& regions, const cv::Mat& topHead);
void remove_brows_from_binary_mask(RegionMap& regions, const cv::Mat& brows);
void add_faceoval_extended_to_binary_mask(RegionMap& regions, const cv::Mat& border);
RegionMap assign_avg_values(const RegionMap& regions, float brighten, float darken, int strength);
cv::Mat create_smooth_mask(const cv::Mat& region, float factor);
cv::Mat create_adaptive_lightmap_scaled(const RegionMap& regions, const RegionMap& values, float rampScale);
cv::Mat create_adaptive_lightmap_scaled_for_tophead(const cv::Mat& topHead, const cv::Mat& foreheadNose, float peak,
                                                    float divisor);
void combine_lightmaps(cv::Mat& light, const cv::Mat& topLight);
void apply_depth_mask(cv::Mat& face, const cv::Mat& light);
