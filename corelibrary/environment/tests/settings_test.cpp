#include "EnvTestSupport.h"
#include "MessageCapture.h"
#include "TestHome.h"
#include "environment/Environment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

#include <sys/time.h>

namespace {

class EnvSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        envtest::beServer();
        QSettings("Corvantis", "Corvantis Apps Manager").remove("SelectedLocale");
    }
    void TearDown() override { QSettings("Corvantis", "Corvantis Apps Manager").remove("SelectedLocale"); }
};

TEST_F(EnvSettingsTest, LocaleDefaultsToTheSystemLocale)
{
    EXPECT_EQ(Environment::locale(), QLocale::system());
    EXPECT_EQ(Environment::languageIsoCode(), QLocale::system().bcp47Name().section('-', 0, 0));
}

TEST_F(EnvSettingsTest, EveryOfferedLanguageIsStoredByItsCode)
{
    for (const char* code : {"en", "de", "fr", "es", "zh", "ru", "ko", "ja", "nl", "pt"}) {
        SCOPED_TRACE(code);
        Environment::setLocale(QString(code));
        EXPECT_EQ(QSettings("Corvantis", "Corvantis Apps Manager").value("SelectedLocale").toString(), code);
        EXPECT_EQ(Environment::languageIsoCode(), code);
    }
}

TEST_F(EnvSettingsTest, LocaleStoreIsSharedByTheFamily)
{
    Environment::setLocale(QString("ja"));
    envtest::beWorker();   // another program of the family reads the same language
    EXPECT_EQ(Environment::locale().language(), QLocale::Japanese);
    EXPECT_TRUE(QFile::exists(testHome() + "/.config/Corvantis/Corvantis Apps Manager.conf"));
}

TEST_F(EnvSettingsTest, UnknownLanguageCodesChangeNothing)
{
    Environment::setLocale(QString("fr"));
    for (const char* code : {"DE", "de-CH", "", "xx"}) {
        SCOPED_TRACE(code);
        MessageCapture capture;
        Environment::setLocale(QString(code));
        EXPECT_TRUE(capture.contains(QString("Debug: setting language for \"%1\"").arg(code)));
        EXPECT_TRUE(capture.contains(QString("Debug: no localization for \"%1\"").arg(code)));
        EXPECT_EQ(Environment::languageIsoCode(), "fr");
    }
}

TEST_F(EnvSettingsTest, SetLocaleFromQLocaleStoresBcp47Name)
{
    MessageCapture capture;
    Environment::setLocale(QLocale(QLocale::German, QLocale::Switzerland));
    EXPECT_TRUE(capture.contains("Debug: setting language to \"de-CH\""));
    EXPECT_EQ(Environment::locale().bcp47Name(), "de-CH");
    EXPECT_EQ(Environment::languageIsoCode(), "de");
}

