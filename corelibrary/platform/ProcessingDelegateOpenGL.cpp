/*
 * Applies global, local and fusion tables to an image on the GPU and writes the result back into
 * the caller's pixels. processDynamicRGBA uploads the pixels as a texture, turns the tables into
 * float textures blended by the strength, draws one quad into a second texture through a
 * framebuffer and reads that back. currentContextGL supplies the context and links the shader
 * program whenever it creates one itself. The image textures and the repacking buffer are kept
 * between steps of equal size and depth. cleanUp releases what the object holds, GL objects first,
 * then the context and its surface.
 */
#include "platform/ProcessingDelegateOpenGL.h"

#include "platform/ProcessingDelegates.h"

#include "ShaderResources.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Passes the quad's corners through and hands the texture coordinate on.
const char* const kVertexShader = "#version 120\n"
                                  "attribute vec2 position;\n"
                                  "attribute vec2 texcoord;\n"
                                  "varying vec2 texCoord;\n"
                                  "void main() { texCoord = texcoord; gl_Position = vec4(position, 0.0, 1.0); }\n";

QSurfaceFormat surfaceFormat()
{
    QSurfaceFormat format;
    format.setMajorVersion(4);
    format.setMinorVersion(3);
    // No profile is requested. A core profile would refuse both the GLSL 1.20 vertex shader and
    // the vertex arrays in client memory that processDynamicRGBA draws from.
    return format;
}

} // namespace

