/*
 * Builds and holds the retouch profile of one image. Faces pass a size test and are appended to a
 * private mesh, then calc hands the image, the profile itself and an optional caller's mask to
 * fillSkinMask. A stored whole-image mask marks the profile as filled, and calc then returns at
 * once. Only calc takes the lock, so setters must not run while other threads read. The per-face
 * masks, rectangles and scales are kept in maps under the profile's own face index. The run-length
 * coder and decoder at the end share one block size and must change together.
 */
#include "LMVRetouch/RetouchPrecalc.h"

#include "faces/LMVFaceMesh.h"
#include "LMVRetouch/SkinMasks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The largest 16-bit value, so a run that fills a whole block still fits in one entry.
constexpr int kBlockPixels = 65535;
// Larger masks than the image layer accepts are refused before anything is allocated.
constexpr int64_t kMaxMaskPixels = 400LL * 1000 * 1000;

// Scales each axis to pixels before measuring, so the result can be compared with a pixel limit
// whatever the image's proportions.
float pixelDistance(const float* lm, int a, int b, int width, int height)
{
    const float dx = lm[3 * a] * static_cast<float>(width) - lm[3 * b] * static_cast<float>(width);
    const float dy = lm[3 * a + 1] * static_cast<float>(height) - lm[3 * b + 1] * static_cast<float>(height);
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

RetouchPrecalc::RetouchPrecalc() = default;

RetouchPrecalc::RetouchPrecalc(int width, int height, void* faceMesh, void* engine)
    : m_engine(static_cast<ILMVAIEngine*>(engine))
{
    auto* source = static_cast<LMVFaceMesh*>(faceMesh);
    if (!source)
        return;
    for (size_t b = 0; b < source->faces.size(); ++b) {
        if (b >= source->faceRects.size())
            break;
        const LMVFaceRect& record = source->faceRects[b];
        // The landmarks are read below as 478 x 3 plain floats, so a face with another point count
        // has to be skipped first.
        if (source->faces[b].size() != retouch::kLandmarkCount)
            continue;
        const float* lm = reinterpret_cast<const float*>(source->faces[b].data());
        if (faceCounts(lm, width, height))
            appendFace(width, height, lm, record.blendShapes, record.skinType);
    }
}

RetouchPrecalc::~RetouchPrecalc() { std::free(m_skinMask); }

// One long span is enough, so a face whose width is foreshortened can still count by its height.
// The limit itself is excluded: a span of 0.1 on a 2000 pixel wide image is exactly 200 and does
// not pass.
bool RetouchPrecalc::faceCounts(const float* lm, int width, int height)
{
    if (pixelDistance(lm, 127, 356, width, height) > 200.0f)
        return true;
    return pixelDistance(lm, 10, 152, width, height) > 200.0f;
}

void RetouchPrecalc::appendFace(int width, int height, const float* landmarks, const float* blendShapes, int skinType)
{
    if (!m_mesh)
        m_mesh = std::make_unique<LMVFaceMesh>();
    std::vector<NormalizedLandmark> mesh(retouch::kLandmarkCount);
    // Relies on NormalizedLandmark being exactly three floats, x, y and z, without padding.
    std::memcpy(mesh.data(), landmarks, sizeof(float) * 3 * retouch::kLandmarkCount);
    std::vector<float> blend;
    if (blendShapes)
        blend.assign(blendShapes, blendShapes + retouch::kBlendShapeCount);
    m_mesh->fillFaceRectsFromLandmarks(width, height, mesh, blend);
    // Takes the last record as the one the call above has just appended; the skin type must be set
    // after it.
    m_mesh->faceRects.back().skinType = skinType;
    ++m_faceCount;
}

void RetouchPrecalc::calc(int landmarkWidth, int landmarkHeight, int faceCount, const float* landmarks,
                          const float* blendShapes, const int* skinTypes, void* engine,
                          const unsigned char* rleData, int rleWidth, int rleHeight, int rleByteLength,
                          bool wholeMaskOnly, const unsigned char* image, int width, int height, int stride,
                          int is16, int bgr, int alpha)
{
    // A second thread calling calc on the same profile waits here, then finds the mask in place
    // and returns without repeating the work.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_skinMask || faceCount <= 0 || !landmarks || !image || width <= 0 || height <= 0)
        return;
    m_engine = static_cast<ILMVAIEngine*>(engine);
    m_faceCount = 0;
    // A run that stored no mask can be followed by another, so the mesh and the maps start empty;
    // appendFace would otherwise add to the old faces.
    m_mesh = std::make_unique<LMVFaceMesh>();
    m_smallMasks.clear();
    m_rects.clear();
    m_scales.clear();
    for (int i = 0; i < faceCount; ++i) {
        const float* lm = landmarks + static_cast<size_t>(i) * 3 * retouch::kLandmarkCount;
        // Small faces are dropped, so profile indices can differ from the caller's. If face 0 is
        // too small and face 1 passes, the caller's face 1 becomes profile face 0, while its blend
        // shapes and skin type are still fetched with the caller's index.
        if (faceCounts(lm, landmarkWidth, landmarkHeight)) {
            appendFace(landmarkWidth, landmarkHeight, lm,
                       blendShapes ? blendShapes + static_cast<size_t>(i) * retouch::kBlendShapeCount : nullptr,
                       skinTypes ? skinTypes[i] : 0);
        }
    }

    std::vector<unsigned char> work(static_cast<size_t>(width) * height);
    std::vector<unsigned char> decoded;
    const unsigned char* supplied = nullptr;
    // The product is formed in 64 bits, so large dimensions cannot overflow before they are
    // compared with the limit.
    const bool sizeOk = rleWidth > 0 && rleHeight > 0 && static_cast<int64_t>(rleWidth) * rleHeight <= kMaxMaskPixels;
    if (rleData && sizeOk) {
        if (rleByteLength <= 0)
            supplied = rleData;  // an uncompressed mask of rleWidth x rleHeight bytes
        else if (rleByteLength >= 2 && decodeSkinMaskRle(rleData, rleByteLength, rleWidth, rleHeight, &decoded))
            supplied = decoded.data();
    }
    // Runs even when no mask was supplied or decoding failed; supplied is then null. The lock is
    // still held and is not recursive, so fillSkinMask must not call calc on this profile.
    fillSkinMask(image, width, height, stride, is16, bgr, alpha, this, work.data(), supplied, rleWidth, rleHeight,
                 wholeMaskOnly, nullptr);
}

int RetouchPrecalc::getFaceCount() const
{
    if (!m_mesh)
        return static_cast<int>(m_faceCount);
    return static_cast<int>(m_mesh->faceRects.size());
}

// The pointer leads into the profile's mesh and dies with it. The record's own landmarks serve
// when the mesh has no full point list for the face.
const float* RetouchPrecalc::getFaceLandmarks(int i) const
{
    if (!m_mesh || i < 0 || i >= static_cast<int>(m_mesh->faceRects.size()))
        return nullptr;
    if (static_cast<size_t>(i) < m_mesh->faces.size() && m_mesh->faces[i].size() == retouch::kLandmarkCount)
        return reinterpret_cast<const float*>(m_mesh->faces[i].data());
    return m_mesh->faceRects[i].landmarks;
}

// Returns the destination even when the index is out of range and nothing was copied, so the
// result does not tell success.
LMVFaceRect* RetouchPrecalc::getFaceRect(int i, LMVFaceRect* destination) const
{
    if (destination && m_mesh && i >= 0 && i < static_cast<int>(m_mesh->faceRects.size()))
        std::memcpy(destination, &m_mesh->faceRects[i], sizeof(LMVFaceRect));
    return destination;
}

void RetouchPrecalc::setFaceSkintype(unsigned i, int type)
{
    if (m_mesh && i < m_mesh->faceRects.size())
        m_mesh->faceRects[i].skinType = type;
}

// Copies the bytes. The old mask is freed first, so bytes must not point into it. The size is set
// only after the copy succeeds, so a failed allocation reads as no mask, with size 0 x 0.
void RetouchPrecalc::setSkinMask(int width, int height, const unsigned char* bytes)
{
    std::free(m_skinMask);
    m_skinMask = nullptr;
    m_skinMaskWidth = m_skinMaskHeight = 0;
    if (!bytes || width <= 0 || height <= 0)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    m_skinMask = static_cast<unsigned char*>(std::malloc(n));
    if (!m_skinMask)
        return;
    std::memcpy(m_skinMask, bytes, n);
    m_skinMaskWidth = width;
    m_skinMaskHeight = height;
}

// Assigning a cv::Mat shares its pixels, so later writes to the caller's matrix would show here.
// All three maps get the key together, which lets faceSkinMaskSmall use at() without a check.
void RetouchPrecalc::setFaceSkinMaskSmall(const cv::Mat& mask, const cv::Rect& rect, float scale, int i)
{
    m_smallMasks[i] = mask;
    m_rects[i] = rect;
    m_scales[i] = scale;
}

// Without a mask for the face, rect and scale keep their old values; test the returned matrix for
// empty before using them.
cv::Mat RetouchPrecalc::faceSkinMaskSmall(cv::Rect* rect, float* scale, int i) const
{
    const auto it = m_smallMasks.find(i);
    if (it == m_smallMasks.end())
        return cv::Mat();
    if (rect)
        *rect = m_rects.at(i);
    if (scale)
        *scale = m_scales.at(i);
    return it->second;
}

cv::Rect RetouchPrecalc::faceROI(int i) const
{
    const auto it = m_rects.find(i);
    return it == m_rects.end() ? cv::Rect(0, 0, 0, 0) : it->second;
}

void RetouchPrecalc::setFaceROI(const cv::Rect& rect, int i) { m_rects[i] = rect; }

// Entries 0, 2, 3 for a 5 x 1 mask mean: start with value 0, two pixels of 0, then three of 255.
// On failure the output may already be partly written.
bool decodeSkinMaskRle(const unsigned char* data, int byteLength, int width, int height, std::vector<unsigned char>* out)
{
    if (!data || byteLength < 2 || width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height > kMaxMaskPixels)
        return false;
    const size_t total = static_cast<size_t>(width) * height;
    // An odd last byte is ignored.
    const size_t entries = static_cast<size_t>(byteLength) / 2;
    out->assign(total, 0);
    size_t filled = 0, e = 0;
    // Copies the two bytes because data need not be aligned for 16-bit reads; the entries are in
    // the machine's byte order.
    auto entry = [data](size_t k) {
        uint16_t v;
        std::memcpy(&v, data + 2 * k, 2);
        return v;
    };
    while (filled < total && e < entries) {
        const uint16_t first = entry(e++);
        if (first > 1)
            return false;
        unsigned value = first;
        size_t block = 0;
        // The last block is shorter: 70,000 pixels make one block of 65,535 and one of 4,465, each
        // with its own value entry.
        const size_t blockSize = std::min<size_t>(kBlockPixels, total - filled);
        while (block < blockSize) {
            if (e >= entries)
                return false;  // the data ends inside the mask
            const size_t run = entry(e++);
            // Has to come before the memset, as it keeps the write inside the buffer.
            if (block + run > blockSize)
                return false;  // a run may not cross its block or pass the mask's end
            if (value)
                std::memset(out->data() + filled + block, 255, run);
            block += run;
            // Values alternate, so only the first is stored per block. A run of 0 just flips the
            // value.
            value ^= 1u;
        }
        filled += block;
    }
    return filled == total;
}

// Pixels of 128 and above count as set, so 0, 0, 200, 200, 200 becomes 0, 2, 3 and decodes to 255
// where 200 stood.
std::vector<uint16_t> encodeSkinMaskRle(const unsigned char* mask, int width, int height)
{
    std::vector<uint16_t> entries;
    const size_t total = static_cast<size_t>(width) * height;
    for (size_t start = 0; start < total; start += kBlockPixels) {
        const size_t end = std::min(total, start + kBlockPixels);
        unsigned value = mask[start] >= 128 ? 1u : 0u;
        entries.push_back(static_cast<uint16_t>(value));
        size_t run = 0;
        for (size_t p = start; p < end; ++p) {
            const unsigned bit = mask[p] >= 128 ? 1u : 0u;
            if (bit != value) {
                entries.push_back(static_cast<uint16_t>(run));
                run = 0;
                value = bit;
            }
            ++run;
        }
        // Closes the block's last run, which no change of value has written out.
        entries.push_back(static_cast<uint16_t>(run));
    }
    return entries;
}
