/*
 * Opens the AI library at run time, finds its factory function and turns model files into engines,
 * after deciding whether a file must first pass the container check. Two wrappers handle a single
 * model, at once or on first use. The holder scans its folders once, records which file carries
 * which scene id, keeps one scene engine with its companions and reloads others from that record
 * on request. Failure shows as a null engine, not as an exception. Engine code lives in the
 * library, so engines are deleted before the library is closed.
 */
#include "platform/AIEngineWrappers.h"

#include "containercheck/ContainerCheck.h"

#include "environment/Environment.h"
#include "lumivo/LibraryNames.h"
#include "platform/QLMVPlatform.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>

#include <dlfcn.h>

#include <memory>

namespace {

// Stands in for model id 0 and for a missing setting. The default file's name in
// defaultSdModelName() carries the same number.
constexpr int kDefaultModelId = 20211221;

// Set by setUserContainerCheck; unset, the checks run with the defaults.
std::unique_ptr<lmvai::ContainerCheckSettings>& userCheckOverride()
{
    // A function-local static is built on first use, so it is ready even if called during another
    // file's static initialisation.
    static std::unique_ptr<lmvai::ContainerCheckSettings> settings;
    return settings;
}

void* openAILibrary()
{
    const QString path = QLMVPlatform::defaultLibraryFolder() + QStringLiteral("/") +
                         QStringLiteral(LUMIVO_AIENGINE_LIBRARY_NAME);
    // Null when the library cannot be opened. Each successful dlopen adds a reference, so every
    // wrapper can open the library and close it for itself. RTLD_LOCAL keeps its symbols from
    // resolving those of other libraries.
    return dlopen(path.toUtf8().constData(), RTLD_LAZY | RTLD_LOCAL);
}

CreateLMVAIEngineFn factoryOf(void* library)
{
    // A missing library and a missing symbol both give null, so callers have one failure to test.
    return library ? reinterpret_cast<CreateLMVAIEngineFn>(dlsym(library, "createLMVAIEngine")) : nullptr;
}

// A container that came with the install (the resources folder) loads as it is. Any other, from
// the user's presets folder, an extra model folder or a path a caller was handed, is first loaded
// and run by the checker in a child process, under its limits, and loaded here only when it
// loaded and ran there: one whose import or run failed there may fail here only after taking
// what the checker did not grant it, with no limit.
lmvai::ContainerVerdict containerVerdict(const QString& path)
{
    // Canonical paths resolve symbolic links, so a link in the resources folder to a file
    // elsewhere is still checked. Only files directly in that folder match; those in its
    // subfolders are checked too.
    const QString install = QDir(Environment::resourcesDirectory()).canonicalPath();
    const QString folder = QFileInfo(path).canonicalPath();
    // A folder that does not exist has an empty canonical path. Without the first test, two empty
    // paths would compare equal and skip the check.
    if (!install.isEmpty() && folder == install)
        return lmvai::ContainerVerdict::Loads;
    lmvai::ContainerCheckSettings settings;
    // An override replaces the settings as a whole, verdict cache included; the shared cache path
    // is filled in only for the default.
    if (userCheckOverride())
        settings = *userCheckOverride();
    else
        settings.verdictCache = SDEngineHolder::userContainerVerdicts();
    return lmvai::checkUserContainer(path, settings).verdict;
}

} // namespace

// Every early return leaves m_engine null, which is how callers learn of failure; the destructor
// copes with each partly finished state.
AutoLMVAIEngine::AutoLMVAIEngine(const QByteArray& modelPath, bool enabled)
{
    if (!enabled) {
        qDebug().noquote() << "LMVAIEngine not enabled" << modelPath;
        return;
    }
    m_library = openAILibrary();
    if (!m_library) {
        qDebug().noquote() << "FAIL to load LMVAIEngine Dll";
        return;
    }
    CreateLMVAIEngineFn create = factoryOf(m_library);
    if (!create)
        return;
    const QString path = QString::fromUtf8(modelPath);
    // A path with no file has no container to check and goes to the factory as it is.
    if (QFileInfo::exists(path)) {
        const lmvai::ContainerVerdict verdict = containerVerdict(path);
        if (verdict == lmvai::ContainerVerdict::DoesNotLoad)
            qDebug().noquote() << "FAIL to load models:" << modelPath;
        if (verdict != lmvai::ContainerVerdict::Loads)
            return;
    }
    m_engine = create(modelPath.constData(), Environment::singleThreadedAiEngine() ? 1 : 0);
    if (!m_engine)
        qDebug().noquote() << "FAIL to load models:" << modelPath;
}

