/*
 * Answers questions about the running program through static calls, with much of the stored state
 * kept outside the class in lmv::envstate. Product checks compare the id given to setProductId,
 * and the choice of help page also looks at the application name given to initApp, so both must
 * run before anything asks. A scene-detection holder enters through the setSDEngineHolder
 * template, which turns the holder's class into a table of plain functions; from then on the
 * current, skin-tone and secondary engines come from the holder. The identity and engine setters
 * take no lock, so calling one while other threads read is a data race.
 */
#pragma once
// Environment: the process-wide answers every program of the family asks for — which product it
// is, where its files live, its settings, language, supported file types, diagnostic log and the
// registry of AI engines. There is no instance: everything is static, set once by main() on the
// main thread before other threads start, and read from anywhere afterwards.

#include "environment/LMVTOPHEADParams.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QLoggingCategory>
#include <QMap>
#include <QPair>
#include <QReadWriteLock>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>

// Only pointers to these classes appear in the declarations, so they can stay incomplete and users
// of this header do not depend on theirs.
class ILMVAIEngine;
class ILMVProcessingDelegate;
class SDEngineHolder;
class ClipartDetectionObserver;
class QSettings;
class QTranslator;

class Environment {
public:
    Environment() = delete;

    // ---- Identity and product ------------------------------------------------------------
    static void initApp(const QString& organization, const QString& application, const QString& version);
    // Copies the text, so the caller's buffer may go away afterwards. Null clears the id, and any
    // call invalidates the pointer that productId() returned earlier.
    static void setProductId(const char* productId);
    // Null when no id is set, unlike getLMVProductID, which then answers "unsupported". The
    // pointer stays valid only until the next setProductId.
    static const char* productId();
    static QString getLMVProductID();
    static bool isFleetrun();
    static bool isDeskvane();
    static bool isAtelion();
    static bool isHalcyra();
    static bool isHalcyraAMC();
    static QString windowTitle();
    static int lvversion();
    static const QLoggingCategory& CoreLibrary();

    // ---- Host facts ----------------------------------------------------------------------
    static QString platform();
    // Zero means that the amount could not be found out, so check for it before using the result
    // in a calculation.
    static quint64 totalRamBytes();

    // ---- Service addresses ---------------------------------------------------------------
    static QString scheme();
    // Gives host name and port as a pair; the scheme is separate, and appTrackUrl joins the two.
    static QPair<QString, int> server();
    static QPair<QString, int> veyraServer();
    static QPair<QString, int> halcyraServer();
    static QUrl appTrackUrl();
    // Empty for products without an update feed.
    static QUrl appCastUrl();
    static QString learnMoreUrl();
    static QString supportUrl();
    static QString userManualUrl();
    static QString communityUrl();
    static QString termsUrl();

    // ---- Folders and locations -----------------------------------------------------------
    static void setBinDirectory(const QString& dir);
    static void setResourcesDirectory(const QString& dir);
    static void setWorkDirectory(const QString& dir);
    static void setLogFileName(const QString& name);
    static QString binDirectory();
    static QString resourcesDirectory();
    static QString workDirectory();
    static QString logFileName();

    static QString lumivoSharedLocation(bool machineWide = false);
    static QString lumivoLocation();
    static QString dataLocation();
    static QString cacheLocation();
    static QString genericCacheLocation();
    static QString presetsLocation();
    static QString looksLocation();
    static QString pendingUploadsLocation();
    static QString SplashScreenLocation();
    static QString rawCacheLocation();
    static QString logFilePath();
    static QString legacyPresetsLocation();
    static QString legacyLooksLocation();
    static QString appTrackLocation();
    static QString channelsLocation();
    static QString channelsFR4Location();
    static QString presetsZUN6Location();
    static QString productHelpLocation(const QString& name);
    static QString productResourceLocation(const QString& name);
    static QPair<int, QFileInfo> findHelpFile(const QString& name);

    static void ensurePathsExist();
    static void copyLegacyPresetsIfNecessary();
    static void copyLegacyLooksIfNecessary();
    static void copyBundledLooksIfNecessary();
    static QString readFile(const QString& path);
    static void revealFileInNativeFileManager(const QString& path);

