/*
 * Checks how a group name becomes a file name, using a table of input and output pairs, and then
 * looks at the length limit and the character-set helpers separately.
 */
#include "presets/PresetFileNameSanitizer.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* in;
    const char* out;
};

class SanitizeFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFileName, GivesTheFileName)
{
    EXPECT_EQ(PresetFileNameSanitizer::sanitizeFileName(QString::fromUtf8(GetParam().in)),
        QString::fromUtf8(GetParam().out));
}

// The rows depend on the order of steps: white space is trimmed and collapsed, illegal characters
// are removed, one leading dot is dropped, and an empty result becomes "preset". So "? a" keeps
// the space behind the question mark, and "?.x" loses first the mark and then the dot.
INSTANTIATE_TEST_SUITE_P(Cases, SanitizeFileName,
    ::testing::Values(NameCase{"  My   preset ", "My preset"}, NameCase{"a/b:c", "abc"},
        NameCase{"\xC2\xBFQu\xC3\xA9?", "Qu\xC3\xA9"},          // ¿Qué?
        NameCase{"a ? b", "a  b"},                              // simplified before the removal
        NameCase{"? a", " a"}, NameCase{".hidden", "hidden"}, NameCase{"..x", ".x"}, NameCase{"?.x", "x"},
        NameCase{"", "preset"}, NameCase{"   ", "preset"}, NameCase{"???", "preset"},
        NameCase{"it's a! *,|\xC2\xA1<>\\;^", "its a "},        // every removed character
        NameCase{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        NameCase{"A?B", "AB"}));

TEST(SanitizeFileName, AppliesNoLengthLimit)
{
    // The length lies above the 255 that maxLength reports, so getting 300 back shows that nothing
    // is cut.
    const QString longName(300, QLatin1Char('x'));
    EXPECT_EQ(PresetFileNameSanitizer::sanitizeFileName(longName).size(), 300);
    EXPECT_EQ(PresetFileNameSanitizer::maxLength(), 255);
}

TEST(SanitizeFileName, HelpersDescribeTheCharacterSets)
{
    EXPECT_EQ(PresetFileNameSanitizer::illegalCharacters().size(), 14);
    EXPECT_FALSE(PresetFileNameSanitizer::illegalCharacters().contains(QLatin1Char('^')));
    const QRegularExpression re = PresetFileNameSanitizer::regularExpression();
    // The expression matches the run of legal characters up to the first illegal one.
    EXPECT_EQ(re.match(QStringLiteral("ab?c")).captured(0), QStringLiteral("ab"));
    EXPECT_EQ(re.match(QStringLiteral("a\"b")).captured(0), QStringLiteral("a"));
}

} // namespace
