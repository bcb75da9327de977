#pragma once
// Face-based crop geometry of one photograph: the face mesh (retried on a grey canvas twice the
// size when the face is large or near the top-left border), three face rectangles of the primary
// face, the top of the head from a 512-row blurred copy, and head-crop rectangles from
// HeadCropProperties. Everything stored or returned is normalised to the image.

#include "faces/FaceGeometry.h"
#include "faces/LMVFaceMesh.h"

#include "environment/LMVTOPHEADParams.h"

class ILMVAIEngine;

// The head-crop parameters the auto-crop works with (QHeadCropProperties' plain twin).
struct HeadCropProperties {
    double headSize = 3.0;
    double offX = 0.0;
    double offY = 0.0;
    int widthRatio = 4;
    int heightRatio = 5;
    double targetHeadTopGap = 0.0;
    bool cropIsSet = false;
    int uiAR = 12;
    double uiCustomArW = 1.0;
    double uiCustomArH = 1.0;
    int type = 0;
};

// The common end of both head-crop fittings: a crop of unitW x unitH per unit of head size,
// centred at (X, Y) with the face centre at (faceX, faceY), in a W x H image. When the crop is
// relH or relW times the image (either above 1), the head size shrinks by the larger and the crop
// is centred on that axis; then the centre moves into the image and the offsets (percent of the
// crop size) follow from it. Nothing is written when the crop has no size.
void fitCropIntoImage(double relH, double relW, double unitW, double unitH, double faceX, double faceY, double X,
                      double Y, double W, double H, double* headSize, double* offX, double* offY);

// The face box and whether the borders or its size ask for the expanded pass.
bool needDetectWithExpanded(NormalizedRect rect);
// Squares the rectangle on the eyes when both lie in its upper half, then clamps it to the image.
void recalcFaceRectFromEyePos(LMVRECT* rect, LMVPOINT first, LMVPOINT second, int width, int height);

class LMVAutoCrop {
public:
    // Borrowed engines: the object never deletes them.
    LMVAutoCrop(ILMVAIEngine* back, ILMVAIEngine* front, ILMVAIEngine* mesh, ILMVAIEngine* shape);
    // Opens the AI library and the four model files of a folder; owns the engines.
    explicit LMVAutoCrop(const char* directory);
    ~LMVAutoCrop();
    LMVAutoCrop(const LMVAutoCrop&) = delete;
    LMVAutoCrop& operator=(const LMVAutoCrop&) = delete;

    // 8-bit pixels, 3 bytes (alpha 0) or 4 a pixel; order 0 is red first (the only one the face
    // mesh reads). True when a face mesh was found; every stored value is then filled.
    bool processImage(unsigned char* data, int width, int height, int stride, int spare, int order, int alpha);
    bool doFacemeshDetection(unsigned char* data, int width, int height, int stride, int spare, int order, int alpha,
                             bool expand);
    LMVRECT getFacemeshFaceRect();
    LMVRECTF getPrimaryFaceRect(HeadCropProperties properties) const;
    LMVRECTF getHeadCropRect(HeadCropProperties properties, bool ignoreTopGap) const;

    static LMVRECTF getDefaultRegion(HeadCropProperties properties, LMVRECT image);
    static void fitHeadCropProperties(HeadCropProperties* properties, LMVRECTF face, LMVRECT image);
    static LMVRECTF getHeadCropRect(HeadCropProperties properties, bool ignoreTopGap, LMVRECTF face, float topOfHead,
                                    LMVRECT image);

    // Top-of-head detectors on an 8-bit image (see TopOfHead.h for the helpers).
    static float getTopOfHead(const unsigned char* data, int width, int height, int stride, int sixteen, int order,
                              int alpha, NormalizedRect face, LMVTOPHEADParams params, bool useGradient,
                              float* confidence);
    static float getTopOfHeadInRect(const unsigned char* data, int width, int height, int stride, int sixteen,
                                    int order, int alpha, NormalizedRect face, LMVTOPHEADParams params, int bandX,
                                    int bandY, int bandWidth, int bandHeight, bool useGradient, float* confidence);
    static float getTopOfHeadSimple(const unsigned char* data, int width, int height, int stride, int sixteen,
                                    int order, int alpha, NormalizedRect face, float* confidence);

    const LMVFaceMesh& faceMesh() const { return m_faceMesh; }
    int imageWidth() const { return m_width; }
    int imageHeight() const { return m_height; }
    float topOfHead() const { return m_topOfHead; }
    LMVRECTF faceRect() const { return m_faceRect; }
    LMVRECTF headRect3() const { return m_headRect3; }
    LMVRECTF headRect4() const { return m_headRect4; }

private:
    // The landmarks of the primary face (empty when there is none).
    const std::vector<NormalizedLandmark>* primaryLandmarks() const;
    void computeTopOfHead(const unsigned char* data, int stride, int alpha);

    ILMVAIEngine* m_back = nullptr;
    ILMVAIEngine* m_front = nullptr;
    ILMVAIEngine* m_mesh = nullptr;
    ILMVAIEngine* m_shape = nullptr;
    bool m_ownsEngines = false;
    void* m_library = nullptr;
    LMVFaceMesh m_faceMesh;
    int m_width = 0;
    int m_height = 0;
    float m_topOfHead = 0.0f;
    LMVRECTF m_faceRect{};
    LMVRECTF m_headRect3{};
    LMVRECTF m_headRect4{};
};