    // ---- Settings, locale, translations, configuration file -------------------------------
    static QSettings* sharedSettings();
    static QString webApiKey();
    static void setWebApiKey(const QString& key);
    static QLocale locale();
    static void setLocale(const QLocale& locale);
    static void setLocale(const QString& code);
    static QString languageIsoCode();
    static QTranslator* loadTranslation(const QLocale& locale);
    static QTranslator* loadTranslation(const QLocale& locale, const QString& baseName, const QString& folder);
    static QTranslator* loadQtTranslation(const QLocale& locale);
    static void setConfigFile(const QString& path);
    static QString configString(const QString& key);
    static QString FRCloudRegion();
    static void setFRCloudRegion(const QString& region);
    static QString getLastPresetFilePath();
    static void saveLastSaveFolder(const QString& folder);
    static QString getLastSaveFolder();
    static QString getRegValue(const QString& path, const QString& key, bool machineWide);

    // ---- Supported file types ------------------------------------------------------------
    static void setSupportedFileTypes(const QStringList& types);
    static QStringList supportedFileTypes();
    static QStringList supportedExtensions();
    static bool isSupportedExtension(const QString& suffix);
    static QStringList supportedRawExtensions();
    static bool isSupportedRawExtension(const QString& suffix);
    static QString presetExtension();
    static QString cropPresetExtension();
    static QString importedPresetsGroupName();

