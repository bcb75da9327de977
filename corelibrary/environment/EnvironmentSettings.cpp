// Settings stores, user-interface locale, translations and the optional configuration file.

#include "environment/Environment.h"
#include "environment/EnvironmentState.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>
#include <QTranslator>

#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

namespace {

namespace st = lmv::envstate;

// The locale store does not depend on the application name, so every program of the family on
// the machine shares one user-interface language.
std::unique_ptr<QSettings> openLocaleStore()
{
    if (Environment::isHalcyra() || Environment::isHalcyraAMC())
        return std::make_unique<QSettings>(QStringLiteral("Halcyra Imaging Labs"), QStringLiteral("Halcyra Photo 2"));
    return std::make_unique<QSettings>(QStringLiteral("Corvantis"), QStringLiteral("Corvantis Apps Manager"));
}

const char kSelectedLocale[] = "SelectedLocale";

struct LanguageCode {
    const char* code;
    QLocale::Language language;
};
// Tested in this order; the country is left to Qt's default for the language.
const LanguageCode kLanguages[] = {
    {"en", QLocale::English}, {"de", QLocale::German},   {"fr", QLocale::French},  {"es", QLocale::Spanish},
    {"zh", QLocale::Chinese}, {"ru", QLocale::Russian},  {"ko", QLocale::Korean},  {"ja", QLocale::Japanese},
    {"nl", QLocale::Dutch},   {"pt", QLocale::Portuguese},
};

} // namespace

QSettings* Environment::sharedSettings()
{
    // One object for the process, created on first use and kept until exit.
    static QSettings* shared = [] {
        if (isHalcyra())
            return new QSettings(QCoreApplication::organizationName(), QStringLiteral("Halcyra Photo 2"));
        return new QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    }();
    return shared;
}

QString Environment::webApiKey() { return sharedSettings()->value(QStringLiteral("CloudTools/WebApiKey")).toString(); }

