/*
 * Checks how a list of file type names turns into file suffixes and how single suffixes are tested
 * against it. The list is static state in Environment: each test sets its own, the queries answer
 * from it, and the fixture empties it afterwards. The raw suffixes are a separate fixed list that
 * the type names do not affect.
 */
#include "EnvTestSupport.h"
#include "environment/Environment.h"

#include <gtest/gtest.h>

namespace {

// Built during static initialisation, so supportedRawExtensions() has to work before main starts.
const QStringList kServerTypes = QStringList{"JPEG", "TIF", "bmp", "png", "pdf"} + Environment::supportedRawExtensions();

class EnvFileTypesTest : public ::testing::Test {
protected:
    void TearDown() override { Environment::setSupportedFileTypes({}); }
};

// JPEG and TIF give two suffixes each and the other three names one each, which makes 7; the 20
// raw suffixes bring the total to 27. The type names themselves are returned as set, with their
// case kept.
TEST_F(EnvFileTypesTest, ServerListExpandsTo27Suffixes)
{
    Environment::setSupportedFileTypes(kServerTypes);
    EXPECT_EQ(Environment::supportedFileTypes(), kServerTypes);
    const QStringList expected = QStringList{"jpg", "jpeg", "tif", "tiff", "bmp", "png", "pdf"}
                                 + Environment::supportedRawExtensions();
    EXPECT_EQ(Environment::supportedExtensions(), expected);
    EXPECT_EQ(Environment::supportedExtensions().size(), 27);
}

struct SuffixCase {
    const char* suffix;
    bool supported;
};
// The refused entries include near misses: "heics" is longer than a known suffix, "jp" is shorter,
// and ".jpg" carries a dot.
const SuffixCase kServerSuffixes[] = {
    {"JPG", true},   {"Jpeg", true},  {"TIFF", true}, {"Pdf", true}, {"CR3", true}, {"HIF", true},
    {"bmp", true},   {"psd", true},   {"gif", false}, {"webp", false}, {"heics", false}, {".jpg", false},
    {"", false},     {"jp", false},
};

TEST_F(EnvFileTypesTest, SupportedSuffixesIgnoreCaseAndMatchWhole)
{
    Environment::setSupportedFileTypes(kServerTypes);
    for (const SuffixCase& c : kServerSuffixes)
        EXPECT_EQ(Environment::isSupportedExtension(c.suffix), c.supported) << c.suffix;
}

// An empty list means no restriction, so even an empty suffix passes here, although it is refused
// once a list is set.
TEST_F(EnvFileTypesTest, EmptyListSupportsEverySuffix)
{
    Environment::setSupportedFileTypes({});
    for (const char* suffix : {"", "gif", "webp", ".jpg", "anything"})
        EXPECT_TRUE(Environment::isSupportedExtension(suffix)) << suffix;
}

TEST_F(EnvFileTypesTest, TypeNamesMapToSuffixes)
{
    struct Case {
        QStringList types;
        QStringList suffixes;
    };
    // Names are matched without regard to case and duplicates are not merged: "JPEG" and "jpg"
    // each expand to both suffixes, giving four entries.
    const Case cases[] = {
        {{"JPEG", "jpg"}, {"jpg", "jpeg", "jpg", "jpeg"}},
        {{"Tiff"}, {"tif", "tiff"}},
        {{"BMP", "PNG"}, {"bmp", "png"}},
        {{"PDF"}, {"PDF"}},   // unknown names are kept as given
    };
    for (const Case& c : cases) {
        Environment::setSupportedFileTypes(c.types);
        EXPECT_EQ(Environment::supportedExtensions(), c.suffixes) << c.types.join(',').toStdString();
    }
    // The suffix is stored as "PDF", so the comparison itself has to ignore case.
    Environment::setSupportedFileTypes({"PDF"});
    EXPECT_TRUE(Environment::isSupportedExtension("pdf"));
}

TEST_F(EnvFileTypesTest, RawSuffixesAreFixed)
{
    EXPECT_EQ(Environment::supportedRawExtensions(),
              (QStringList{"nef", "orf", "cr2", "raw", "pef", "arw", "nrw", "srw", "rw2", "dng", "rwl", "raf", "crw",
                           "mrw", "dcr", "cr3", "heif", "heic", "hif", "psd"}));
    // The answers must be the same for an empty list, a list without raw types and the full one.
    for (const QStringList& types : {QStringList{}, QStringList{"jpg"}, kServerTypes}) {
        Environment::setSupportedFileTypes(types);
        EXPECT_TRUE(Environment::isSupportedRawExtension("DNG"));
        EXPECT_TRUE(Environment::isSupportedRawExtension("psd"));
        EXPECT_FALSE(Environment::isSupportedRawExtension("jpg"));
        EXPECT_FALSE(Environment::isSupportedRawExtension(".dng"));
    }
}

TEST_F(EnvFileTypesTest, PresetSuffixesAndGroupName)
{
    // These two include the leading dot, unlike the suffixes in the type lists.
    EXPECT_EQ(Environment::presetExtension(), ".preset");
    EXPECT_EQ(Environment::cropPresetExtension(), ".crop");
    EXPECT_EQ(Environment::importedPresetsGroupName(), "Imported Presets");
}

} // namespace