// A surface held by `other` moves here, and its pointer is cleared so that only one object
// destroys it. With that surface currentContextGL can create the context at once; without one it
// only prepares a surface, and a later call creates the context. The local table has 16 x 16 cells
// of 54 values; its float copy has 16 rows of 1024.
ProcessingDelegateOpenGL::ProcessingDelegateOpenGL(ProcessingDelegateOpenGL* other)
    : m_local(16 * 16 * 54), m_localTable(16 * 1024)
{
    // This has to come before currentContextGL, which may link the program at once and then reads
    // the fragment shader from the resources.
    lumivo::registerShaderResources();
    if (other) {
        m_surface = other->m_surface;
        other->m_surface = nullptr;
    }
    std::memset(m_global, 0, sizeof m_global);
    std::memset(m_fusion, 0, sizeof m_fusion);
    std::memset(m_globalTable, 0, sizeof m_globalTable);
    std::memset(m_fusionTable, 0, sizeof m_fusionTable);
    if (currentContextGL()) {
        initializeOpenGLFunctions();
        qDebug("GL_VENDOR: %s\n", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
        std::printf("GL_VERSION: %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    }
}

ProcessingDelegateOpenGL::~ProcessingDelegateOpenGL()
{
    // Only the shader objects go here. Textures, context and surface are released by cleanUp,
    // which has to be called before.
    delete m_program;
    delete m_vertex;
    delete m_fragment;
}

// Returns a context that is current on the calling thread, or null. One that is already current is
// used as it is, and nothing is linked for it. Otherwise a new context is created on the stored
// surface. Without a surface this call only creates one and returns null, so it takes a second
// call to get a context.
QOpenGLContext* ProcessingDelegateOpenGL::currentContextGL()
{
    if (QOpenGLContext* current = QOpenGLContext::currentContext())
        return current;
    qDebug() << "LMVDFR: QApplication::instance()->thread()" << (QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr);
    qDebug() << "LMVDFR: transcode thread:" << QThread::currentThread();
    const QSurfaceFormat format = surfaceFormat();
    if (m_context) {
        m_context->doneCurrent();
        // deleteLater leaves the deletion to the thread the context lives in, which need not be
        // the calling one.
        m_context->deleteLater();
        m_context = nullptr;
    }
    if (m_surface) {
        QOpenGLContext* context = new QOpenGLContext;
        context->setFormat(format);
        if (!context->create() || !context->isValid()) {
            delete context;
            qDebug("LMVDFR: Unable to create context");
            return nullptr;
        }
        m_context = context;
        if (!m_context->makeCurrent(m_surface))
            return nullptr;
        // Shader programs belong to a context, so a new context needs a newly linked program.
        linkGLProgram();
        return QOpenGLContext::currentContext();
    }
    m_surface = new QOffscreenSurface;
    m_surface->setFormat(format);
    m_surface->create();
    if (!m_surface->isValid())
        qDebug("LMVDFR: Unable to create the Offscreen surface");
    return QOpenGLContext::currentContext();
}

// Builds shaders and program anew in the current context. A failure leaves the new, unlinked
// m_program in place, so a non-null pointer does not prove that linking worked.
bool ProcessingDelegateOpenGL::linkGLProgram()
{
    delete m_program;
    delete m_vertex;
    delete m_fragment;
    m_program = new QOpenGLShaderProgram;
    m_vertex = new QOpenGLShader(QOpenGLShader::Vertex);
    m_fragment = new QOpenGLShader(QOpenGLShader::Fragment);
    if (!m_vertex->compileSourceCode(kVertexShader)) {
        qDebug("ERROR shader vertex: %s", qPrintable(m_vertex->log()));
        return false;
    }
    QFile source(QStringLiteral(":/shaders/dynamic.fsh"));
    if (!source.open(QIODevice::ReadOnly) || !m_fragment->compileSourceCode(source.readAll())) {
        qDebug("ERROR shader fragment: %s", qPrintable(m_fragment->log()));
        return false;
    }
    m_program->addShader(m_vertex);
    m_program->addShader(m_fragment);
    if (!m_program->link()) {
        qDebug("ERROR linkGLProgram: %s", qPrintable(m_program->log()));
        return false;
    }
    return true;
}

// Reserves storage without contents and leaves the texture bound to the active unit, which the
// caller has to allow for. The filters are set because the default minifying filter expects
// mipmaps, and without them the texture would be incomplete.
GLuint ProcessingDelegateOpenGL::newTexture(int width, int height, bool sixteenBit)
{
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, sixteenBit ? GL_RGBA16 : GL_RGBA8, width, height, 0, GL_RGBA,
                 sixteenBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, nullptr);
    return id;
}

void ProcessingDelegateOpenGL::releaseTextures()
{
    // Texture names mean something only within a context, so without a current one they are kept.
    if (!QOpenGLContext::currentContext())
        return;
    for (GLuint* t : {&m_source, &m_target, &m_third}) {
        if (*t)
            glDeleteTextures(1, t);
        *t = 0;
    }
}

// Uploads a table as a rectangle texture, which is addressed by whole texels, with nearest
// filtering so that neighbouring entries never mix. The float formats keep values outside 0..1.
// With two channels `data` holds width x height pairs. The unit stays active, and the caller
// deletes the texture.
GLuint ProcessingDelegateOpenGL::floatTexture(GLenum unit, int width, int height, bool twoChannels, const float* data)
{
    GLuint id = 0;
    glActiveTexture(unit);
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_RECTANGLE, id);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, twoChannels ? GL_RG32F : GL_R32F, width, height, 0,
                 twoChannels ? GL_RG : GL_RED, GL_FLOAT, data);
    return id;
}

