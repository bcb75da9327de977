#pragma once
// Faces of an 8-bit RGB or RGBA image, each with a 478-point mesh, 52 blend shapes and a face
// record (LMVFaceRect, the engine's record: face, eye and mouth boxes in pixels, eye centres,
// roll, blink and smile). Four AI engines do the work: two BlazeFace detectors, the mesh engine
// and the face-shape engine (blend shapes from landmarks); all calls run on the caller's thread.

#include "faces/FaceGeometry.h"

#include "lumivo/LumivoPro.h"

#include <vector>

class ILMVAIEngine;

class LMVFaceMesh {
public:
    // pixels: rows `stride` bytes apart, RGB (alpha <= 0) or RGBA (alpha > 0); sixteen and bgr must
    // be 0. first/second: the two face detectors (ILMVAIEngine*), mesh and shape: the mesh and
    // face-shape engines (shape may be null: meshes are then counted but not stored). padded: the
    // image is the caller's picture centred on a grey canvas twice its size; results come back in
    // the inner picture's coordinates. True when at least one mesh was computed in the last stage
    // that ran. Nothing is reset at the start: see the members.
    bool detectFaceMesh(unsigned char* pixels, int width, int height, int stride, int sixteen, int bgr,
                        int alpha, void* first, void* second, void* mesh, void* shape, bool padded);

    // Appends one face record built from a 478-point mesh (normalised) and its 52 blend shapes, in
    // pixels of width x height, with copies of both. A mesh of fewer points appends a record with
    // only the size and blend fields and returns false (nothing to measure); otherwise true.
    bool fillFaceRectsFromLandmarks(int width, int height, std::vector<NormalizedLandmark>& mesh,
                                    std::vector<float>& blend);

    std::vector<std::vector<NormalizedLandmark>> faces; // one mesh per stored face
    std::vector<NormalizedLandmark> landmarks;          // the single mesh of a padded pass
    NormalizedRect faceRect{};                          // the primary detection
    std::vector<LMVFaceRect> faceRects;                 // same order as faces

private:
    bool normalPath(const LMVIMAGE& image, ILMVAIEngine* first, ILMVAIEngine* second,
                    ILMVAIEngine* mesh, ILMVAIEngine* shape, int threshold, myRECT& best,
                    std::vector<myRECT>& all, bool r1, bool* replaced);
    bool meshDetection(ILMVAIEngine* mesh, ILMVAIEngine* shape, const myRECT& face,
                       const LMVIMAGE& image);
};

// The steps of detectFaceMesh, callable on their own.
extern "C" {
// Best detection of a letterboxed copy of the image (normalised to the image) and, when `all` is
// given, every detection appended and the list sorted by score. True when the detector found any
// face and the best score exceeds minScore. inputSize is the detector's square side.
bool detectBlazeFaceFD(ILMVAIEngine* detector, LMVIMAGE* image, myRECT* best, int inputSize,
                       int minScore, std::vector<myRECT>* all);
// Scales `in` about its centre by scale into `out`; allowOutside 0 clips it to [0, 1]. True when
// the scaled rectangle needed no clipping.
bool expandRect(myRECT* out, const myRECT* in, int allowOutside, float scale);
}

// The face mesh reads red first only: a red-first copy of blue-first pixels (3 or 4 bytes a pixel,
// a fourth byte kept), rows outStride bytes apart. False when the copy cannot be made.
bool copyRedFirst(const unsigned char* pixels, int width, int height, int stride, int bytesPerPixel,
                  std::vector<unsigned char>* out, int outStride);

// One 478-point mesh of the face in a detection rectangle, appended to out. False when the engine
// gave no valid result or a buffer could not be made.
bool detectFacemeshInRect(ILMVAIEngine* mesh, const myRECT* face, const LMVIMAGE* image,
                          std::vector<std::vector<NormalizedLandmark>>* out);
// 52 blend shapes of a mesh, appended to out. False when the engine gave no valid result.
bool detectBlendShape(ILMVAIEngine* shape, std::vector<NormalizedLandmark>& mesh, std::vector<float>& out);
