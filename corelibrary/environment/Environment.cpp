// Application identity, product checks, host facts and service addresses; also the definitions
// of Environment's static state.

#include "environment/Environment.h"
#include "environment/ClipartDetectionObserver.h"
#include "environment/EnvironmentState.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cstring>
#include <unistd.h>

namespace lmv::envstate {

// Holds the program's own copy of the id, and null means that no product has been set. These
// objects are built during static initialisation, so static initialisers in other source files
// cannot count on them being ready.
std::unique_ptr<char[]> productId;
QString binDir;
QString resourcesDir;
QString workDir;
QString logFileName = QStringLiteral("Lumivo");
QMap<QString, QString> configMap{{QString(""), QString("")}};
QString cloudRegion = QStringLiteral("US");
QStringList supportedFileTypes;

// This pointer and aiEngineSkintone are only fallbacks: while sdEngineHolder is set, the getters
// ask the holder and ignore both.
ILMVAIEngine* aiEngine = nullptr;
ILMVAIEngine* aiEngineSkintone = nullptr;
ILMVAIEngine* aiEngineDynamic = nullptr;
ILMVAIEngine* aiEngineFDfront = nullptr;
ILMVAIEngine* aiEngineFDback = nullptr;
ILMVAIEngine* aiEngineFacemesh = nullptr;
ILMVAIEngine* aiEngineAicolor = nullptr;
ILMVAIEngine* aiEngineFaceshape = nullptr;
ILMVAIEngine* aiEngineGlasses = nullptr;
ILMVAIEngine* aiEngineLenssegm = nullptr;
ILMVAIEngine* aiEngineLenses = nullptr;
ILMVAIEngine* aiEngineSkinsegm = nullptr;
// Must change together with the table of calls in the AI registry, because a non-null holder makes
// the getters call through that table without checking its entries.
SDEngineHolder* sdEngineHolder = nullptr;
ILMVProcessingDelegate* processingDelegate = nullptr;
void* rawLibHandle = nullptr;
QString sdModelPath = QStringLiteral("");

bool doClipartDetection = true;
QList<ClipartDetectionObserver*> clipartDetectionObservers;
bool imagesNeedCategoryPresetOnLoad = true;
bool needSkintoneDetection = true;
bool singleThreadedAiEngine = false;

// Holds a valid colour space from the start, so readers need no check before the first
// setDisplayColorSpace call.
QColorSpace displayColorSpace{QColorSpace::SRgb};
LMVTOPHEADParams topheadParams;
bool isPhotoshopPlugin = false;

} // namespace lmv::envstate

QHash<QString, double> Environment::aspectsCache{{QString(""), 1.5}};
// NonRecursive means that a thread already holding this lock must not take it again, or it can
// deadlock with itself.
QReadWriteLock Environment::m_sdEngineReloadLock{QReadWriteLock::NonRecursive};
bool Environment::m_hideSubcategoryPresets = true;

