// The per-image retouch profile behind the opaque pointer of the lmvretouch_* interface.
//
// Filled once from an image and its face-mesh landmarks: the faces large enough to retouch, each
// with its face record, and the skin masks built by fillSkinMask. A filled profile is only read:
// the retouch apply reads it from several threads at once and takes no lock.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <lumivo/LumivoPro.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class LMVFaceMesh;
class ILMVAIEngine;

class RetouchPrecalc {
public:
    RetouchPrecalc();
    // Fills the face list from an existing mesh, counting faces as calc does.
    RetouchPrecalc(int width, int height, void* faceMesh, void* engine);
    ~RetouchPrecalc();
    RetouchPrecalc(const RetouchPrecalc&) = delete;
    RetouchPrecalc& operator=(const RetouchPrecalc&) = delete;

    // Does nothing once the profile holds a skin mask, or for a face count of 0 or less. Landmarks
    // are 478 x 3 floats per face, in units of landmarkWidth and landmarkHeight; blend shapes 52
    // per face; one skin type per face. The run-length data is the coding of
    // lmvretouch_fill_skinsegm_rle (byteLength >= 2), an uncompressed width x height mask
    // (byteLength <= 0) or nothing (null data, byteLength 1).
    void calc(int landmarkWidth, int landmarkHeight, int faceCount, const float* landmarks, const float* blendShapes,
              const int* skinTypes, void* engine, const unsigned char* rleData, int rleWidth, int rleHeight,
              int rleByteLength, bool wholeMaskOnly, const unsigned char* image, int width, int height, int stride,
              int is16, int bgr, int alpha);

    // Whether the face's landmark spans (127-356 or 10-152) exceed 200 pixels.
    static bool faceCounts(const float* landmarks, int width, int height);

    int getFaceCount() const;
    const float* getFaceLandmarks(int i) const;  // 478 x (x, y, z), normalised; null out of range
    LMVFaceRect* getFaceRect(int i, LMVFaceRect* destination) const;
    void setFaceSkintype(unsigned i, int type);

    void setSkinMask(int width, int height, const unsigned char* bytes);
    bool hasSkinMask() const { return m_skinMask != nullptr; }
    int skinMaskWidth() const { return m_skinMaskWidth; }
    int skinMaskHeight() const { return m_skinMaskHeight; }
    const unsigned char* skinMask() const { return m_skinMask; }
    ILMVAIEngine* engine() const { return m_engine; }

    void setFaceSkinMaskSmall(const cv::Mat& mask, const cv::Rect& rect, float scale, int i);
    cv::Mat faceSkinMaskSmall(cv::Rect* rect, float* scale, int i) const;
    cv::Rect faceROI(int i) const;
    void setFaceROI(const cv::Rect& rect, int i);

private:
    void appendFace(int width, int height, const float* landmarks, const float* blendShapes, int skinType);

    std::unique_ptr<LMVFaceMesh> m_mesh;
    ILMVAIEngine* m_engine = nullptr;  // not owned
    int m_skinMaskWidth = 0;
    int m_skinMaskHeight = 0;
    unsigned char* m_skinMask = nullptr;  // malloc'ed, owned
    unsigned m_faceCount = 0;
    std::map<int, cv::Mat> m_smallMasks;
    std::map<int, cv::Rect> m_rects;
    std::map<int, float> m_scales;
    std::mutex m_mutex;
};

// Decodes the run-length skin mask coding of lmvretouch_fill_skinsegm_rle into width x height
// bytes of 0 or 255. Refuses (returns false) data whose runs cross a block or pass the mask's end,
// whose value entries are not 0 or 1, or that cover fewer pixels than the mask holds.
bool decodeSkinMaskRle(const unsigned char* data, int byteLength, int width, int height, std::vector<unsigned char>* out);
// The coding itself: per block of 65,535 pixels, the first pixel's value bit, then its run lengths.
std::vector<uint16_t> encodeSkinMaskRle(const unsigned char* mask, int width, int height);