void Environment::setWebApiKey(const QString& key)
{
    QSettings* store = sharedSettings();
    // The store holds a credential: only its owner may read it. A store that does not exist yet is
    // created owner-only before the key goes in, so no moment passes with the key readable by
    // others; rewrites keep the file's mode.
    const QString path = store->fileName();
    if (!QFile::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    store->setValue(QStringLiteral("CloudTools/WebApiKey"), key);
    store->sync();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

namespace {

// The user-interface locale is asked for by every preset, group and look name look-up, and opening
// the locale store costs far more than the look-up itself. The answer is therefore kept, together
// with the identity of the store's file when it was read: every program of the family writes that
// file, so a change made by another process is seen at the next call through the file's changed
// inode, size or times. Writes through setLocale() drop the kept answer at once.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
               && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
               && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp stampOf(const QByteArray& path)
{
    FileStamp stamp;
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

// File times tick coarsely (the kernel's clock tick, a few milliseconds), so a write within the same tick as the read can
// leave the stamp unchanged. A file touched within the last two seconds is therefore not trusted
// and is read again on each call until it has settled.
bool settledStamp(const FileStamp& stamp)
{
    if (!stamp.exists)
        return true;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - stamp.modified.tv_sec >= 2;
}

struct LocaleCache {
    std::mutex mutex;
    bool valid = false;
    bool partnerStore = false;      // which of the two stores the answer came from
    QByteArray storeFile[2];         // the stores' file names, local 8-bit; filled on first use
    FileStamp stamp;
    QLocale locale;
    QString language;               // the language part of locale's BCP 47 name
};

LocaleCache& localeCache()
{
    static LocaleCache cache;
    return cache;
}

// The language part of a BCP 47 name; "en" for a locale without a name.
QString languageOf(const QLocale& locale)
{
    const QString language = locale.bcp47Name().section(QLatin1Char('-'), 0, 0);
    return language.isEmpty() ? QStringLiteral("en") : language;
}

// The user-interface locale and its language code, kept while the store's file is unchanged.
void currentLocale(QLocale* locale, QString* language)
{
    const bool partner = Environment::isHalcyra() || Environment::isHalcyraAMC();
    LocaleCache& cache = localeCache();
    std::lock_guard<std::mutex> lock(cache.mutex);

    QByteArray& file = cache.storeFile[partner ? 1 : 0];
    if (!(cache.valid && cache.partnerStore == partner && stampOf(file) == cache.stamp)) {
        const std::unique_ptr<QSettings> store = openLocaleStore();
        if (file.isEmpty())
            file = QFile::encodeName(store->fileName());
        const FileStamp stamp = stampOf(file);   // taken before the read: a later write shows as a change
        const QVariant value = store->value(QLatin1String(kSelectedLocale));
        cache.locale = value.isValid() ? QLocale(value.toString()) : QLocale::system();
        cache.language = languageOf(cache.locale);
        cache.valid = settledStamp(stamp);
        cache.partnerStore = partner;
        cache.stamp = stamp;
    }
    if (locale)
        *locale = cache.locale;
    if (language)
        *language = cache.language;
}

} // namespace

QLocale Environment::locale()
{
    QLocale result;
    currentLocale(&result, nullptr);
    return result;
}

void Environment::setLocale(const QLocale& locale)
{
    const QString name = locale.bcp47Name();
    qDebug() << "setting language to" << name;
    LocaleCache& cache = localeCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const std::unique_ptr<QSettings> store = openLocaleStore();
    store->setValue(QLatin1String(kSelectedLocale), name);
    cache.valid = false;
}

void Environment::setLocale(const QString& code)
{
    qDebug() << "setting language for" << code;
    for (const LanguageCode& entry : kLanguages) {
        if (code == QLatin1String(entry.code)) {
            setLocale(QLocale(entry.language));
            return;
        }
    }
    qDebug() << "no localization for" << code;
}

QString Environment::languageIsoCode()
{
    QString language;
    currentLocale(nullptr, &language);
    return language;
}

QTranslator* Environment::loadTranslation(const QLocale& locale)
{
    return loadTranslation(locale, QStringLiteral("language"), QStringLiteral(":/translations"));
}

QTranslator* Environment::loadTranslation(const QLocale& locale, const QString& baseName, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, baseName, QStringLiteral("_"), folder))
        return nullptr;
    return translator.release();
}

QTranslator* Environment::loadQtTranslation(const QLocale& locale)
{
    return loadTranslation(locale, QStringLiteral("translations/qt"), QCoreApplication::applicationDirPath());
}

void Environment::setConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        QString line = in.readLine();
        if (!line.startsWith(QLatin1Char('"')) || !line.endsWith(QLatin1Char(';')))
            continue;
        line.truncate(line.lastIndexOf(QLatin1Char(';')));
        const QStringList parts = line.split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        const QStringList keyPieces = parts.at(0).split(QLatin1Char('"'));
        const QStringList valuePieces = parts.at(1).split(QLatin1Char('"'));
        // A side without a quoted text names nothing; such a line is ignored like any malformed one.
        if (keyPieces.size() < 2 || valuePieces.size() < 2)
            continue;
        st::configMap.insert(keyPieces.at(1), valuePieces.at(1));
    }
}

QString Environment::configString(const QString& key) { return st::configMap.value(key, key); }

QString Environment::FRCloudRegion() { return st::cloudRegion; }
void Environment::setFRCloudRegion(const QString& region) { st::cloudRegion = region; }

QString Environment::getLastPresetFilePath() { return dataLocation() + QStringLiteral("/lastused") + QStringLiteral(".preset"); }

void Environment::saveLastSaveFolder(const QString& folder)
{
    QSettings settings;
    settings.setValue(QStringLiteral("sLastSaveFolder"), folder);
}

QString Environment::getLastSaveFolder()
{
    QSettings settings;
    return settings.value(QStringLiteral("sLastSaveFolder")).toString();
}

QString Environment::getRegValue(const QString& path, const QString& key, bool machineWide)
{
    const QString root = machineWide ? QStringLiteral("HKEY_LOCAL_MACHINE\\") : QStringLiteral("HKEY_CURRENT_USER\\");
    QSettings settings(root + path, QSettings::NativeFormat);
    return settings.value(key).toString();
}
