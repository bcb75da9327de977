#pragma once
// The OpenGL side of the GPU processing delegate: lives on the GL thread of a ConnectorGL and runs
// each dynamic step as one draw of the fragment shader ":/shaders/dynamic.fsh" over the image,
// into a texture that is read back into the caller's pixels. Any GL failure leaves the done flag
// at 0, and the apply path then runs the processor's step.

#include <QObject>
#include <QOpenGLFunctions>

#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLShader;
class QOpenGLShaderProgram;
struct DynamicStep;

class ProcessingDelegateOpenGL : public QObject, protected QOpenGLFunctions {
    Q_OBJECT
public:
    // Takes `other`'s offscreen surface when one is given; the surface is made here, on the
    // creating (GUI) thread, as offscreen surfaces must be.
    explicit ProcessingDelegateOpenGL(ProcessingDelegateOpenGL* other);
    ~ProcessingDelegateOpenGL() override;

public slots:
    bool processDynamicRGBA(DynamicStep* step);
    void cleanUp();

private:
    QOpenGLContext* currentContextGL();
    bool linkGLProgram();
    GLuint newTexture(int width, int height, bool sixteenBit);
    void releaseTextures();
    GLuint floatTexture(GLenum unit, int width, int height, bool twoChannels, const float* data);

    QOpenGLContext* m_context = nullptr;
    int m_width = -1;
    int m_height = -1;
    GLuint m_source = 0;
    GLuint m_target = 0;
    GLuint m_third = 0;
    QOpenGLShaderProgram* m_program = nullptr;
    QOpenGLShader* m_vertex = nullptr;
    QOpenGLShader* m_fragment = nullptr;
    std::vector<uint8_t> m_repack; // tightly packed RGBA rows
    int m_global[54];
    std::vector<int> m_local;      // 16 x 16 x 54
    int m_fusion[256];
    float m_globalTable[64];
    std::vector<float> m_localTable; // 16 x 1024
    float m_fusionTable[256];
    QOffscreenSurface* m_surface = nullptr;
    bool m_sixteenBit = false;
};
