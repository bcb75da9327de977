// The face finder the correction engine binds weakly: when libLumivoCore.so is in the process,
// the engine's own face-aware exposure finds its faces through it.
#include "faces/LMVFaceMesh.h"

#include "ILMVAIEngine.h"

#include <algorithm>
#include <vector>

extern "C" __attribute__((visibility("default"))) int32_t
lmvFaceMeshDetect(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, ILMVAIEngine* fdFront,
                  ILMVAIEngine* fdBack, ILMVAIEngine* faceMesh, ILMVAIEngine* faceShape, LMVFaceRect* out,
                  int32_t capacity)
{
    if (!pixels || width <= 0 || height <= 0 || stride < width * 3 || !out || capacity <= 0)
        return 0;
    // The engine hands packed blue-first pixels; the face mesh reads red first only.
    std::vector<uint8_t> rgb;
    if (!copyRedFirst(pixels, width, height, stride, 3, &rgb, width * 3))
        return 0;
    // The engine's face list asks the front (close-range) detector first, for the large faces of
    // stage 1 and the zoomed retry, and the back (full-range) detector second, for the search over
    // the whole frame.
    LMVFaceMesh mesh;
    if (!mesh.detectFaceMesh(rgb.data(), width, height, width * 3, 0, 0, 0, fdFront, fdBack, faceMesh, faceShape,
                             false))
        return 0;
    // Every face found is counted, also those the caller's buffer has no room for, so that the
    // caller can tell a full buffer from a complete list.
    const int32_t found = static_cast<int32_t>(mesh.faceRects.size());
    const int32_t n = std::min<int32_t>(capacity, found);
    for (int32_t i = 0; i < n; ++i) {
        out[i] = mesh.faceRects[static_cast<size_t>(i)];
        out[i].next = nullptr;
    }
    return found;
}