// Puts the file's times well into the past, so that an answer read from it may be kept.
void backdate(const QString& path, int seconds)
{
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// The language is shared by every program of the family: a change another program writes to the
// store's file is seen by the next call, whether or not an earlier answer was kept.
TEST_F(EnvSettingsTest, LocaleFollowsWritesOfOtherPrograms)
{
    const QString file = testHome() + "/.config/Corvantis/Corvantis Apps Manager.conf";
    struct Step {
        const char* stored;   // null: the key is removed
        const char* expected;
    };
    const Step steps[] = {{"de", "de"}, {"pt", "pt"}, {nullptr, nullptr}, {"zh", "zh"}, {"ja", "ja"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.stored ? step.stored : "(removed)");
        {
            QSettings other("Corvantis", "Corvantis Apps Manager");
            if (step.stored)
                other.setValue("SelectedLocale", step.stored);
            else
                other.remove("SelectedLocale");
        }
        backdate(file, 60);
        const QString expected = step.expected ? step.expected : QLocale::system().bcp47Name().section('-', 0, 0);
        EXPECT_EQ(Environment::languageIsoCode(), expected);
        EXPECT_EQ(Environment::languageIsoCode(), expected);   // the kept answer
    }
    // A write through Environment is seen at once, also right after an answer was kept.
    Environment::setLocale(QString("ko"));
    EXPECT_EQ(Environment::languageIsoCode(), "ko");
    backdate(file, 60);
    EXPECT_EQ(Environment::languageIsoCode(), "ko");
    Environment::setLocale(QString("nl"));
    EXPECT_EQ(Environment::languageIsoCode(), "nl");
}

// The partner products keep their language in a store of their own.
TEST_F(EnvSettingsTest, LocaleStoreFollowsTheProduct)
{
    Environment::setLocale(QString("fr"));
    EXPECT_EQ(Environment::languageIsoCode(), "fr");
    Environment::setProductId("Halcyra Photo 2");
    QSettings("Halcyra Imaging Labs", "Halcyra Photo 2").setValue("SelectedLocale", "es");
    EXPECT_EQ(Environment::languageIsoCode(), "es");
    QSettings("Halcyra Imaging Labs", "Halcyra Photo 2").remove("SelectedLocale");
    envtest::beServer();
    EXPECT_EQ(Environment::languageIsoCode(), "fr");
}

TEST_F(EnvSettingsTest, WebApiKeyPersistsInTheSharedStore)
{
    EXPECT_EQ(Environment::webApiKey(), "");
    Environment::setWebApiKey("key-123");
    EXPECT_EQ(Environment::webApiKey(), "key-123");
    // A later start of the same program opens a fresh store on the same file.
    EXPECT_EQ(QSettings("Lumivo", "Lumivo Fleetrun v5").value("CloudTools/WebApiKey").toString(), "key-123");
    EXPECT_EQ(QFile::permissions(Environment::sharedSettings()->fileName()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    Environment::setWebApiKey("");
}

TEST_F(EnvSettingsTest, LastSaveFolderAndCloudRegion)
{
    EXPECT_EQ(Environment::getLastSaveFolder(), "");
    Environment::saveLastSaveFolder("/srv/out");
    EXPECT_EQ(Environment::getLastSaveFolder(), "/srv/out");
    EXPECT_EQ(QSettings("Lumivo", "Lumivo Fleetrun v5").value("sLastSaveFolder").toString(), "/srv/out");

    EXPECT_EQ(Environment::FRCloudRegion(), "US");
    Environment::setFRCloudRegion("AUS");
    EXPECT_EQ(Environment::FRCloudRegion(), "AUS");
    Environment::setFRCloudRegion("US");
}

TEST_F(EnvSettingsTest, ConfigurationFileLines)
{
    EXPECT_EQ(Environment::configString(""), "");
    EXPECT_EQ(Environment::configString("https://not.configured"), "https://not.configured");

    const QString path = testHome() + "/config.txt";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("\"alpha\"=\"one\";\n"                // taken
               " \"blank\"=\"lead\";\n"              // starts with a blank
               "\"nosemi\"=\"x\"\n"                 // lacks the final ";"
               "\"two\"=\"a\"=\"b\";\n"             // two "="
               "\"alpha\"=\"replaced\";\n"          // later line wins
               "\"noquote\"=value;\n"               // value has no quoted text
               "\"semi;inside\"=\"v;w\";\n"         // cut at the last ";"
               + Environment::supportUrl().toUtf8().prepend("\"").append("\"=\"https://help.local/s\";\n"));
    file.close();
    Environment::setConfigFile(path);
    Environment::setConfigFile(testHome() + "/missing-config.txt");   // changes nothing

    EXPECT_EQ(Environment::configString("alpha"), "replaced");
    EXPECT_EQ(Environment::configString("blank"), "blank");
    EXPECT_EQ(Environment::configString("nosemi"), "nosemi");
    EXPECT_EQ(Environment::configString("two"), "two");
    EXPECT_EQ(Environment::configString("noquote"), "noquote");
    EXPECT_EQ(Environment::configString("semi;inside"), "v;w");
    // A configured help page replaces the built-in address.
    EXPECT_EQ(Environment::supportUrl(), "https://help.local/s");
}

TEST_F(EnvSettingsTest, TranslationsLoadFromTheNamedFolder)
{
    EXPECT_EQ(Environment::loadTranslation(QLocale(QLocale::German), "language", testHome() + "/no-such-folder"),
              nullptr);
    EXPECT_EQ(Environment::loadTranslation(QLocale(QLocale::German)), nullptr);   // no compiled-in files here

    const QString folder = testHome() + "/translations";
    QDir().mkpath(folder);
    QFile qm(folder + "/language_de.qm");
    ASSERT_TRUE(qm.open(QIODevice::WriteOnly));
    // A translation file with the format's magic number and no messages.
    qm.write(QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd"));
    qm.close();
    std::unique_ptr<QTranslator> translator(
        Environment::loadTranslation(QLocale(QLocale::German, QLocale::Germany), "language", folder));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->filePath(), folder + "/language_de.qm");
}

} // namespace
