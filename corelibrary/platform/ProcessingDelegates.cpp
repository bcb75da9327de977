/*
 * Hands one dynamic step at a time to a GL object that lives on a dedicated thread. processDynamic
 * packs its arguments into a DynamicStep on its own stack, takes the mutex and has the connector
 * emit a blocking queued signal, so the step and the pixels it points at outlive the GL thread's
 * work on them. The outcome comes back through the step's done flag, not through the slot's return
 * value.
 */
#include "platform/ProcessingDelegates.h"

#include "platform/ProcessingDelegateOpenGL.h"

ConnectorGL::ConnectorGL()
{
    // Made without a parent, because Qt does not move an object that has one to another thread.
    m_gl = new ProcessingDelegateOpenGL(nullptr);
    m_thread = new QThread(this);
    m_gl->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
    connect(this, &ConnectorGL::signalProcessDynamicRGBA, m_gl, &ProcessingDelegateOpenGL::processDynamicRGBA,
            Qt::BlockingQueuedConnection);
    connect(this, &ConnectorGL::cleanUp, m_gl, &ProcessingDelegateOpenGL::cleanUp, Qt::BlockingQueuedConnection);
}

ConnectorGL::~ConnectorGL()
{
    // Needs the GL thread's event loop to run the slot, so it has to come before quit.
    emit cleanUp();
    m_thread->quit();
    m_thread->wait();
    // The thread has ended by now, so the object can be deleted from this one.
    delete m_gl;
}

bool ConnectorGL::slotProcessDynamicRGBA(DynamicStep* step)
{
    step->done = 0;
    emit signalProcessDynamicRGBA(step); // returns when the GL thread has run the step
    return step->done == 1;
}

ProcessingDelegateDynamic::ProcessingDelegateDynamic() : m_connector(new ConnectorGL) {}

ProcessingDelegateDynamic::~ProcessingDelegateDynamic() { delete m_connector; }

bool ProcessingDelegateDynamic::processDynamic(unsigned char* pixels, bool sixteenBit, bool bgr, bool fourChannels,
                                               int width, int height, int stride, const int* globalCurves,
                                               const int* localCurves, const int* fusionWeights, int strength,
                                               int whiteBalance)
{
    DynamicStep step;
    step.pixels = pixels;
    step.sixteenBit = sixteenBit;
    step.bgr = bgr;
    step.fourChannels = fourChannels;
    step.width = width;
    step.height = height;
    step.stride = stride;
    step.globalCurves = globalCurves;
    step.localCurves = localCurves;
    step.fusionWeights = fusionWeights;
    step.strength = strength;
    step.whiteBalance = whiteBalance;
    QMutexLocker lock(&m_mutex);
    return m_connector->slotProcessDynamicRGBA(&step);
}

AutoLMVProcessingDelegate::AutoLMVProcessingDelegate(bool enabled)
{
    if (enabled)
        m_delegate = new ProcessingDelegateDynamic;
}

AutoLMVProcessingDelegate::~AutoLMVProcessingDelegate() { delete m_delegate; }
