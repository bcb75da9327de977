// The registry of AI engines, the scene-detection holder and the detection switches. Environment
// never creates, owns or deletes what is registered here.

#include "environment/ClipartDetectionObserver.h"
#include "environment/Environment.h"
#include "environment/EnvironmentState.h"

namespace {

namespace st = lmv::envstate;

// Filled exactly when st::sdEngineHolder is non-null. The functions below test only the holder
// pointer and rely on this.
Environment::SDEngineHolderCalls s_holderCalls;   // how to reach the registered holder

const int kRefinedSceneModel = 3000530;    // classes refined by a second model
const int kSecondSceneModel = 3000520;     // the model 3000530 needs

} // namespace

void Environment::registerSDEngineHolder(SDEngineHolder* holder, const SDEngineHolderCalls& calls)
{
    st::sdEngineHolder = holder;
    // Without a holder the table goes back to null entries, so no function of the former holder's
    // class stays reachable.
    s_holderCalls = holder ? calls : SDEngineHolderCalls();
}

ILMVAIEngine* Environment::aiEngine()
{
    // The holder's answer is final: if it returns null, the engine stored by setAiEngine is not
    // tried instead.
    if (st::sdEngineHolder)
        return s_holderCalls.currentEngine(st::sdEngineHolder);
    return st::aiEngine;
}

void Environment::setAiEngine(ILMVAIEngine* engine) { st::aiEngine = engine; }

ILMVAIEngine* Environment::aiEngineSkintone()
{
    // Follows the same rule as aiEngine, so the current and skin-tone engines come from the same
    // source.
    if (st::sdEngineHolder)
        return s_holderCalls.skintoneEngine(st::sdEngineHolder);
    return st::aiEngineSkintone;
}

void Environment::setAiEngineSkintone(ILMVAIEngine* engine) { st::aiEngineSkintone = engine; }

ILMVAIEngine* Environment::aiEngineSecondary()
{
    // There is no stored engine to fall back on, so callers must expect null when no holder is
    // registered.
    return st::sdEngineHolder ? s_holderCalls.secondaryEngine(st::sdEngineHolder) : nullptr;
}

// From here on the engines are plain stored pointers that the holder has no influence on. Each is
// null until its setter is called, and must be set back to null before the engine is deleted.
ILMVAIEngine* Environment::aiEngineDynamic() { return st::aiEngineDynamic; }
void Environment::setAiEngineDynamic(ILMVAIEngine* engine) { st::aiEngineDynamic = engine; }
ILMVAIEngine* Environment::aiEngineFDfront() { return st::aiEngineFDfront; }
void Environment::setAiEngineFDfront(ILMVAIEngine* engine) { st::aiEngineFDfront = engine; }
ILMVAIEngine* Environment::aiEngineFDback() { return st::aiEngineFDback; }
void Environment::setAiEngineFDback(ILMVAIEngine* engine) { st::aiEngineFDback = engine; }
ILMVAIEngine* Environment::aiEngineFacemesh() { return st::aiEngineFacemesh; }
void Environment::setAiEngineFacemesh(ILMVAIEngine* engine) { st::aiEngineFacemesh = engine; }
ILMVAIEngine* Environment::aiEngineFaceshape() { return st::aiEngineFaceshape; }
void Environment::setAiEngineFaceshape(ILMVAIEngine* engine) { st::aiEngineFaceshape = engine; }
ILMVAIEngine* Environment::aiEngineAicolor() { return st::aiEngineAicolor; }
void Environment::setAiEngineAicolor(ILMVAIEngine* engine) { st::aiEngineAicolor = engine; }
ILMVAIEngine* Environment::aiEngineSkinsegm() { return st::aiEngineSkinsegm; }
void Environment::setAiEngineSkinsegm(ILMVAIEngine* engine) { st::aiEngineSkinsegm = engine; }
ILMVAIEngine* Environment::aiEngineGlasses() { return st::aiEngineGlasses; }
void Environment::setAiEngineGlasses(ILMVAIEngine* engine) { st::aiEngineGlasses = engine; }
ILMVAIEngine* Environment::aiEngineLenssegm() { return st::aiEngineLenssegm; }
void Environment::setAiEngineLenssegm(ILMVAIEngine* engine) { st::aiEngineLenssegm = engine; }
ILMVAIEngine* Environment::aiEngineLenses() { return st::aiEngineLenses; }
void Environment::setAiEngineLenses(ILMVAIEngine* engine) { st::aiEngineLenses = engine; }

ILMVProcessingDelegate* Environment::processingDelegate() { return st::processingDelegate; }
void Environment::setProcessingDelegate(ILMVProcessingDelegate* delegate) { st::processingDelegate = delegate; }
void* Environment::rawLibHandle() { return st::rawLibHandle; }
void Environment::setRawLibHandle(void* handle) { st::rawLibHandle = handle; }
void Environment::setLoadedSDPath(const QString& path) { st::sdModelPath = path; }
QString Environment::loadedSDPath() { return st::sdModelPath; }