// Returns false when a step cannot be attempted: a table or the pixels missing, an empty size, or
// no context or program. A draw that fails later still returns true but leaves step->done at 0, so
// callers have to read step->done as well as the result.
bool ProcessingDelegateOpenGL::processDynamicRGBA(DynamicStep* step)
{
    step->done = 0;
    const int displayMode = QSettings(QStringLiteral("Corvantis"), QStringLiteral("LumivoAtelion"))
                                .value(QStringLiteral("displayMode"), 0)
                                .toInt();
    if (step->strength < 1) {
        step->done = 1;
        return true; // nothing to do
    }
    if (!step->globalCurves || !step->localCurves || !step->fusionWeights || !step->pixels || step->width <= 0 ||
        step->height <= 0)
        return false;
    const int w = step->width, h = step->height, bytes = step->sixteenBit ? 2 : 1;
    // glTexSubImage2D cannot resize a texture, so a change of size or depth has to drop the old
    // ones first.
    if (w != m_width || h != m_height || step->sixteenBit != m_sixteenBit) {
        releaseTextures();
        m_repack.clear();
        m_repack.shrink_to_fit();
        m_width = w;
        m_height = h;
        m_sixteenBit = step->sixteenBit;
    }
    // RGBA rows packed tightly, red first: BGR, three-channel and padded input is repacked.
    const size_t rowBytes = size_t(w) * 4 * bytes;
    const int channels = step->fourChannels ? 4 : 3;
    // Only unpadded RGBA rows can be handed to GL directly. An 8-bit row of 100 pixels has 400
    // bytes; with a stride of 404 the image goes through m_repack.
    const bool inPlace = !step->bgr && step->fourChannels && size_t(step->stride) == rowBytes;
    if (!inPlace) {
        if (m_repack.size() != rowBytes * size_t(h))
            m_repack.assign(rowBytes * size_t(h), 0);
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = step->pixels + size_t(y) * size_t(step->stride);
            uint8_t* out = m_repack.data() + size_t(y) * rowBytes;
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    // For BGR input 2 - c exchanges samples 0 and 2 and leaves green at 1.
                    const int from = c == 3 ? 3 : (step->bgr ? 2 - c : c);
                    if (c == 3 && channels == 3) {
                        // Bytes of 0xFF give full alpha at either depth, 255 or 65535.
                        std::memset(out + (size_t(x) * 4 + 3) * bytes, 0xFF, size_t(bytes));
                        continue;
                    }
                    std::memcpy(out + (size_t(x) * 4 + c) * bytes, in + (size_t(x) * channels + from) * bytes, size_t(bytes));
                }
        }
    }
    uint8_t* rgba = inPlace ? step->pixels : m_repack.data();
    if (!currentContextGL() || !m_program)
        return false;
    // The context may be newer than the one the constructor saw, so the functions are resolved
    // again.
    initializeOpenGLFunctions();
    // A context made elsewhere may carry another alignment; 8, for instance, would expect padding
    // after 8-bit rows of odd width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const GLenum type = m_sixteenBit ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    glActiveTexture(GL_TEXTURE0);
    if (!m_source)
        m_source = newTexture(w, h, m_sixteenBit);
    glBindTexture(GL_TEXTURE_2D, m_source);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, type, rgba);

    // The tables, blended with the identity by the strength: a weight w becomes (1 - s) + s w and
    // a bias b becomes s b, so the curve moves by s of its way from the identity.
    const float s = std::clamp(step->strength / 100.0f, 0.0f, 1.0f), k = 1.0f / 65025.0f;
    std::memcpy(m_global, step->globalCurves, sizeof m_global);
    // The copy length comes from m_local, so localCurves has to hold 16 x 16 x 54 = 13824 ints.
    std::memcpy(m_local.data(), step->localCurves, m_local.size() * sizeof(int));
    std::memcpy(m_fusion, step->fusionWeights, sizeof m_fusion);
    // Even indexes are weights and odd ones biases, and a stored 65025 stands for 1.0. At strength
    // 50 a weight of 130050 (2.0) becomes 0.5 + 0.5 x 2.0 = 1.5, and a bias of 13005 (0.2) becomes
    // 0.1.
    auto blended = [&](int index, int value) {
        const float v = float(value) * k;
        return index % 2 == 0 ? (1.0f - s) + s * v : s * v;
    };
    // The 54 values fill entries 5 to 58 of the 64 texels; the others stay zero.
    std::fill(std::begin(m_globalTable), std::end(m_globalTable), 0.0f);
    for (int i = 0; i < 54; ++i)
        m_globalTable[5 + i] = blended(i, m_global[i]);
    // A row of 1024 floats is 512 two-channel texels. Cells start at float 80, texel 40, and take
    // 27 texels each, so cell x = 1 starts at texel 67 and the last one ends before float 944. The
    // even start puts weights in red and biases in green.
    std::fill(m_localTable.begin(), m_localTable.end(), 0.0f);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int i = 0; i < 54; ++i)
                m_localTable[size_t(y) * 1024 + 80 + size_t(x) * 54 + size_t(i)] =
                    blended(i, m_local[(size_t(y) * 16 + size_t(x)) * 54 + size_t(i)]);
    // Fusion weights are only scaled; the strength does not blend them.
    for (int i = 0; i < 256; ++i)
        m_fusionTable[i] = float(m_fusion[i]) * k;

    if (!m_target)
        m_target = newTexture(w, h, m_sixteenBit);
    // Making the target bound it to the image's unit: the image goes back there.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_source);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
    bool failed = false;
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("fbo: %d\n", int(status));
        failed = true;
    }
    if (!failed && !m_program->bind()) {
        qDebug("FAILED m_program->bind(): %s", qPrintable(m_program->log()));
        failed = true;
    }
    if (!failed) {
        m_program->setUniformValue("divider", 0.0f);
        m_program->setUniformValue("displayMode", displayMode);
        m_program->setUniformValue("whiteBalance", float(step->whiteBalance) / 100.0f);
        m_program->setUniformValue("orientation", 0);
        m_program->setUniformValue("image", 0);
        // Both arrays stay in client memory, so they have to live until glDrawArrays. Texture
        // coordinates rise with the position on both axes, matching the row order in which
        // glReadPixels returns the target.
        const GLfloat corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        const GLfloat coords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        m_program->enableAttributeArray("position");
        m_program->enableAttributeArray("texcoord");
        m_program->setAttributeArray("position", corners, 2);
        m_program->setAttributeArray("texcoord", coords, 2);
        const GLuint tables[3] = {floatTexture(GL_TEXTURE5, 64, 1, false, m_globalTable),
                                  floatTexture(GL_TEXTURE6, 512, 16, true, m_localTable.data()),
                                  floatTexture(GL_TEXTURE7, 256, 1, false, m_fusionTable)};
        // Sampler uniforms take unit numbers, so these have to match the GL_TEXTURE5 to
        // GL_TEXTURE7 passed above.
        m_program->setUniformValue("globalTransform", 5);
        m_program->setUniformValue("localTransform", 6);
        m_program->setUniformValue("fusionTransform", 7);
        glViewport(0, 0, w, h);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDeleteTextures(3, tables);
        // The last floatTexture call left unit 7 active.
        glActiveTexture(GL_TEXTURE0);
        m_program->disableAttributeArray("position");
        m_program->disableAttributeArray("texcoord");
        m_program->release();
        // This also catches errors raised earlier in the step, such as a failed upload.
        if (glGetError() != GL_NO_ERROR)
            failed = true;
    }
    if (!failed) {
        // The target is read through the framebuffer, so this has to happen before the default one
        // is bound again.
        glReadPixels(0, 0, w, h, GL_RGBA, type, rgba);
        if (!inPlace) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* in = m_repack.data() + size_t(y) * rowBytes;
                uint8_t* out = step->pixels + size_t(y) * size_t(step->stride);
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < channels; ++c) {
                        if (c == 3)
                            continue; // the caller's fourth sample stays as it was
                        // The same exchange as on the way in puts red and blue back in the
                        // caller's order.
                        const int to = step->bgr ? 2 - c : c;
                        std::memcpy(out + (size_t(x) * channels + to) * bytes, in + (size_t(x) * 4 + c) * bytes, size_t(bytes));
                    }
            }
        }
    }
    // Qt's default framebuffer is not 0 on every platform, so the context is asked for it. This
    // also runs after a failure.
    glBindFramebuffer(GL_FRAMEBUFFER, QOpenGLContext::currentContext()->defaultFramebufferObject());
    glDeleteFramebuffers(1, &framebuffer);
    if (!failed)
        step->done = 1;
    return true;
}

// The order matters: textures and shaders need the context still current, and the context goes
// before the surface it was made current on. Cleared pointers keep the destructor from deleting
// twice and let currentContextGL start again with a new surface.
void ProcessingDelegateOpenGL::cleanUp()
{
    if (QOpenGLContext::currentContext()) {
        releaseTextures();
        delete m_program;
        delete m_vertex;
        delete m_fragment;
        m_program = nullptr;
        m_vertex = m_fragment = nullptr;
    }
    m_repack.clear();
    m_repack.shrink_to_fit();
    if (m_context) {
        m_context->doneCurrent();
        m_context->deleteLater();
        m_context = nullptr;
    }
    if (m_surface) {
        m_surface->destroy();
        m_surface->deleteLater();
        m_surface = nullptr;
    }
}
