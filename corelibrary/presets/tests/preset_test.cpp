/*
 * Exercises Preset on its own, with no preset file or manager involved: the order in which a
 * missing language falls back to another text, what equality compares, what copyValues carries
 * over and what a default stack contains. A null language stands for the interface language held
 * in Environment, which is shared by the whole process; the one test that changes it leaves it at
 * "en".
 */
#include "presets/Preset.h"
#include "PresetTestUtil.h"

#include "environment/Environment.h"

#include <gtest/gtest.h>

using namespace presettest;

namespace {

TEST(Preset, NameFallBacks)
{
    Preset p;
    EXPECT_TRUE(p.name(QString()).isNull());
    // With neither "en" nor "user" present, a request for "it" falls to "de", which sorts before
    // "fr"; adding "en" later takes that role over.
    p.names.insert(QStringLiteral("de"), QStringLiteral("Warm"));
    p.names.insert(QStringLiteral("fr"), QStringLiteral("Chaud"));
    EXPECT_EQ(p.name(QStringLiteral("it")), QStringLiteral("Warm")); // smallest key
    EXPECT_EQ(p.name(QStringLiteral("fr")), QStringLiteral("Chaud"));
    p.names.insert(QStringLiteral("en"), QStringLiteral("Warm EN"));
    EXPECT_EQ(p.name(QStringLiteral("it")), QStringLiteral("Warm EN"));
    // The "user" text beats even an exact match for "en", and its outer blanks are trimmed.
    p.names.insert(QStringLiteral("user"), QStringLiteral("  Mine  "));
    EXPECT_EQ(p.name(QStringLiteral("en")), QStringLiteral("Mine"));
    EXPECT_EQ(p.name(QString()), QStringLiteral("Mine"));
}

TEST(Preset, NullLanguageIsTheInterfaceLanguage)
{
    Preset p;
    Environment::setLocale(QStringLiteral("de"));
    p.setName(QStringLiteral("Hell"), QString());
    p.descriptions.insert(QStringLiteral("de"), QStringLiteral("Heller"));
    EXPECT_EQ(p.name(QString()), QStringLiteral("Hell"));
    EXPECT_EQ(p.description(QString()), QStringLiteral("Heller"));
    // The text was stored under "de" when it was set, so switching the language must neither move
    // it nor add an "en" entry.
    Environment::setLocale(QStringLiteral("en"));
    EXPECT_EQ(p.names.value(QStringLiteral("de")), QStringLiteral("Hell"));
    EXPECT_FALSE(p.names.contains(QStringLiteral("en")));
    p.setName(QStringLiteral("Bright"), QString());
    EXPECT_EQ(p.names.value(QStringLiteral("en")), QStringLiteral("Bright"));
}

TEST(Preset, DescriptionFallBacks)
{
    Preset p;
    p.descriptions.insert(QStringLiteral("user"), QStringLiteral("Own"));
    EXPECT_EQ(p.description(QStringLiteral("ja")), QStringLiteral("Own"));
    p.descriptions.insert(QStringLiteral("ja"), QStringLiteral("Japanese"));
    EXPECT_EQ(p.description(QStringLiteral("ja")), QStringLiteral("Japanese"));
    // The pair of carriage return and line feed gives two breaks, not one.
    p.descriptions.insert(QStringLiteral("ko"), QStringLiteral("a\r\nb"));
    EXPECT_EQ(p.descriptionHTML(QStringLiteral("ko")), QStringLiteral("a<br><br>b"));
    Preset empty;
    EXPECT_TRUE(empty.descriptionHTML(QStringLiteral("en")).isNull());
}

TEST(Preset, EqualityIgnoresMarksThatAreNotCompared)
{
    QSharedPointer<Preset> a = makePreset();
    QSharedPointer<Preset> b = makePreset();
    a->initializeParams();
    b->initializeParams();
    b->readonly5 = true;
    b->mapto = 4;
    b->setSubCategory(3);
    EXPECT_TRUE(*a == *b);
    b->readonly = true;
    EXPECT_TRUE(*a != *b);
    b->readonly = false;
    b->params(0)->iStrength = 3;
    // Turned off on both presets, so this flag cannot cause the inequality and the strength has
    // to.
    b->params(0)->bUseAutomaticStrengthSelection = false;
    a->params(0)->bUseAutomaticStrengthSelection = false;
    EXPECT_FALSE(*a == *b);
}

TEST(Preset, CopyValuesCopiesEverythingAndTheParameters)
{
    QSharedPointer<Preset> src = makePreset();
    src->names.insert(QStringLiteral("en"), QStringLiteral("Bright"));
    src->uid = 42;
    src->readonly4 = true;
    src->defaultPresetType = Preset::Custom;
    src->defaultPresetName = QStringLiteral("Other");
    src->representations.append(IconRepresentation{QStringLiteral("svg"), QByteArray("<svg/>")});
    src->setSubCategory(2);
    src->params(0)->iFinishWhites = 17;
    QSharedPointer<Preset> dst = makePreset();
    dst->copyValues(src);
    EXPECT_EQ(dst->name(QString()), QStringLiteral("Bright"));
    EXPECT_EQ(dst->uid, 42);
    EXPECT_TRUE(dst->readonly4);
    EXPECT_EQ(dst->defaultPresetType, Preset::Custom);
    EXPECT_EQ(dst->subCategory(), 2);
    EXPECT_EQ(dst->params(0)->iFinishWhites, 17);
    EXPECT_TRUE(*dst == *src);
    EXPECT_EQ(dst->representationFor(QStringLiteral("svg")).data, QByteArray("<svg/>"));
    // Formats are matched with case; a miss returns an entry whose format is null, not an error.
    EXPECT_TRUE(dst->representationFor(QStringLiteral("SVG")).format.isNull());
}

TEST(Preset, DefaultStack)
{
    std::unique_ptr<QLMVParams> s(Preset::defaultParams());
    EXPECT_EQ(s->count(), 4);
    EXPECT_FALSE(s->gradFiltersEnabled());
    EXPECT_FALSE(s->params[1].bGroupFinishing);
    EXPECT_FALSE(s->params[2].bGroupFinishing);
    // A new Preset already carries version 6 while its parameters are still uninitialized.
    Preset p;
    EXPECT_FALSE(p.areParamsInitialized());
    EXPECT_EQ(p.LVVersion, 6);
}

} // namespace
