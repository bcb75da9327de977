#pragma once
// Processing delegates: what takes over the dynamic tone-curve step of the apply path. A process
// creates one AutoLMVProcessingDelegate at start and registers the delegate it holds with
// Environment; the worker creates it disabled, so it holds none and every dynamic step runs on
// the processor. Enabled, it holds a ProcessingDelegateDynamic, which hands each step to an
// OpenGL fragment shader on a thread of its own (ConnectorGL, ProcessingDelegateOpenGL).

#include "platform/ILMVProcessingDelegate.h"

#include <QMutex>
#include <QObject>
#include <QThread>

class ProcessingDelegateOpenGL;

// One dynamic step as it travels to the GL thread, with the flag the GL thread sets when done.
struct DynamicStep {
    unsigned char* pixels = nullptr;
    bool sixteenBit = false;
    bool bgr = false;
    bool fourChannels = false;
    int width = 0;
    int height = 0;
    int stride = 0;
    const int* globalCurves = nullptr; // 54 values
    const int* localCurves = nullptr;  // 16 x 16 x 54 values
    const int* fusionWeights = nullptr; // 16 x 16 values
    int strength = 0;     // 0..100
    int whiteBalance = 0; // 0..100
    int done = 0;
};

class ConnectorGL : public QObject {
    Q_OBJECT
public:
    ConnectorGL();
    ~ConnectorGL() override;
    // Runs the step on the GL thread and waits for it; true when it was done there.
    bool slotProcessDynamicRGBA(DynamicStep* step);

signals:
    void signalProcessDynamicRGBA(DynamicStep* step);
    void cleanUp();

private:
    ProcessingDelegateOpenGL* m_gl = nullptr;
    QThread* m_thread = nullptr;
};

class ProcessingDelegateDynamic final : public ILMVProcessingDelegate {
public:
    ProcessingDelegateDynamic();
    ~ProcessingDelegateDynamic() override;
    bool processDynamic(unsigned char* pixels, bool sixteenBit, bool bgr, bool fourChannels, int width, int height,
                        int stride, const int* globalCurves, const int* localCurves, const int* fusionWeights,
                        int strength, int whiteBalance) override;

private:
    ConnectorGL* m_connector;
    QMutex m_mutex; // the apply threads take turns; the GL thread serves one step at a time
};

class AutoLMVProcessingDelegate {
public:
    explicit AutoLMVProcessingDelegate(bool enabled);
    ~AutoLMVProcessingDelegate();
    AutoLMVProcessingDelegate(const AutoLMVProcessingDelegate&) = delete;
    AutoLMVProcessingDelegate& operator=(const AutoLMVProcessingDelegate&) = delete;
    // The delegate held, or null when created disabled.
    ILMVProcessingDelegate* delegate() const { return m_delegate; }

private:
    ProcessingDelegateDynamic* m_delegate = nullptr;
};
