#pragma once
// The AI library is never linked: these wrappers open it by file name from the library folder and
// make engines from model files. AutoLMVAIEngine owns one engine; LazyAIEngine makes its
// AutoLMVAIEngine on first use; SDEngineHolder finds the scene models, keeps the current one with
// its secondary and skin-tone companions, and switches models on request. Model containers are
// read only through the library's bounds-checked container reader; a file that fails is skipped
// with a log line. The network inside a container goes to an importer that is not our code, so a
// container from the user's presets folder is first loaded once in a short-lived checking process
// (its verdict remembered), and only one that loaded and ran there, within the time and memory its
// kind may take, is loaded here: any other is skipped instead of taking this process down or
// growing it at every start.

#include "ILMVAIEngine.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace lmvai {
struct ContainerCheckSettings;
}

class AutoLMVAIEngine {
public:
    AutoLMVAIEngine(const QByteArray& modelPath, bool enabled);
    ~AutoLMVAIEngine();
    AutoLMVAIEngine(const AutoLMVAIEngine&) = delete;
    AutoLMVAIEngine& operator=(const AutoLMVAIEngine&) = delete;
    ILMVAIEngine* engine() const { return m_engine; }

private:
    ILMVAIEngine* m_engine = nullptr;
    void* m_library = nullptr;
};

class LazyAIEngine : public ILMVAIEngine {
public:
    LazyAIEngine(const QByteArray& modelPath, bool enabled);
    ~LazyAIEngine() override;
    // The engine to forward to; made on the first call (no retry after a failure).
    ILMVAIEngine* engine();

    LMVAIDetection processImage(unsigned char* pixels, int width, int height, int stride, int is16Bit, int isBGR,
                                int hasAlpha, int* bufferA, int* bufferB, int* bufferC) override;
    LMVAIDetection processImageSkintone(unsigned char* pixels, int width, int height, int stride, int is16Bit,
                                        int isBGR, int hasAlpha, LMVAIDetection previous) override;
    bool canProcessSkintone(LMVAIDetection previous) override;
    LMVAIInternalResult processImageInternal(unsigned char* pixels, int width, int height, int stride, int is16Bit,
                                             int isBGR, int hasAlpha, int* bufferA, int* bufferB,
                                             int* bufferC) override;
    LMVAIDevInfo getDevInfo() override;
    LMVAIModelInfo getModelInfo(bool acceptWithoutSvm) override;
    bool getCategoryGroupPreset(int* length, char* buffer) override;

private:
    QByteArray m_modelPath;
    bool m_enabled;
    AutoLMVAIEngine* m_wrapper = nullptr;
};

class SDEngineHolder {
public:
    // Opens the AI library itself when enabled.
    SDEngineHolder(bool enabled, const QString& extraModelFolder);
    // Uses a library handle the caller opened (not closed here).
    SDEngineHolder(void* libraryHandle, const QString& extraModelFolder);
    ~SDEngineHolder();
    SDEngineHolder(const SDEngineHolder&) = delete;
    SDEngineHolder& operator=(const SDEngineHolder&) = delete;

    // Makes the model current (0 means the default model); the id now current, -1 when none.
    int loadSDEngine(int modelId);
    void loadSecondaryEngines(int modelId);
    bool hasModelForSDuid(int modelId) const;
    QString defaultSdModelPath() const;
    static QString defaultSdModelName();
    int currentModelId() const { return m_currentId; }

    // How containers that do not come with the install are checked, by this holder and by
    // AutoLMVAIEngine alike (copied; null: the default, which runs lmvai-check-container beside
    // this program and remembers verdicts in userContainerVerdicts()).
    static void setUserContainerCheck(const lmvai::ContainerCheckSettings* settings);
    static QString userContainerVerdicts();

    ILMVAIEngine* currentEngine() const { return m_current; }
    ILMVAIEngine* skintoneEngine() const { return m_skintone; }
    ILMVAIEngine* secondaryEngine() const { return m_secondary; }

private:
    void init(const QString& extraModelFolder);
    ILMVAIEngine* create(const QString& path) const;
    QString lookup(const QString& name) const;

    ILMVAIEngine* m_current = nullptr;
    ILMVAIEngine* m_skintone = nullptr;
    ILMVAIEngine* m_secondary = nullptr;
    void* m_library = nullptr;
    QMap<int, QString> m_models;
    int m_currentId = -1;
    QString m_extraFolder;
    bool m_ownsLibrary = false;
    CreateLMVAIEngineFn m_factory = nullptr;
};
