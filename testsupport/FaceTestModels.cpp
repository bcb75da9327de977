/*
 * Supplies tests with a known face and the engines that work on it. The data runs one way: the
 * canonical vertices are cut out of the packaged assets, turned into 478 mesh points, stored as
 * the constant output of a small network, and that container is loaded beside the detectors. A
 * failure travels the same way as an empty value, so a missing package ends as a null mesh engine
 * and not as an exception. The generated containers are written once per process, while engines
 * are made anew on each load.
 */
#include "testsupport/FaceTestModels.h"

#include "testsupport/OnnxTestModels.h"

#include "ILMVAIEngine.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

namespace lumivo::testsupport {

namespace {

// Both the network's input size and the scale of the points, which must agree for the points to
// lie in the input square.
constexpr int kMeshSide = 192;
// Contour points of each eye as indices into the 468 canonical vertices. Only their mean and their
// extent in x are used, so their order does not matter.
constexpr int kRightEye[16] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
constexpr int kLeftEye[16] = {362, 382, 381, 380, 374, 373, 390, 249, 263, 466, 388, 387, 386, 385, 384, 398};

std::string modelsDir() { return LUMIVO_MODELS_DIR; }
std::string faceMeshPackage() { return std::string(LUMIVO_NPM_DIR) + "/@mediapipe/face_mesh/package/"; }

// A file that cannot be opened gives an empty string, which callers then find to hold no match or
// too few bytes.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each byte carries seven bits, lowest group first, and a set top bit means that more follow: D4
// 03 is 84 + 3 * 128 = 468. i ends behind the number. Returns false when the bytes run out or
// after ten bytes without an end.
bool varint(const std::string& b, size_t& i, uint64_t& v)
{
    v = 0;
    for (int shift = 0; i < b.size() && shift < 64; shift += 7) {
        const uint8_t c = static_cast<uint8_t>(b[i++]);
        v |= static_cast<uint64_t>(c & 0x7f) << shift;
        if (c < 0x80)
            return true;
    }
    return false;
}

// Walks the protocol-buffer fields of a message; calls f(field, wire type, bytes or value).
template <typename F>
bool walk(const std::string& b, F f)
{
    size_t i = 0;
    while (i < b.size()) {
        uint64_t key = 0, v = 0;
        if (!varint(b, i, key))
            return false;
        // The low three bits are the wire type and the rest the field number: key 29 is field 3
        // with type 5, a four-byte value.
        const int field = static_cast<int>(key >> 3), type = static_cast<int>(key & 7);
        std::string bytes;
        // The number is read just to step over it; f receives an empty string for such a field.
        if (type == 0) {
            if (!varint(b, i, v))
                return false;
        } else if (type == 2) {
            if (!varint(b, i, v) || i + v > b.size())
                return false;
            bytes = b.substr(i, v);
            i += v;
        } else if (type == 5) {
            if (i + 4 > b.size())
                return false;
            bytes = b.substr(i, 4);
            i += 4;
        } else if (type == 1) {
            if (i + 8 > b.size())
                return false;
            bytes = b.substr(i, 8);
            i += 8;
        } else {
            // The size of any other type is not known here, so the walk cannot find the next field
            // and stops. f has by then seen the fields before it.
            return false;
        }
        f(field, type, bytes);
    }
    return true;
}

// An empty path means that the container could not be made, and gives a null engine. Otherwise the
// returned pointer is owned by the caller.
std::unique_ptr<ILMVAIEngine> engineFrom(const std::string& path)
{
    if (path.empty())
        return nullptr;
    return std::unique_ptr<ILMVAIEngine>(createLMVAIEngine(path.c_str(), 0));
}

} // namespace

bool faceDetectorsAvailable()
{
    return std::ifstream(modelsDir() + "/fdback.kmf").good() && std::ifstream(modelsDir() + "/fdfront.kmf").good() &&
           !canonicalFaceVertices().empty();
}

std::string faceDetectorsMissing()
{
    return "the face detector containers or the face geometry are missing from " + modelsDir() + " and " +
           faceMeshPackage() + ": run scripts/install-deps.sh with LUMIVO_BUILD_DIR set to this build";
}

std::vector<float> canonicalFaceVertices()
{
    // The packaged assets are one blob; the loader script names each file's byte range in it.
    const std::string loader = readAll(faceMeshPackage() + "face_mesh_solution_packed_assets_loader.js");
    const std::regex entry("geometry_pipeline_metadata_landmarks\\.binarypb\", \"start\": ([0-9]+), \"end\": ([0-9]+)");
    std::smatch m;
    if (!std::regex_search(loader, m, entry))
        return {};
    const size_t start = std::stoul(m[1].str()), end = std::stoul(m[2].str());
    const std::string data = readAll(faceMeshPackage() + "face_mesh_solution_packed_assets.data");
    // Keeps the cut inside the blob when the loader script and the data do not fit together.
    if (end <= start || end > data.size())
        return {};
    // Metadata field 1 is the canonical mesh; its field 3 the vertex buffer, five floats a vertex.
    std::vector<float> vertices;
    walk(data.substr(start, end - start), [&](int field, int type, const std::string& mesh) {
        if (field != 1 || type != 2)
            return;
        walk(mesh, [&](int f, int t, const std::string& value) {
            // Expects each float under a key of its own. A packed list would arrive as type 2 and
            // be passed over, leaving the count below short.
            if (f == 3 && t == 5) {
                float v;
                std::memcpy(&v, value.data(), 4);
                vertices.push_back(v);
            }
        });
    });
    // The results of both walks are ignored, so this count is what rejects a damaged or
    // differently laid out mesh: 2340 floats or nothing.
    if (vertices.size() != 468 * 5)
        return {};
    return vertices;
}

std::vector<float> testMeshPoints()
{
    const std::vector<float> canonical = canonicalFaceVertices();
    if (canonical.empty())
        return {};
    // The 468 canonical points plus five for each iris.
    std::vector<float> points(478 * 3, 0.0f);
    const float side = kMeshSide;
    for (int i = 0; i < 468; ++i) {
        const float* v = canonical.data() + 5 * i;
        // Texture coordinate 0 lands at 32, 0.5 at 96 and 1 at 160, which leaves a margin of 32 on
        // either side.
        points[3 * i] = side * (1.0f / 6.0f + v[3] * 2.0f / 3.0f);
        points[3 * i + 1] = side * (1.0f / 6.0f + v[4] * 2.0f / 3.0f);
        points[3 * i + 2] = -v[2] * (side * 2.0f / 3.0f) / 15.33f;
    }
    // Reads the eye contour from points, so it must run after the loop above has filled them. An
    // eye 25 wide gets a ring of radius 5.
    auto iris = [&](const int (&eye)[16], int centre) {
        float cx = 0.0f, cy = 0.0f, cz = 0.0f, minX = 1e9f, maxX = -1e9f;
        for (int i : eye) {
            cx += points[3 * i];
            cy += points[3 * i + 1];
            cz += points[3 * i + 2];
            minX = std::min(minX, points[3 * i]);
            maxX = std::max(maxX, points[3 * i]);
        }
        cx /= 16.0f;
        cy /= 16.0f;
        cz /= 16.0f;
        const float r = (maxX - minX) / 5.0f;
        // Centre, right, top, left, bottom; y grows downwards, so the top has the negative offset.
        const float ring[5][2] = {{0, 0}, {r, 0}, {0, -r}, {-r, 0}, {0, r}};
        for (int k = 0; k < 5; ++k) {
            points[3 * (centre + k)] = cx + ring[k][0];
            points[3 * (centre + k) + 1] = cy + ring[k][1];
            points[3 * (centre + k) + 2] = cz;
        }
    };
    iris(kRightEye, 468);
    iris(kLeftEye, 473);
    return points;
}

std::string testMeshModelPath()
{
    // The static runs this once, even with several threads calling. An empty result is kept too,
    // so a package installed later is not noticed by the same process.
    static const std::string path = [] {
        const std::vector<float> points = testMeshPoints();
        if (points.empty())
            return std::string();
        testmodels::ContainerRecipe recipe;
        // The 1434 values are 478 points of three coordinates. Whatever image comes in, the
        // network answers with these points, a face flag of 1 and a tongue value of 0.
        recipe.payload = testmodels::constantModel({1, kMeshSide, kMeshSide, 3},
                                                   {{"landmarks", {1, 1, 1, 1434}, points},
                                                    {"face_flag", {1, 1, 1, 1}, {1.0f}},
                                                    {"tongue", {1, 1, 1, 1}, {0.0f}}});
        recipe.inputMode = 0;
        recipe.preprocessMode = 3;
        recipe.kindHint = 5;
        return testmodels::writeContainer("facemesh.kmf", recipe);
    }();
    return path;
}

std::string testShapeModelPath()
{
    // Needs no face package, unlike the mesh container, so this path does not depend on the
    // canonical face.
    static const std::string path = [] {
        testmodels::ContainerRecipe recipe;
        recipe.payload = testmodels::blendShapeModel();
        recipe.inputMode = 4;
        recipe.preprocessMode = 3;
        recipe.kindHint = 5;
        return testmodels::writeContainer("faceshape.kmf", recipe);
    }();
    return path;
}

FaceEngines loadFaceEngines()
{
    FaceEngines e;
    e.back = engineFrom(modelsDir() + "/fdback.kmf");
    e.front = engineFrom(modelsDir() + "/fdfront.kmf");
    e.mesh = engineFrom(testMeshModelPath());
    e.shape = engineFrom(testShapeModelPath());
    return e;
}

} // namespace lumivo::testsupport
