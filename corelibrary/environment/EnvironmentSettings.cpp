// Settings stores, user-interface locale, translations and the optional configuration file.

#include "environment/Environment.h"
#include "environment/EnvironmentState.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QTextStream>
#include <QTranslator>

#include <memory>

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
    store->setValue(QStringLiteral("CloudTools/WebApiKey"), key);
    store->sync();
    // The store holds a credential: only its owner may read it.
    QFile::setPermissions(store->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QLocale Environment::locale()
{
    const std::unique_ptr<QSettings> store = openLocaleStore();
    const QVariant value = store->value(QLatin1String(kSelectedLocale));
    if (!value.isValid())
        return QLocale::system();
    return QLocale(value.toString());
}

void Environment::setLocale(const QLocale& locale)
{
    const QString name = locale.bcp47Name();
    qDebug() << "setting language to" << name;
    const std::unique_ptr<QSettings> store = openLocaleStore();
    store->setValue(QLatin1String(kSelectedLocale), name);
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
    const QString language = locale().bcp47Name().section(QLatin1Char('-'), 0, 0);
    return language.isEmpty() ? QStringLiteral("en") : language;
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