namespace {

namespace st = lmv::envstate;

// Ids and names of the family. The plug-in edition is never run by this system, but the checks
// that other products rely on still recognise it.
const char kFleetrunId[] = "Lumivo Fleetrun v5";
const char kDeskvaneId[] = "Lumivo Deskvane v3";
const char kAtelion3Id[] = "Lumivo Atelion v3";
const char kAtelion5Id[] = "Lumivo Atelion v5";
const char kAtelionPluginId[] = "Lumivo Atelion Plugin v5";
const char kAtelionPluginAppName[] = "Lumivo Atelion Plugin";
const char kHalcyraId[] = "Halcyra Photo";
const char kHalcyra2Id[] = "Halcyra Photo 2";
const char kHalcyraManagerId[] = "Halcyra Manager";

// Deployment values: the hosts of the maker's and the partner's services and their web pages.
// They are kept together here so that a deployment changes them in one place.
const char kVeyraHost[] = "appmanager.lumivo.example";
const char kHalcyraHost[] = "appmanager.halcyra.example";
const int kServicePort = 443;
const char kAppCastBase[] = "https://updates.lumivo.example/releases";

// The tables below are filled by position, so reordering these fields would silently send products
// to the wrong pages.
struct HelpPages {
    const char* partner;
    const char* editor;
    const char* desktop;
    const char* full;
    // May be null; choosePage reads it only when its checkPlugin argument is true.
    const char* plugin;
};
const HelpPages kLearnMore{"https://www.halcyra.example/photo", "https://www.lumivo.example/atelion",
                           "https://www.lumivo.example/deskvane", "https://www.lumivo.example/fleetrun",
                           "https://www.lumivo.example/atelion-plugin"};
// Has no plug-in page, so it has to be used with checkPlugin false. The application name "Lumivo
// Atelion Plugin" then falls through to the "Atelion" test and gets the editor page.
const HelpPages kSupport{"https://support.halcyra.example", "https://support.lumivo.example/business",
                         "https://support.lumivo.example/business", "https://support.lumivo.example", nullptr};
const HelpPages kManual{"https://www.halcyra.example/photo/manual", "https://www.lumivo.example/atelion/manual",
                        "https://www.lumivo.example/deskvane/manual", "https://www.lumivo.example/fleetrun/manual",
                        nullptr};
const char kCommunityPage[] = "https://community.halcyra.example";
const char kTermsPage[] = "https://www.halcyra.example/terms";

// The fallback text equals none of the known ids, so each product check answers false until
// setProductId has run.
QString productIdText()
{
    return st::productId ? QString::fromUtf8(st::productId.get()) : QStringLiteral("unsupported");
}

// Compares whole strings with case, so an id that differs only in its version suffix does not
// match.
bool productIdIs(std::initializer_list<const char*> ids)
{
    const QString id = productIdText();
    for (const char* candidate : ids)
        if (id == QLatin1String(candidate))
            return true;
    return false;
}

// Chooses among the kinds of help page by the product and the application name, the first
// condition that holds winning.
QString choosePage(const HelpPages& pages, bool checkPlugin)
{
    const QString app = QCoreApplication::applicationName();
    // Goes by the product id while the later tests go by the application name, so a partner
    // product gets the partner page whatever its application is called.
    if (Environment::isHalcyra())
        return QString::fromLatin1(pages.partner);
    // Has to come before the "Atelion" test, since the plug-in's name contains that word too and
    // would otherwise get the editor page.
    if (checkPlugin && app == QLatin1String(kAtelionPluginAppName))
        return QString::fromLatin1(pages.plugin);
    if (app.contains(QLatin1String("Atelion")))
        return QString::fromLatin1(pages.editor);
    if (app.contains(QLatin1String("Deskvane")))
        return QString::fromLatin1(pages.desktop);
    return QString::fromLatin1(pages.full);
}

} // namespace

// Run this before windowTitle or the page addresses are asked for, as they read the application
// name back from QCoreApplication.
void Environment::initApp(const QString& organization, const QString& application, const QString& version)
{
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    QCoreApplication::setApplicationVersion(version);
}

void Environment::setProductId(const char* productId)
{
    if (!productId) {
        st::productId.reset();
        return;
    }
    const size_t n = std::strlen(productId);
    // The new copy is complete before the old one is released, so passing in the pointer that
    // productId() returned still works.
    std::unique_ptr<char[]> copy(new char[n + 1]);
    // The extra byte carries the terminating zero, which productIdText relies on when it reads the
    // text back.
    std::memcpy(copy.get(), productId, n + 1);
    st::productId = std::move(copy);
}

const char* Environment::productId() { return st::productId.get(); }

QString Environment::getLMVProductID() { return productIdText(); }

bool Environment::isFleetrun() { return productIdIs({kFleetrunId}); }
bool Environment::isDeskvane() { return productIdIs({kDeskvaneId}); }
// Covers both editor versions and the plug-in, so a true answer does not tell which of the three
// is running.
bool Environment::isAtelion() { return productIdIs({kAtelion3Id, kAtelion5Id, kAtelionPluginId}); }
// The manager's id is left out on purpose of this check: isHalcyra and isHalcyraAMC are never true
// together.
bool Environment::isHalcyra() { return productIdIs({kHalcyra2Id, kHalcyraId}); }
bool Environment::isHalcyraAMC() { return productIdIs({kHalcyraManagerId}); }

QString Environment::windowTitle()
{
    // Both partner ids give the same title, as do all three Atelion ids, so the title cannot be
    // used to find the exact product.
    if (isHalcyra())
        return QStringLiteral("Halcyra Photo 2");
    if (isAtelion())
        return QStringLiteral("Lumivo Atelion v6");
    return QCoreApplication::applicationName();
}