AutoLMVAIEngine::~AutoLMVAIEngine()
{
    // The engine's destructor is library code and must run before dlclose can unload it.
    delete m_engine;
    if (m_library)
        dlclose(m_library);
}

// ---------------------------------------------------------------------------------------------

LazyAIEngine::LazyAIEngine(const QByteArray& modelPath, bool enabled) : m_modelPath(modelPath), m_enabled(enabled) {}

LazyAIEngine::~LazyAIEngine() { delete m_wrapper; }

ILMVAIEngine* LazyAIEngine::engine()
{
    // Returning before the wrapper is made means a disabled engine never opens the library.
    if (!m_enabled)
        return nullptr;
    // The wrapper is kept even if it holds no engine; that is what prevents a second attempt after
    // a failure.
    if (!m_wrapper)
        m_wrapper = new AutoLMVAIEngine(m_modelPath, m_enabled);
    return m_wrapper->engine();
}

LMVAIDetection LazyAIEngine::processImage(unsigned char* pixels, int width, int height, int stride, int is16Bit,
                                          int isBGR, int hasAlpha, int* a, int* b, int* c)
{
    ILMVAIEngine* e = engine();
    // Without an engine the caller gets a zeroed result and the buffers are not touched; the other
    // forwarding methods fall back in the same way.
    return e ? e->processImage(pixels, width, height, stride, is16Bit, isBGR, hasAlpha, a, b, c) : LMVAIDetection{};
}

LMVAIDetection LazyAIEngine::processImageSkintone(unsigned char* pixels, int width, int height, int stride,
                                                  int is16Bit, int isBGR, int hasAlpha, LMVAIDetection previous)
{
    ILMVAIEngine* e = engine();
    return e ? e->processImageSkintone(pixels, width, height, stride, is16Bit, isBGR, hasAlpha, previous)
             : LMVAIDetection{};
}

bool LazyAIEngine::canProcessSkintone(LMVAIDetection previous)
{
    ILMVAIEngine* e = engine();
    return e ? e->canProcessSkintone(previous) : false;
}

LMVAIInternalResult LazyAIEngine::processImageInternal(unsigned char* pixels, int width, int height, int stride,
                                                       int is16Bit, int isBGR, int hasAlpha, int* a, int* b, int* c)
{
    ILMVAIEngine* e = engine();
    if (e)
        return e->processImageInternal(pixels, width, height, stride, is16Bit, isBGR, hasAlpha, a, b, c);
    LMVAIInternalResult zero;
    zero.label = 0;
    zero.secondValue = 0;
    return zero;
}

LMVAIDevInfo LazyAIEngine::getDevInfo()
{
    ILMVAIEngine* e = engine();
    return e ? e->getDevInfo() : LMVAIDevInfo{};
}

LMVAIModelInfo LazyAIEngine::getModelInfo(bool acceptWithoutSvm)
{
    ILMVAIEngine* e = engine();
    return e ? e->getModelInfo(acceptWithoutSvm) : LMVAIModelInfo{};
}

bool LazyAIEngine::getCategoryGroupPreset(int* length, char* buffer)
{
    ILMVAIEngine* e = engine();
    return e ? e->getCategoryGroupPreset(length, buffer) : false;
}

// ---------------------------------------------------------------------------------------------

SDEngineHolder::SDEngineHolder(bool enabled, const QString& extraModelFolder)
{
    if (enabled) {
        m_library = openAILibrary();
        // Set only when the open succeeded, so the destructor closes no handle that it did not
        // open.
        m_ownsLibrary = m_library != nullptr;
    } else {
        qDebug().noquote() << "LMVAIEngine not enabled";
    }
    init(extraModelFolder);
}