bool Environment::hasModelForSDuid(int uid)
{
    // With no holder to ask, no id is ruled out. loadSDEngine takes the opposite default and
    // fails.
    if (!st::sdEngineHolder)
        return true;
    return s_holderCalls.hasModelForSDuid(st::sdEngineHolder, uid);
}

bool Environment::loadSDEngine(int uid)
{
    if (!st::sdEngineHolder)
        return false;
    // The holder may end up with another model than the one asked for. If 3000530 is requested and
    // it answers 3000510, the result is false although an engine is in use.
    return s_holderCalls.loadSDEngine(st::sdEngineHolder, uid) == uid;
}

// Model 3000530 gives 3000520, and any other id gives 0. Keep this in step with
// classFromTwoModels, which combines labels for the same model only.
int Environment::needsSecondarySEngineGuid(int uid) { return uid == kRefinedSceneModel ? kSecondSceneModel : 0; }

int Environment::classFromTwoModels(int modelId, int firstClass, int secondClass)
{
    // The refined model's labels are packed as 16 sub-classes per main class; the offset puts
    // main class 271, sub-class 5 at label 15. 32-bit arithmetic, range left to the caller.
    if (modelId == kRefinedSceneModel)
        return static_cast<int>(static_cast<unsigned>(firstClass) * 16u + static_cast<unsigned>(secondClass) - 4326u);
    // The second class is ignored here, so callers without a second model can pass any value.
    return firstClass;
}

QString Environment::protectedKmfProductID(int modelId)
{
    // Lists only the models with a product name of their own. Others, such as the second model
    // 3000520, get an empty string.
    switch (modelId) {
    case 3000501: return QStringLiteral("Lumivo Scene Pack Portrait");
    case 3000510: return QStringLiteral("Lumivo Scene Pack Events");
    case 3000530: return QStringLiteral("Lumivo Scene Pack Pro");
    case 3000540: return QStringLiteral("Lumivo Scene Pack Universal");
    default: return QString("");
    }
}

bool Environment::singleThreadedAiEngine() { return st::singleThreadedAiEngine; }
void Environment::setSingleThreadedAiEngine(bool on) { st::singleThreadedAiEngine = on; }
bool Environment::needSkintoneDetection() { return st::needSkintoneDetection; }
void Environment::setNeedSkintoneDetection(bool on) { st::needSkintoneDetection = on; }
bool Environment::imagesNeedCategoryPresetOnLoad() { return st::imagesNeedCategoryPresetOnLoad; }
void Environment::setImagesNeedCategoryPresetOnLoad(bool on) { st::imagesNeedCategoryPresetOnLoad = on; }
bool Environment::isClipartDetectionEnabled() { return st::doClipartDetection; }

void Environment::setClipartDetectionEnabled(bool on)
{
    // Setting the current value again notifies nobody, so observers hear only of real changes.
    if (on == st::doClipartDetection)
        return;
    // Stored before the walk so that an observer that calls isClipartDetectionEnabled from its
    // callback already sees the new value.
    st::doClipartDetection = on;
    // Walked by index over the live list: an observer that registers or unregisters observers
    // from inside observe() cannot invalidate the walk (one removed ahead of the index is skipped).
    for (int i = 0; i < st::clipartDetectionObservers.size(); ++i)
        st::clipartDetectionObservers.at(i)->observe(on);
}

void Environment::addClipartDetectionObserver(ClipartDetectionObserver* observer)
{
    // Duplicates are not filtered, so an observer added twice is called twice. It is not told the
    // current state on joining and has to ask for it.
    st::clipartDetectionObservers.append(observer);
}

void Environment::removeClipartDetectionObserver(ClipartDetectionObserver* observer)
{
    // Takes out each occurrence of the pointer, and does nothing if the observer was not in the
    // list.
    st::clipartDetectionObservers.removeAll(observer);
}

// The callback is moved into place before the body registers this object, so it is ready by the
// time a notification can arrive.
ClipartDetectionObserver::ClipartDetectionObserver(std::function<void(bool)> callback) : m_callback(std::move(callback))
{
    Environment::addClipartDetectionObserver(this);
}

// The list holds bare pointers, so leaving it here keeps later notifications from reaching a
// destroyed object.
ClipartDetectionObserver::~ClipartDetectionObserver() { Environment::removeClipartDetectionObserver(this); }

// The callback must not be empty, as calling an empty std::function throws std::bad_function_call.
void ClipartDetectionObserver::observe(bool enabled) { m_callback(enabled); }
