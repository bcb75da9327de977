#pragma once
// A processing delegate may take over the dynamic tone-curve step of the apply path. The model's
// integers are fixed point with 65025 standing for 1.0: global curves 54 values, local curves
// 16 x 16 x 54, fusion weights 16 x 16.

class ILMVProcessingDelegate {
public:
    // True when the step was done (the apply path then skips its own); strength and white balance
    // are percentages.
    virtual bool processDynamic(unsigned char* pixels, bool sixteenBit, bool bgr, bool fourChannels, int width,
                                int height, int stride, const int* globalCurves, const int* localCurves,
                                const int* fusionWeights, int strength, int whiteBalance) = 0;
    virtual ~ILMVProcessingDelegate() {}
};