// The caller must keep the library open until this holder is gone, since the destructor still runs
// engine code from it.
SDEngineHolder::SDEngineHolder(void* libraryHandle, const QString& extraModelFolder) : m_library(libraryHandle)
{
    init(extraModelFolder);
}

SDEngineHolder::~SDEngineHolder()
{
    delete m_current;
    delete m_skintone;
    delete m_secondary;
    if (m_ownsLibrary && m_library)
        dlclose(m_library);
}

QString SDEngineHolder::defaultSdModelName() { return QStringLiteral("pro_and_universal_20211221.kmf"); }

QString SDEngineHolder::defaultSdModelPath() const
{
    // The installed file comes first here, whereas lookup() prefers the presets folder. The path
    // returned need not exist; create() turns a missing file into null.
    const QString resources = Environment::resourcesDirectory() + QStringLiteral("/") + defaultSdModelName();
    if (QFileInfo::exists(resources))
        return resources;
    if (!m_extraFolder.isEmpty())
        return m_extraFolder + QDir::separator() + defaultSdModelName();
    return resources;
}

bool SDEngineHolder::hasModelForSDuid(int modelId) const
{
    // The default id counts as present even if the scan did not find it, because loadSDEngine can
    // fall back to defaultSdModelPath().
    return modelId == kDefaultModelId || m_models.contains(modelId);
}

void SDEngineHolder::setUserContainerCheck(const lmvai::ContainerCheckSettings* settings)
{
    userCheckOverride().reset(settings ? new lmvai::ContainerCheckSettings(*settings) : nullptr);
}

// Beside the presets, so that the server and its workers, which look in the same folders, share
// one verdict per container.
QString SDEngineHolder::userContainerVerdicts()
{
    return Environment::lumivoSharedLocation(false) + QStringLiteral("/ModelChecks/verdicts");
}

ILMVAIEngine* SDEngineHolder::create(const QString& path) const
{
    // The returned engine belongs to the caller, which must delete it or store it in a member that
    // the destructor deletes.
    if (!m_factory || path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    const lmvai::ContainerVerdict verdict = containerVerdict(path);
    ILMVAIEngine* e = nullptr;
    if (verdict == lmvai::ContainerVerdict::Loads)
        e = m_factory(path.toUtf8().constData(), Environment::singleThreadedAiEngine() ? 1 : 0);
    // A refused container has had its line from the check.
    if (!e && verdict != lmvai::ContainerVerdict::Refused)
        qInfo().noquote() << "SDEngineHolder: skipping the model container" << path << "- it could not be loaded";
    return e;
}

QString SDEngineHolder::lookup(const QString& name) const
{
    // The user's file wins over an installed one of the same name. No separator is added, so
    // presetsLocation() has to end with one.
    const QString presets = Environment::presetsLocation() + name;
    if (QFileInfo::exists(presets))
        return presets;
    const QString resources = Environment::resourcesDirectory() + QDir::separator() + name;
    if (QFileInfo::exists(resources))
        return resources;
    if (!m_extraFolder.isEmpty())
        return m_extraFolder + QDir::separator() + name;
    return resources;
}

void SDEngineHolder::init(const QString& extraModelFolder)
{
    m_current = m_skintone = m_secondary = nullptr;
    m_currentId = -1;
    m_extraFolder = extraModelFolder;
    if (!m_library) {
        qDebug().noquote() << "SDEngineHolder FAIL to load LMVAIEngine Dll";
        return;
    }
    m_factory = factoryOf(m_library);
    if (!m_factory)
        return;
    // Decides which of the scanned models stays loaded.
    const int lastId = QSettings().value(QStringLiteral("lastSdModelUid"), kDefaultModelId).toInt();
    QStringList folders = {QDir::toNativeSeparators(Environment::presetsLocation()),
                           QDir::toNativeSeparators(Environment::resourcesDirectory())};
    if (!m_extraFolder.isEmpty())
        folders << QDir::toNativeSeparators(m_extraFolder);
    qInfo().noquote() << "Searching these directories for models" << folders;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files);
        while (it.hasNext()) {
            const QString file = it.next();
            if (QFileInfo(file).suffix().toLower() != QLatin1String("kmf"))
                continue;
            // A model's id is known only from a loaded engine, so each container is loaded in turn
            // and dropped again unless it is the wanted one.
            ILMVAIEngine* engine = create(QFileInfo(file).absoluteFilePath());
            if (!engine)
                continue;
            const LMVAIModelInfo info = engine->getModelInfo(false);
            int id = -1;
            if (info.loaded && info.kind == LMVAI_Scene) {
                id = info.presetGroupId;
                // A later file with the same id replaces the earlier path, so for an id in both
                // presets and resources the resources file is kept, and an extra folder overrides
                // both.
                m_models[id] = QFileInfo(file).absoluteFilePath();
            }
            // Containers that hold no scene model keep id -1; the second test stops a stored
            // setting of -1 from matching them.
            if (id == lastId && m_models.contains(id)) {
                delete m_current;
                m_current = engine;
                loadSecondaryEngines(id);
                m_currentId = id;
                Environment::setLoadedSDPath(m_models.value(id));
            } else {
                delete engine;
            }
        }
    }
    if (!m_current) {
        m_current = create(defaultSdModelPath());
        loadSecondaryEngines(kDefaultModelId);
        // The id is set whether or not an engine was made, so loadSDEngine tests m_current as well
        // and tries again when it is null.
        m_currentId = kDefaultModelId;
        if (!m_current)
            qDebug().noquote() << "SDEngineHolder FAIL to load models:";
    }
}

