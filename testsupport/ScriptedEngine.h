#pragma once
// An AI engine whose answers the test writes: model info, and per call the values copied into the
// second output array (ints or floats) and the valid flag. Every call's arguments are recorded.

#include "ILMVAIEngine.h"

#include <cstring>
#include <functional>
#include <vector>

struct ScriptedCall {
    int width, height, stride, is16Bit, isBGR, hasAlpha;
    int firstArrayIn;                  // the first array's value on entry (a requested count)
    std::vector<unsigned char> pixels; // a copy of the first rows the engine was shown (square inputs)
};

class ScriptedEngine : public ILMVAIEngine {
public:
    ScriptedEngine(int kind, int inputSize, int presetGroupId) : m_info{kind, inputSize, 1, 0, 1, presetGroupId} {}

    // What the next calls answer; a call beyond the list repeats the last answer.
    struct Answer {
        bool valid = true;
        std::vector<int> ints;     // copied into the second array
        std::vector<float> floats; // copied into the second array after the ints
        int count = -1;            // written into the first array when >= 0
    };
    std::vector<Answer> answers;
    std::vector<ScriptedCall> calls;
    bool keepPixels = false;
    std::function<void(ScriptedCall&, const unsigned char*)> inspect;

    LMVAIDetection processImage(unsigned char* pixels, int width, int height, int stride, int is16Bit, int isBGR,
                                int hasAlpha, int* bufferA, int* bufferB, int* bufferC) override
    {
        ScriptedCall call{width, height, stride, is16Bit, isBGR, hasAlpha, bufferA ? *bufferA : -1, {}};
        if (keepPixels && pixels && height > 0)
            call.pixels.assign(pixels, pixels + static_cast<size_t>(stride) * height);
        if (inspect)
            inspect(call, pixels);
        calls.push_back(call);
        LMVAIDetection d{};
        if (answers.empty())
            return d;
        const Answer& a = answers[std::min(calls.size(), answers.size()) - 1];
        if (bufferB) {
            if (!a.ints.empty())
                std::memcpy(bufferB, a.ints.data(), a.ints.size() * sizeof(int));
            if (!a.floats.empty())
                std::memcpy(bufferB + a.ints.size(), a.floats.data(), a.floats.size() * sizeof(float));
        }
        if (bufferA && a.count >= 0)
            *bufferA = a.count;
        d.valid = a.valid ? 1 : 0;
        return d;
    }
    LMVAIDetection processImageSkintone(unsigned char*, int, int, int, int, int, int, LMVAIDetection) override
    {
        return {};
    }
    bool canProcessSkintone(LMVAIDetection) override { return false; }
    LMVAIInternalResult processImageInternal(unsigned char*, int, int, int, int, int, int, int*, int*, int*) override
    {
        return {};
    }
    LMVAIDevInfo getDevInfo() override { return {}; }
    LMVAIModelInfo getModelInfo(bool) override { return m_info; }
    bool getCategoryGroupPreset(int*, char*) override { return false; }

private:
    LMVAIModelInfo m_info;
};

// A detector answer with faces given as {score, x, y, w, h, twelve key-point values}.
inline ScriptedEngine::Answer detections(const std::vector<std::vector<int>>& faces)
{
    ScriptedEngine::Answer a;
    a.ints.push_back(static_cast<int>(faces.size()));
    for (const auto& f : faces) {
        std::vector<int> record = f;
        record.resize(17, 0);
        a.ints.insert(a.ints.end(), record.begin(), record.end());
    }
    return a;
}
