#pragma once
// The application's multi-layer correction parameter set: n layers, each a public LMVParams block
// with its mask, and one crop record. Layer 0 is the base correction, layers 1 and 2 the
// graduated-filter layers (applied through their masks), layer 3 carries the finishing tools.

#include "parameters/LMVParams.h"

class QLMVParams {
public:
    // n default layers (n >= 1), n default masks (layer 0 MASK_ALL) and a whole-image crop.
    explicit QLMVParams(int count);
    // Four default layers with the given block copied into layer 0.
    explicit QLMVParams(LMVParams* params);
    // A deep copy of another stack.
    explicit QLMVParams(QLMVParams* other);
    // Wraps the arrays of a public stack without copying or owning them.
    explicit QLMVParams(LMVParamsStack* stack);
    QLMVParams(const QLMVParams& other);
    QLMVParams& operator=(const QLMVParams& other);
    ~QLMVParams();

    int count() const { return m_count; }

    // Copies this stack's count of layers and masks from other (which must have at least as
    // many), the crop record and the graduated-filter switch. Allocates nothing.
    void CopyParams(const QLMVParams* other);
    bool IsEqual(const QLMVParams* other) const;
    int numStackRuns() const;

    // A view on this stack's own arrays for the platform layer. Stamps the current parameter
    // version into layer 0 and switches the graduated-filter masks off when the switch is off.
    void ToLMVParamsStack(LMVParamsStack* stack);

    bool gradFiltersEnabled() const { return m_gradFiltersEnabled; }
    void setGradFiltersEnabled(bool enabled) { m_gradFiltersEnabled = enabled; }
    bool initializeGradFiltersEnabled();
    // The finishing-tools group switch of layer 3; the stack must have four layers.
    bool finishingToolsEnabled() const;

    // Copies the background-mask tolerance, mask key, exposure and second mask key of layer 0.
    void CopyJobBGMaskParams(const QLMVParams* other);
    void swapParams(int i, int j);
    void swapMasks(int i, int j);

    // The arrays, touched directly by the preset and document code.
    LMVParams* params = nullptr;
    LMVMask* masks = nullptr;
    LMVCropSettings* cropSettings = nullptr;

private:
    void allocate(int count);
    void release();
    bool computeGradFilters() const;

    int m_count = 0;
    bool m_ownsArrays = false;
    bool m_gradFiltersEnabled = false;
};