    // ---- AI engine registry (pointers are borrowed: the registering code owns them) -------
    static ILMVAIEngine* aiEngine();
    // Stores a fallback that aiEngine() returns only while no scene-detection holder is
    // registered. The value survives the holder and shows again once the holder is taken away. The
    // same goes for the skin-tone engine.
    static void setAiEngine(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineSkintone();
    static void setAiEngineSkintone(ILMVAIEngine* engine);
    // Has no setter because it can come only from the holder; without one it is null.
    static ILMVAIEngine* aiEngineSecondary();
    static ILMVAIEngine* aiEngineDynamic();
    static void setAiEngineDynamic(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineFDfront();
    static void setAiEngineFDfront(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineFDback();
    static void setAiEngineFDback(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineFacemesh();
    static void setAiEngineFacemesh(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineFaceshape();
    static void setAiEngineFaceshape(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineAicolor();
    static void setAiEngineAicolor(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineSkinsegm();
    static void setAiEngineSkinsegm(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineGlasses();
    static void setAiEngineGlasses(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineLenssegm();
    static void setAiEngineLenssegm(ILMVAIEngine* engine);
    static ILMVAIEngine* aiEngineLenses();
    static void setAiEngineLenses(ILMVAIEngine* engine);

    // The scene-detection holder belongs to the platform layer, which itself builds on this class,
    // so the registry cannot call it directly. Registration is a template instantiated where the
    // holder's type is complete; it records how to reach the holder's current, skin-tone and
    // secondary engines and its hasModelForSDuid(int) and loadSDEngine(int) (which answers the id
    // now in use).
    template <typename Holder = SDEngineHolder>
    static void setSDEngineHolder(Holder* holder);
    // A literal nullptr gives the template nothing to deduce Holder from, so this overload accepts
    // it. It unregisters the holder and works where the holder's class is incomplete.
    static void setSDEngineHolder(std::nullptr_t) { registerSDEngineHolder(nullptr, SDEngineHolderCalls()); }

    static ILMVProcessingDelegate* processingDelegate();
    static void setProcessingDelegate(ILMVProcessingDelegate* delegate);
    static void* rawLibHandle();
    static void setRawLibHandle(void* handle);
    // Only records the text for loadedSDPath to return; it loads nothing.
    static void setLoadedSDPath(const QString& path);
    static QString loadedSDPath();

    // Answers true for any id when there is no holder, so true does not prove that loadSDEngine
    // will succeed.
    static bool hasModelForSDuid(int uid);
    // True only when the holder reports exactly the requested id as the one in use. Without a
    // holder the answer is false.
    static bool loadSDEngine(int uid);
    // Gives the id of the second model that the given one depends on, or 0 when it needs none.
    static int needsSecondarySEngineGuid(int uid);
    // Merges the results of the two models into one label. For models that need no second one,
    // firstClass comes back unchanged.
    static int classFromTwoModels(int modelId, int firstClass, int secondClass);
    static QString protectedKmfProductID(int modelId);

    static bool singleThreadedAiEngine();
    static void setSingleThreadedAiEngine(bool on);
    static bool needSkintoneDetection();
    static void setNeedSkintoneDetection(bool on);
    static bool imagesNeedCategoryPresetOnLoad();
    static void setImagesNeedCategoryPresetOnLoad(bool on);
    static bool isClipartDetectionEnabled();
    static void setClipartDetectionEnabled(bool on);
    // Keeps the bare pointer, so the observer must be removed before it is destroyed.
    // ClipartDetectionObserver does both from its constructor and destructor and needs no separate
    // call.
    static void addClipartDetectionObserver(ClipartDetectionObserver* observer);
    static void removeClipartDetectionObserver(ClipartDetectionObserver* observer);

    // ---- Display, thumbnails, host application --------------------------------------------
    static void setDisplayColorSpace(const unsigned char* iccProfile, int length);
    static QColorSpace displayColorSpace();
    static bool squareThumbnailsInFilmStrip();
    static QSize thumbnailSize();
    static int previewHeight();
    static void setLMVTOPHEADParams(LMVTOPHEADParams params);
    static LMVTOPHEADParams getLMVTOPHEADParams();
    // Creates and destroys a real context and surface on each call, so keep the answer if it is
    // needed often.
    static bool isOpenGLAvailable();
    static bool isPhotoshopPlugin();
    static void setIsPhotoshopPlugin(bool on);
    // Searches the disk on each call and returns an empty string when no editor bundle is found.
    static QString getPhotoshopPath();

    // ---- Diagnostic log and debugging data ----------------------------------------------
    static void redirectMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static void initLogging();
    static bool doOnceaNumerOfMinutes(const QString& key, int minutes);
    static void createDebuggingData();

    // Read and written directly by other subsystems.
    static QHash<QString, double> aspectsCache;        // native file path -> thumbnail width / height
    // Taking it is up to the callers: the registry's getters and loadSDEngine do not lock it
    // themselves.
    static QReadWriteLock m_sdEngineReloadLock;         // held for reading while scene engines are in use
    static bool m_hideSubcategoryPresets;

    // How the registry reaches the registered holder; filled by setSDEngineHolder.
    struct SDEngineHolderCalls {
        // The entries are null until a holder is registered and are called without a check, so
        // call them only while the holder pointer is set. A new entry also has to be filled in the
        // setSDEngineHolder template.
        ILMVAIEngine* (*currentEngine)(SDEngineHolder*) = nullptr;
        ILMVAIEngine* (*skintoneEngine)(SDEngineHolder*) = nullptr;
        ILMVAIEngine* (*secondaryEngine)(SDEngineHolder*) = nullptr;
        bool (*hasModelForSDuid)(SDEngineHolder*, int) = nullptr;
        int (*loadSDEngine)(SDEngineHolder*, int) = nullptr;
    };

private:
    // Takes the holder and its calls together so that one cannot be replaced without the other,
    // which would apply the casts of one class to an object of another.
    static void registerSDEngineHolder(SDEngineHolder* holder, const SDEngineHolderCalls& calls);
};

// Holder must be SDEngineHolder itself or a class derived from it, since the pointer is stored as
// the base type and cast back in each call.
template <typename Holder>
void Environment::setSDEngineHolder(Holder* holder)
{
    // Taking sizeof an incomplete type does not compile, so a registration that lacks the holder's
    // header stops here and not inside the lambdas below.
    static_assert(sizeof(Holder) > 0, "the holder's class must be complete where it is registered");
    SDEngineHolderCalls calls;
    // The lambdas capture nothing, which is what lets them convert to plain function pointers. The
    // class is fixed in the cast, and the object arrives as an argument at each call.
    calls.currentEngine = [](SDEngineHolder* h) -> ILMVAIEngine* { return static_cast<Holder*>(h)->currentEngine(); };
    calls.skintoneEngine = [](SDEngineHolder* h) -> ILMVAIEngine* { return static_cast<Holder*>(h)->skintoneEngine(); };
    calls.secondaryEngine = [](SDEngineHolder* h) -> ILMVAIEngine* { return static_cast<Holder*>(h)->secondaryEngine(); };
    calls.hasModelForSDuid = [](SDEngineHolder* h, int uid) -> bool { return static_cast<Holder*>(h)->hasModelForSDuid(uid); };
    // Passes on the id that the holder reports, and Environment::loadSDEngine compares it with the
    // requested one.
    calls.loadSDEngine = [](SDEngineHolder* h, int uid) -> int { return static_cast<Holder*>(h)->loadSDEngine(uid); };
    // A null pointer of a concrete holder type is fine too: registerSDEngineHolder then drops the
    // table just built.
    registerSDEngineHolder(holder, calls);
}