int Environment::lvversion() { return 6; }

const QLoggingCategory& Environment::CoreLibrary()
{
    // Never destroyed: messages may still be logged from static destructors at exit.
    static const QLoggingCategory* category = new QLoggingCategory("core.lib");
    return *category;
}

// The word is part of the telemetry path that the collecting service routes on, so it stays the
// one the service knows.
QString Environment::platform() { return QStringLiteral("macosx"); }

quint64 Environment::totalRamBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 on failure, so both values must be positive before they are multiplied.
    // Widening first keeps the product from overflowing a 32-bit long: 4194304 pages of 4096 bytes
    // give 17179869184.
    if (pages > 0 && pageSize > 0)
        return static_cast<quint64>(pages) * static_cast<quint64>(pageSize);

    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    while (!meminfo.atEnd()) {
        const QByteArray line = meminfo.readLine();
        if (!line.startsWith("MemTotal:"))
            continue;
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const quint64 kib = parts.value(0).toULongLong(&ok);
        return ok ? kib * 1024u : 0;   // the kernel reports kibibytes
    }
    return 0;
}

QString Environment::scheme()
{
    const QByteArray value = qgetenv("CORVANTIS_APP_MANAGER_SCHEME");
    // A value set in the environment is used as it stands; https applies only when the variable is
    // not set.
    return value.isNull() ? QStringLiteral("https") : QString::fromLocal8Bit(value);
}

// Only the manager goes to the partner's host. The partner's photo products fail the isHalcyraAMC
// test and use the other one.
QPair<QString, int> Environment::server() { return isHalcyraAMC() ? halcyraServer() : veyraServer(); }

QPair<QString, int> Environment::veyraServer() { return {QString::fromLatin1(kVeyraHost), kServicePort}; }

QPair<QString, int> Environment::halcyraServer() { return {QString::fromLatin1(kHalcyraHost), kServicePort}; }

QUrl Environment::appTrackUrl()
{
    const QPair<QString, int> host = server();
    QUrl url;
    url.setScheme(scheme());
    url.setHost(host.first, QUrl::DecodedMode);
    // The port is written explicitly, so overriding the scheme through the environment does not
    // move the request off port 443.
    url.setPort(host.second);
    // With the current platform word the path is /v0.1/metrics/macosx/uid. DecodedMode takes the
    // text literally, so a percent sign would not be read as an escape.
    url.setPath(QStringLiteral("/v0.1/metrics/") + platform() + QStringLiteral("/uid"), QUrl::DecodedMode);
    return url;
}

// Only two exact ids have an update feed. The rest, including Atelion v3 and the plug-in, get an
// empty QUrl, which callers have to test for.
QUrl Environment::appCastUrl()
{
    QString product;
    const QString id = productIdText();
    if (id == QLatin1String(kFleetrunId))
        product = QStringLiteral("fleetrun");
    else if (id == QLatin1String(kAtelion5Id))
        product = QStringLiteral("atelion");
    else
        return QUrl();

    // Only the exact text "true" selects the test channel; "1" or "TRUE" still means production.
    const QString channel = qgetenv("VEYRA_DEV_MODE") == "true" ? QStringLiteral("test") : QStringLiteral("prod");
    // Any processor other than arm64 is given the x64 feed.
    const QString arch = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                                       : QStringLiteral("x64");
    const QString pattern = QString::fromLatin1(kAppCastBase) + QStringLiteral("/appcast/%1/%2/appcast-%3.xml");
    // The three-argument arg() fills the places in one pass. For Atelion v5 on an x86-64 machine
    // in production the path ends in /appcast/prod/atelion/appcast-x64.xml.
    return QUrl(pattern.arg(channel, product, arch), QUrl::TolerantMode);
}

// The one caller that passes true, because only this table has a plug-in page. The chosen address
// is then handed to configString as its key.
QString Environment::learnMoreUrl() { return configString(choosePage(kLearnMore, true)); }
QString Environment::supportUrl() { return configString(choosePage(kSupport, false)); }
QString Environment::userManualUrl() { return configString(choosePage(kManual, false)); }
QString Environment::communityUrl() { return configString(QString::fromLatin1(kCommunityPage)); }
QString Environment::termsUrl() { return configString(QString::fromLatin1(kTermsPage)); }