int SDEngineHolder::loadSDEngine(int modelId)
{
    const int id = modelId == 0 ? kDefaultModelId : modelId;
    if (m_current && m_currentId == id) {
        // The right model is already current; only companions that are wanted but missing are
        // worth loading.
        const bool needsSecondary = Environment::needsSecondarySEngineGuid(id) != 0 && !m_secondary;
        if (needsSecondary || (Environment::needSkintoneDetection() && !m_skintone))
            loadSecondaryEngines(id);
        return m_currentId;
    }
    QString path = m_models.value(id);
    if (path.isEmpty() && id == kDefaultModelId)
        path = defaultSdModelPath();
    if (!path.isEmpty() && m_library && m_factory) {
        // The new engine is made before the old one is deleted, so after a failure the old model
        // stays current and its id is returned. Callers should compare the result with the id they
        // asked for. Both engines are in memory for a moment.
        if (ILMVAIEngine* engine = create(path)) {
            delete m_current;
            m_current = engine;
            // Must come before m_currentId changes: with the new id already set,
            // loadSecondaryEngines could take the old model's companions for the right ones and
            // keep them.
            loadSecondaryEngines(id);
            m_currentId = id;
            Environment::setLoadedSDPath(m_models.value(id));
        }
    }
    if (!m_current)
        m_currentId = -1;
    return m_currentId;
}

void SDEngineHolder::loadSecondaryEngines(int modelId)
{
    const int secondary = Environment::needsSecondarySEngineGuid(modelId);
    // Companions are kept only if the model is unchanged and the one that matters is loaded: the
    // secondary engine where the model needs one, otherwise the skin-tone engine.
    if (m_currentId == modelId && (secondary != 0 ? m_secondary != nullptr : m_skintone != nullptr))
        return;
    delete m_skintone;
    delete m_secondary;
    m_skintone = m_secondary = nullptr;
    if (!m_library || !m_factory)
        return;
    // These two models use the default model's skin-tone file, skintone_20211221.kmf; any other id
    // looks for a file with its own number.
    const int skinId = (modelId == 3000540 || modelId == 5000300) ? kDefaultModelId : modelId;
    const QString skin = lookup(QStringLiteral("%1_%2.kmf").arg(QStringLiteral("skintone")).arg(skinId));
    // Companions are optional: lookup() may return a path where nothing lies, and the member then
    // stays null.
    if (QFileInfo::exists(skin))
        m_skintone = create(skin);
    const QString sd = lookup(QStringLiteral("%1_%2.kmf").arg(QStringLiteral("sd")).arg(secondary));
    if (QFileInfo::exists(sd))
        m_secondary = create(sd);
}
