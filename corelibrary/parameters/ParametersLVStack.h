#pragma once
// The internal form of a whole correction: one ParametersLV per layer, the layer masks, the crop
// record, the faces of the image, a skip flag and the content-rejection value of the save
// settings. Layer 0 is the base correction; every further layer whose mask is not MASK_NONE is
// one more apply run blended through its mask.

#include "parameters/LMVParams.h"
#include "parameters/ParametersLV.h"

struct LMVDetector;

class ParametersLVStack {
public:
    explicit ParametersLVStack(int count);
    ~ParametersLVStack();
    ParametersLVStack(const ParametersLVStack&) = delete;
    ParametersLVStack& operator=(const ParametersLVStack&) = delete;

    // Fills the stack from a public stack. `contentRejection` is the content-rejection value of
    // the save settings, or null to keep the current one. It is the only field of the save
    // settings read here, and the save-settings record (LMVSaveSettings) belongs to the platform
    // layer, which is not part of this library yet; its callers pass that field's address.
    void FromLMVParamsStack(const LMVParamsStack* stack, const int32_t* contentRejection = nullptr);
    void CopyParams(const ParametersLVStack* other);
    void CopyFaces(const SFB_FACE* faces, int count);
    bool IsEqual(const ParametersLVStack* other) const;
    int numStackRuns() const;
    void setDoFB(bool enable);
    void setForDetector(LMVDetector* detector);

    bool doFB() const;
    bool doLV() const;
    bool doNoise() const;
    bool doRedEye() const;
    bool Skip() const { return m_skip; }

    int count() const { return m_count; }
    ParametersLV* layer(int i) { return &m_layers[i]; }
    const ParametersLV* layer(int i) const { return &m_layers[i]; }
    LMVMask* mask(int i) { return &m_masks[i]; }
    const LMVMask* mask(int i) const { return &m_masks[i]; }
    LMVCropSettings* cropSettings() { return &m_crop; }
    const LMVCropSettings* cropSettings() const { return &m_crop; }
    const SFB_FACE* faces() const { return m_faces; }
    int faceCount() const { return m_faceCount; }
    int32_t contentRejection() const { return m_contentRejection; }

private:
    int m_count;
    ParametersLV* m_layers;
    LMVMask* m_masks;
    LMVCropSettings m_crop;
    SFB_FACE* m_faces = nullptr;
    int32_t m_faceCount = 0;
    int32_t m_contentRejection = 0;
    bool m_skip = false;
};
