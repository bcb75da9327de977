// make_landmark_fixture <uv_coords.js> <output.txt>: the 478-point landmark fixture of astronaut.jpg.
//
// The canonical face layout (the face mesh's published 468 texture coordinates, uv_coords.js of the
// npm package @tensorflow-models/facemesh 0.0.5, Apache-2.0) is warped onto the photograph by a
// thin-plate spline through seventeen landmarks placed by hand on astronaut.jpg (512 x 512), then
// the two irises are added (centre and four ring points at the measured iris radius). z is 0: the
// layout is flat. Run once; the output is committed with the tests.
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Anchor {
    int landmark;
    double x, y;  // pixels of the 512 x 512 photograph
};

// Placed by hand on a 4x enlargement of the face (zoom pixel / 4 + crop origin (150, 30)).
const Anchor kAnchors[] = {
    {33, 193.75, 101.25},  {133, 211.25, 102.5},  {362, 236.25, 103.75}, {263, 255.0, 101.25},
    {4, 225.0, 130.0},     {61, 203.75, 142.5},   {291, 246.25, 142.5},  {152, 223.75, 180.0},
    {10, 225.0, 78.75},    {234, 183.75, 112.5},  {454, 267.5, 112.5},   {105, 202.5, 92.5},
    {334, 247.5, 93.75},   {0, 225.0, 140.0},     {13, 225.0, 143.0},    {14, 225.0, 153.0},
    {17, 225.0, 156.25},
};
const double kIrisRight[2] = {203.0, 101.75};  // 468
const double kIrisLeft[2] = {246.25, 103.25};  // 473
const double kIrisRadius = 3.5;
const double kSize = 512.0;

double U(double r2) { return r2 > 0.0 ? r2 * std::log(r2) : 0.0; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_landmark_fixture <uv_coords.js> <output.txt>\n";
        return 1;
    }
    std::ifstream in(argv[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<cv::Point2d> uv;
    const std::regex pair(R"(\[\s*([0-9.eE+-]+)\s*,\s*([0-9.eE+-]+)\s*\])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it)
        uv.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    if (uv.size() != 468) {
        std::cerr << "make_landmark_fixture: expected 468 texture coordinates, found " << uv.size() << "\n";
        return 2;
    }
    const int n = static_cast<int>(std::size(kAnchors));
    cv::Mat A = cv::Mat::zeros(n + 3, n + 3, CV_64F), b = cv::Mat::zeros(n + 3, 2, CV_64F);
    for (int i = 0; i < n; ++i) {
        const cv::Point2d pi = uv[kAnchors[i].landmark];
        for (int j = 0; j < n; ++j) {
            const cv::Point2d d = pi - uv[kAnchors[j].landmark];
            A.at<double>(i, j) = U(d.dot(d));
        }
        A.at<double>(i, n) = 1.0;
        A.at<double>(i, n + 1) = pi.x;
        A.at<double>(i, n + 2) = pi.y;
        A.at<double>(n, i) = 1.0;
        A.at<double>(n + 1, i) = pi.x;
        A.at<double>(n + 2, i) = pi.y;
        b.at<double>(i, 0) = kAnchors[i].x;
        b.at<double>(i, 1) = kAnchors[i].y;
    }
    cv::Mat w;
    cv::solve(A, b, w, cv::DECOMP_SVD);
    std::ofstream out(argv[2]);
    out << "# astronaut.jpg face mesh, 478 landmarks: x y z (fractions of 512; z 0)\n";
    auto emit = [&out](double x, double y) {
        char line[64];
        std::snprintf(line, sizeof line, "%.6f %.6f 0\n", x / kSize, y / kSize);
        out << line;
    };
    for (int k = 0; k < 468; ++k) {
        double p[2];
        for (int c = 0; c < 2; ++c) {
            double v = w.at<double>(n, c) + w.at<double>(n + 1, c) * uv[k].x + w.at<double>(n + 2, c) * uv[k].y;
            for (int i = 0; i < n; ++i) {
                const cv::Point2d d = uv[k] - uv[kAnchors[i].landmark];
                v += w.at<double>(i, c) * U(d.dot(d));
            }
            p[c] = v;
        }
        emit(p[0], p[1]);
    }
    for (const double* iris : {kIrisRight, kIrisLeft}) {
        emit(iris[0], iris[1]);
        emit(iris[0] + kIrisRadius, iris[1]);
        emit(iris[0], iris[1] - kIrisRadius);
        emit(iris[0] - kIrisRadius, iris[1]);
        emit(iris[0], iris[1] + kIrisRadius);
    }
    return out ? 0 : 3;
}
