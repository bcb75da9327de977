// The committed face-mesh tessellation: its published shape, and that the generator reproduces it.
#include "LMVRetouch/FaceMeshTessellation.h"
#include "TessellationTableGen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace {

TEST(FaceMeshTessellation, PublishedShape)
{
    // Three pairs per triangle: 852 * 3 = 2556. These stop the test on failure because the loops
    // below index the table by these counts.
    ASSERT_EQ(retouch::kFaceMeshTessellationPairCount, 2556);
    ASSERT_EQ(retouch::faceMeshTriangleCount(), 852);
    const int firstSix[6][3] = {{127, 34, 139}, {11, 0, 37}, {232, 231, 120}, {72, 37, 39}, {128, 121, 47}, {232, 121, 128}};
    for (int t = 0; t < 6; ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(retouch::faceMeshTriangleVertex(t, c), firstSix[t][c]) << t << "/" << c;
    // Every triangle is listed as (a, b), (b, c), (c, a) on vertices 0..467, and every directed edge
    // appears once: the triangles are consistently oriented.
    std::set<std::pair<int, int>> edges;
    std::set<int> vertices;
    for (int t = 0; t < 852; ++t) {
        // Triangle t takes rows 3t to 3t + 2; the first is (127, 34), (34, 139), (139, 127).
        const int* p0 = retouch::kFaceMeshTessellation[3 * t];
        const int* p1 = retouch::kFaceMeshTessellation[3 * t + 1];
        const int* p2 = retouch::kFaceMeshTessellation[3 * t + 2];
        EXPECT_EQ(p0[1], p1[0]);
        EXPECT_EQ(p1[1], p2[0]);
        EXPECT_EQ(p2[1], p0[0]);
        for (const int* p : {p0, p1, p2}) {
            ASSERT_GE(p[0], 0);
            ASSERT_LT(p[0], 468);
            vertices.insert(p[0]);
            // Neighbouring triangles that wind the same way cross their shared edge in opposite
            // directions, as (a, b) and (b, a). A repeated directed edge therefore means a flipped
            // or duplicated triangle.
            EXPECT_TRUE(edges.insert({p[0], p[1]}).second) << "edge " << p[0] << "-" << p[1] << " twice";
        }
    }
    // With every index in 0..467, 468 distinct values mean that no vertex is left out.
    EXPECT_EQ(vertices.size(), 468u);
}

TEST(FaceMeshTessellation, GeneratorReproducesTheTable)
{
    const std::string script = std::string(LUMIVO_NPM_DIR) + "/@mediapipe/face_mesh/package/face_mesh.js";
    std::ifstream in(script, std::ios::binary);
    if (!in)
        GTEST_SKIP() << "npm package not installed: " << script;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto pairs = retouch::tools::readTessellationPairs(text);
    // The count is settled before the loop, which would otherwise read beyond the committed table
    // if the script gave more pairs.
    ASSERT_EQ(pairs.size(), 2556u);
    for (size_t k = 0; k < pairs.size(); ++k) {
        ASSERT_EQ(pairs[k].first, retouch::kFaceMeshTessellation[k][0]) << k;
        ASSERT_EQ(pairs[k].second, retouch::kFaceMeshTessellation[k][1]) << k;
    }
    std::ifstream committed(std::string(LUMIVO_SOURCE_DIR) + "/corelibrary/LMVRetouch/FaceMeshTessellation.cpp",
                            std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(committed)), std::istreambuf_iterator<char>());
    // The whole source text is compared, read in binary mode, so even a changed space or line
    // ending in the committed file fails: change the generator and the table together.
    EXPECT_EQ(retouch::tools::tessellationSource(pairs), source);
}

}  // namespace
