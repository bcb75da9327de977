/*
 * Links the engine and red-eye libraries into a temporary folder, opens the engine there and
 * creates a platform on the same folder, so a test shares the engine's record with the platform.
 * Setup reports no error itself: a test checks ready() first, then sets answers through record,
 * works through impl() and reads the counts or log().
 */
#pragma once
// A platform bound, by the usual file names, to the recording engine stand-in and the real red-eye
// library, with the engine's record reached through the same library file. Single-threaded, so
// that sharpening reaches the engine in one call.
#include "RecordingEngine.h"

#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <memory>
#include <string>

namespace platformtest {

class RecordingPlatform {
public:
    RecordingPlatform()
    {
        const QString folder = m_dir.filePath(QStringLiteral("lib"));
        QDir().mkpath(folder);
        QFile::link(QStringLiteral(LUMIVO_RECORDING_ENGINE_DIR "/libLumivoPro.so"),
                    folder + QStringLiteral("/libLumivoPro.so"));
        QFile::link(QStringLiteral(LUMIVO_LIB_DIR "/libRedEye.so"), folder + QStringLiteral("/libRedEye.so"));
        // Loading one file twice in a process yields one library, so this handle and the
        // platform's see the same lmvRecording.
        m_library = dlopen((folder + QStringLiteral("/libLumivoPro.so")).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
        // The pointers stay null, so ready() is false and the destructor skips both steps.
        if (!m_library)
            return;
        record = static_cast<LmvRecording*>(dlsym(m_library, "lmvRecording"));
        m_reset = reinterpret_cast<LmvRecordResetFn>(dlsym(m_library, "lmvRecordReset"));
        m_note = reinterpret_cast<LmvRecordNoteFn>(dlsym(m_library, "lmvRecordNote"));
        if (m_reset)
            m_reset();
        m_platform = LmvPlatformCreate("Lumivo Fleetrun v5", folder.toUtf8().constData(), "", "", false, 0);
        if (m_platform)
            m_platform->setSingleThreaded(true);
    }
    ~RecordingPlatform()
    {
        // Released before the engine is closed, while its code is still loaded; m_dir removes the
        // links after this body.
        if (m_platform)
            m_platform->Release();
        if (m_library)
            dlclose(m_library);
    }
    RecordingPlatform(const RecordingPlatform&) = delete;
    RecordingPlatform& operator=(const RecordingPlatform&) = delete;

    // reset(), note() and log() use their pointers unchecked, so they need this to hold.
    bool ready() const { return record && m_reset && m_note && impl() && !impl()->librariesUnavailable(); }
    LMVPlatformImpl* impl() const { return static_cast<LMVPlatformImpl*>(m_platform); }
    void reset() const { m_reset(); }
    void note(const char* text) const { m_note(text); }
    std::string log() const { return record->log; }

    LmvRecording* record = nullptr;

private:
    QTemporaryDir m_dir;
    void* m_library = nullptr;
    LmvRecordResetFn m_reset = nullptr;
    LmvRecordNoteFn m_note = nullptr;
    ILMVPlatform* m_platform = nullptr;
};

} // namespace platformtest
