// The LUT catalogue: the shipped built-in looks found under the identifiers that name them and
// under the digests of their paths, what each look does to colours, the layers' LUT contexts, the
// user's looks folder and the ".cube" export of the parse check.
#include "PlatformTestSupport.h"

#include "lumivo/LibraryNames.h"
#include "parameters/MD5.h"
#include "parameters/ParamUtils.h"
#include "parameters/ParametersLVStack.h"
#include "platform/BuiltinLuts.h"
#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/LutCatalogue.h"
#include "platform/QLMVPlatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

// Runs the LUT catalogue over two roots: the shipped looks beside the library, asked for with true
// as the second argument of getLut, and a temporary folder of user looks, asked for with false.
// The first tests push single colours through shipped looks and compare them by chroma and
// distance; the others fill the LUT contexts of a layer stack, read hand-written cube files and
// check the exported text. A look is named by the MD5 of its path below the root, and a shipped
// one also by a fixed identifier.
std::string builtInRoot()
{
    return QDir::cleanPath(QLMVPlatform::defaultLibraryFolder() + QStringLiteral("/") +
                           QStringLiteral(LUMIVO_RESOURCES_FOLDER_FROM_LIBRARY) + QStringLiteral("/lut"))
        .toStdString();
}

// Throws for a path that is not in the list, so a misspelt path fails the test with that path as
// the message. The reference points into what builtinLuts() returns, so that list has to outlive
// the call.
const BuiltinLut& look(const char* path)
{
    for (const BuiltinLut& l : builtinLuts())
        if (std::strcmp(l.relativePath, path) == 0)
            return l;
    throw std::runtime_error(path);
}

// Plain ints, so that differences between channels can go below zero. The values must lie in 0 to
// 255, because through() narrows them to bytes.
struct Colour {
    int r, g, b;
};

// A colour through a shipped look at full strength, the way the apply path runs it.
Colour through(LutCatalogue& catalogue, const BuiltinLut& l, Colour in)
{
    AVFilterContext* ctx = catalogue.getLut(l.identifier, true);
    uint8_t px[3] = {uint8_t(in.r), uint8_t(in.g), uint8_t(in.b)};
    // Without a context the input colour comes back, so a look that did not load shows in the
    // checks that expect a change.
    if (ctx)
        apply_lut_lmv(ctx, px, 3, 1, 1, false, false, false, 2, 100);
    return {px[0], px[1], px[2]};
}

// Colours a look leaves alone come back within the truncation of each channel.
constexpr int kUnchanged = 3;

// The spread between the strongest and weakest channel, 0 for any grey: (200, 120, 80) gives 120.
int chroma(Colour c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
// The sum over the three channels, so a distance of 3 can be one step in each.
int distance(Colour a, Colour b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST(BuiltinLooks, EveryIdentifierFindsItsShippedLookAsDoesThePathDigest)
{
    // The user root is empty, so what is found comes from the shipped folder.
    LutCatalogue catalogue(builtInRoot(), std::string());
    std::set<std::string> identifiers;
    for (const BuiltinLut& l : builtinLuts()) {
        // The set drops duplicates, so its size equals the list's only if no two looks share an
        // identifier.
        identifiers.insert(l.identifier);
        AVFilterContext* byId = catalogue.getLut(l.identifier, true);
        ASSERT_NE(byId, nullptr) << l.relativePath;
        EXPECT_EQ(byId->priv->size, 16);
        // The second way to the same file: the digest of its relative path.
        EXPECT_NE(catalogue.getLut(md5(l.relativePath), true), nullptr) << l.relativePath;
        // The shipped file is the look the code defines (the build wrote it from them).
        QFile file(QString::fromStdString(builtInRoot() + "/" + l.relativePath));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), builtinLutText(l)) << l.relativePath;
    }
    EXPECT_EQ(identifiers.size(), builtinLuts().size()) << "every look has its own identifier";
    // Every identifier the parameters and the engine name is shipped.
    for (const std::string& id :
         {ParametersLV::GetVibrancyLutGuid(), ParametersLV::GetSkinToneLutGuid(), ParametersLV::GetNeutralDensityLutGuid(),
          ParametersLV::GetFinishingSaturationMinusLutGuid(), ParametersLV::GetFinishingSaturationPlusLutGuid(),
          ParametersLV::GetFinishingTempMinusLutGuid(), ParametersLV::GetFinishingTempPlusLutGuid(),
          ParametersLV::GetFinishingTintMinusLutGuid(), ParametersLV::GetFinishingTintPlusLutGuid(),
          ParametersLV::GetFinishingVibranceMinusLutGuid(), ParametersLV::GetFinishingVibrancePlusLutGuid(),
          ParametersLV::GetSplitColorColdMinusGuid(), ParametersLV::GetSplitColorColdPlusGuid(),
          ParametersLV::GetSplitColorWarmMinusGuid(), ParametersLV::GetSplitColorWarmPlusGuid(),
          std::string("7215dd55be396c262099798f7d37f084"), std::string("a5dc5b180d3e730407cdf780dd7e3a8c")})
        EXPECT_TRUE(identifiers.count(id)) << id;
    std::unique_ptr<ILMVPlatform, void (*)(ILMVPlatform*)> platform(
        LmvPlatformCreate("Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(), "", "",
                          false, 0),
        [](ILMVPlatform* p) { p->Release(); });
    for (int type = 0; type < 12; ++type) {
        int lut = 0, exposure = 0;
        const char* id = platform->GetAutoSkintoneParameters(type, &lut, &exposure);
        ASSERT_NE(id, nullptr);
        // The two sides must agree: an identifier is among the shipped ones exactly when it is not
        // the string of 32 zeros. An unknown identifier fails here, and so would a look shipped
        // under the zeros.
        EXPECT_EQ(identifiers.count(id) == 1, std::string(id) != std::string(32, '0')) << "skin-tone type " << type;
    }
}

TEST(BuiltinLooks, EachLookChangesColoursAsItsNameSays)
{
    LutCatalogue catalogue(builtInRoot(), std::string());
    auto run = [&](const char* path, Colour c) { return through(catalogue, look(path), c); };
    // The greys start with equal channels, so any cast a look adds shows directly as a difference
    // between channels. The bright and the dark one separate looks that work on highlights from
    // those that work on shadows.
    const Colour grey{128, 128, 128}, brightGrey{225, 225, 225}, darkGrey{35, 35, 35};
    const Colour warm{200, 120, 80}, dull{135, 120, 112}, vivid{230, 40, 40}, sky{90, 140, 210};
    const Colour skin{215, 165, 135}, darkSkin{120, 80, 60}, pinkSkin{240, 195, 190};
    const Colour leaf{80, 140, 60}, olive{140, 140, 60};

    EXPECT_GT(chroma(run("finishing/saturation_plus.cube", warm)), chroma(warm) + 10);
    EXPECT_LT(chroma(run("finishing/saturation_minus.cube", warm)), chroma(warm) - 10);
    EXPECT_LE(distance(run("finishing/saturation_plus.cube", grey), grey), kUnchanged) << "greys stay grey";
    // Vibrance works mostly on dull colours.
    const Colour dullUp = run("finishing/vibrance_plus.cube", dull), vividUp = run("finishing/vibrance_plus.cube", vivid);
    // Compared as ratios, because the two start far apart: dull has a chroma of 23 and vivid 190,
    // which can't grow beyond 255.
    EXPECT_GT(double(chroma(dullUp)) / chroma(dull), double(chroma(vividUp)) / chroma(vivid) + 0.1);
    EXPECT_LT(chroma(run("finishing/vibrance_minus.cube", dull)), chroma(dull));
    const Colour warmer = run("finishing/temperature_plus.cube", grey), cooler = run("finishing/temperature_minus.cube", grey);
    EXPECT_GT(warmer.r - warmer.b, 10);
    EXPECT_LT(cooler.r - cooler.b, -10);
    const Colour magenta = run("finishing/tint_plus.cube", grey), green = run("finishing/tint_minus.cube", grey);
    // Tint runs between magenta and green, so green falls below both other channels in one
    // direction and rises above both in the other.
    EXPECT_LT(magenta.g, std::min(magenta.r, magenta.b));
    EXPECT_GT(green.g, std::max(green.r, green.b));
    // Neutral density holds back the bright end and leaves the shadows and the colours.
    const Colour held = run("tone/neutral_density.cube", brightGrey);
    EXPECT_LT(held.g, brightGrey.g - 10);
    EXPECT_LE(distance(run("tone/neutral_density.cube", darkGrey), darkGrey), kUnchanged);
    // The dimmed grey must still be grey, give or take rounding.
    EXPECT_LE(chroma(held), 2);
    // Vibrancy raises dull colours and spares skin: a blue of the skin's chroma gains more.
    EXPECT_GT(chroma(run("colour/vibrancy.cube", dull)), chroma(dull) + 3);
    // Red and blue change places, giving (135, 165, 215). The chroma stays 80 and only the hue
    // differs, so a smaller gain for skin can only come from its hue.
    const Colour skinChromaBlue{skin.b, skin.g, skin.r};
    EXPECT_LT(chroma(run("colour/vibrancy.cube", skin)) + 3, chroma(run("colour/vibrancy.cube", skinChromaBlue)));
    // Skin looks touch skin, not the sky.
    const Colour reddishSkin{220, 150, 140};
    EXPECT_GT(distance(run("skin/medium.cube", reddishSkin), reddishSkin), 5);
    EXPECT_LE(distance(run("skin/medium.cube", sky), sky), kUnchanged);
    const Colour richer = run("skin/dark.cube", darkSkin);
    EXPECT_GT(richer.r + richer.g + richer.b, darkSkin.r + darkSkin.g + darkSkin.b + 10) << "dark skin is lifted";
    // The look for dark skin leaves light pink skin alone, so the skin looks are kept apart by
    // tone as well as by hue.
    EXPECT_LE(distance(run("skin/dark.cube", pinkSkin), pinkSkin), kUnchanged);
    const Colour lessPink = run("skin/light.cube", pinkSkin);
    // Yellow lies where green stands well above blue. The pink skin starts with a gap of 195 - 190
    // = 5, which has to widen.
    EXPECT_GT(lessPink.g - lessPink.b, pinkSkin.g - pinkSkin.b) << "light skin moves from pink toward yellow";
    EXPECT_LE(distance(run("skin/light.cube", sky), sky), kUnchanged);
    // Foliage: greens richer, olive toward gold; neither touches skin or sky.
    EXPECT_GT(chroma(run("foliage/green.cube", leaf)), chroma(leaf) + 5);
    EXPECT_LE(distance(run("foliage/green.cube", skin), skin), kUnchanged);
    const Colour autumn = run("foliage/brown.cube", olive);
    // Olive has equal red and green, so red must end up more than 5 above green.
    EXPECT_GT(autumn.r - autumn.g, olive.r - olive.g + 5);
    EXPECT_LE(distance(run("foliage/brown.cube", sky), sky), kUnchanged);
    // Split colour: warm tones the highlights, cold the shadows.
    const Colour warmHigh = run("split/warm_plus.cube", brightGrey), coolHigh = run("split/warm_minus.cube", brightGrey);
    EXPECT_GT(warmHigh.r - warmHigh.b, 10);
    EXPECT_LT(coolHigh.r - coolHigh.b, -10);
    // The other end of the tone range stays as it was, which is what makes this a split.
    EXPECT_LE(distance(run("split/warm_plus.cube", darkGrey), darkGrey), kUnchanged);
    const Colour coldLow = run("split/cold_plus.cube", darkGrey), warmLow = run("split/cold_minus.cube", darkGrey);
    EXPECT_GT(coldLow.b - coldLow.r, 10);
    // The minus look turns the cast round: the cold side warms the shadows.
    EXPECT_GT(warmLow.r - warmLow.b, 10);
    EXPECT_LE(distance(run("split/cold_plus.cube", brightGrey), brightGrey), kUnchanged);
}

TEST(BuiltinLooks, LayersGetTheContextsTheirSwitchesAsk)
{
    std::unique_ptr<ILMVPlatform, void (*)(ILMVPlatform*)> platform(
        LmvPlatformCreate("Lumivo Fleetrun v5", QLMVPlatform::defaultLibraryFolder().toUtf8().constData(), "", "",
                          false, 0),
        [](ILMVPlatform* p) { p->Release(); });
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
    ParametersLVStack stack(2);
    // The switches are set on layer 0 only; layer 1 keeps its defaults and is checked at the end
    // to have received nothing.
    ParametersLV* on = stack.layer(0);
    on->bBuiltinOutLutVibrancy = true;
    on->bNeutralDensity = true;
    on->bDarkSkin = true;
    on->bBuiltinInLutFoliage = true;
    // The foliage looks are named by identifiers in the layer itself, so both have to be set along
    // with the switch.
    on->guidBuiltinInlutFoliageGreen = guidFromString("7215dd55be396c262099798f7d37f084");
    on->guidBuiltinInlutFoliageBrown = guidFromString("a5dc5b180d3e730407cdf780dd7e3a8c");
    on->iSkintoneStrengthLut = 20;
    on->iSkintoneType = 9;
    on->bSplitColor = true;
    // The sign picks the look and 0 picks none: -30 leads to split/warm_minus.cube.
    on->iSplitColorWarm = -30;
    on->iSplitColorCold = 0;
    // No amounts are set for these, and the looks are still expected, in the plus and in the minus
    // direction.
    on->bFinishSaturation = on->bFinishTemp = on->bFinishTint = on->bFinishVibrancy = true;
    impl->fillLutContextsInParams(&stack);
    // A second catalogue over the same folder has contexts of its own, so same() compares the
    // table bytes and not the pointers.
    LutCatalogue catalogue(builtInRoot(), std::string());
    auto same = [&](AVFilterContext* ctx, const char* path) {
        return ctx && ctx->priv && std::memcmp(ctx->priv->table, catalogue.getLut(md5(path), true)->priv->table,
                                               sizeof ctx->priv->table) == 0;
    };
    EXPECT_TRUE(same(on->lutVibrancy, "colour/vibrancy.cube"));
    EXPECT_TRUE(same(on->lutNeutralDensity, "tone/neutral_density.cube"));
    // This switch leads to the medium skin look, not to skin/dark.cube.
    EXPECT_TRUE(same(on->lutDarkSkin, "skin/medium.cube"));
    EXPECT_TRUE(same(on->lutFoliageGreen, "foliage/green.cube"));
    EXPECT_TRUE(same(on->lutFoliageBrown, "foliage/brown.cube"));
    EXPECT_TRUE(same(on->lutSkintoneType, "skin/light.cube")) << "skin-tone type 9 is light skin";
    EXPECT_TRUE(same(on->lutSplitWarm, "split/warm_minus.cube"));
    EXPECT_EQ(on->lutSplitCold, nullptr) << "a split amount of 0 takes no look";
    EXPECT_TRUE(same(on->lutFinishSaturationPlus, "finishing/saturation_plus.cube"));
    EXPECT_TRUE(same(on->lutFinishTintMinus, "finishing/tint_minus.cube"));
    EXPECT_EQ(on->lutSky, nullptr) << "the sky look is named by no identifier";
    const ParametersLV* off = stack.layer(1);
    for (AVFilterContext* c : {off->lutVibrancy, off->lutNeutralDensity, off->lutDarkSkin, off->lutFoliageGreen,
                               off->lutSkintoneType, off->lutSplitWarm, off->lutFinishSaturationPlus, off->lutIn,
                               off->lutOut})
        EXPECT_EQ(c, nullptr);
}

// Writes a look that changes nothing at a gain of 1; another gain scales red alone and clips it at
// 1. With 16 points and a gain of 1.2, red step 13 would be 1.04 and is written as 1. There must
// be at least two points, because the steps are divided by points - 1. Missing folders are
// created, and false means that the file could not be made or was not written whole.
bool writeCube(const QString& path, int points, double gain = 1.0)
{
    QFile f(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !f.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "TITLE \"test\"\nLUT_3D_SIZE " + QByteArray::number(points) + "\n\n";
    // Blue is the outer loop and red the inner one, because cube text lists red fastest.
    for (int b = 0; b < points; ++b)
        for (int g = 0; g < points; ++g)
            for (int r = 0; r < points; ++r)
                text += QByteArray::number(std::min(1.0, r * gain / (points - 1)), 'f', 6) + ' ' +
                        QByteArray::number(double(g) / (points - 1), 'f', 6) + ' ' +
                        QByteArray::number(double(b) / (points - 1), 'f', 6) + '\n';
    return f.write(text) == text.size();
}

TEST(LutCatalogue, UserLooksLieInGroupFoldersAndAreReadOnce)
{
    QTemporaryDir looks;
    const QString root = looks.path();
    ASSERT_TRUE(writeCube(root + QStringLiteral("/Input/Warm/film.cube"), 16, 1.2));
    ASSERT_TRUE(writeCube(root + QStringLiteral("/Input/film.cube"), 16));          // no group folder
    // The same name in capitals is a look of its own with its own digest. This needs a file system
    // that tells the two names apart; otherwise it would overwrite the file written two lines
    // above.
    ASSERT_TRUE(writeCube(root + QStringLiteral("/Input/Warm/FILM.CUBE"), 16));
    ASSERT_TRUE(writeCube(root + QStringLiteral("/Output/Cool/film.itx"), 33));
    ASSERT_TRUE(writeCube(root + QStringLiteral("/Output/Cool/film.lut"), 16));      // not a look
    ASSERT_TRUE(writeCube(root + QStringLiteral("/Output/Cool/Deep/film.cube"), 16)); // too deep
    LutCatalogue catalogue(std::string(), root.toStdString());
    std::vector<std::string> expected = {md5("Input/Warm/film.cube"), md5("Input/Warm/FILM.CUBE"),
                                         md5("Output/Cool/film.itx")};
    // The list comes back in the order of the digests, not of the paths, so the expected one is
    // sorted the same way.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(catalogue.GetListOfLuts(), expected);
    // A file outside a group folder is missing from the list and is not found by its digest
    // either.
    EXPECT_EQ(catalogue.getLut(md5("Input/film.cube"), false), nullptr);
    AVFilterContext* itx = catalogue.getLut(md5("Output/Cool/film.itx"), false);
    ASSERT_NE(itx, nullptr) << "an itx file is read as cube and resampled";
    // The file was written with 33 points, and the context holds 16.
    EXPECT_EQ(itx->priv->size, 16);
    ASSERT_NE(catalogue.getLut(md5("Input/Warm/FILM.CUBE"), false), nullptr);

    // Two layers naming one look share its context, read once.
    ParametersLVStack stack(2);
    const LMV_GUID id = guidFromString(md5("Input/Warm/film.cube"));
    stack.layer(0)->inLUT = id;
    stack.layer(1)->outLUT = id;
    catalogue.fillLutContextsInParams(&stack, nullptr);
    ASSERT_NE(stack.layer(0)->lutIn, nullptr);
    // The same pointer, although one layer uses the look on the input side and the other on the
    // output side.
    EXPECT_EQ(stack.layer(0)->lutIn, stack.layer(1)->lutOut);
    // With the file gone, a context can only come from memory. The pointer must also be the one
    // the layers hold, since a reload would give them a different one.
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/Input/Warm/film.cube")));
    EXPECT_EQ(catalogue.getLut(md5("Input/Warm/film.cube"), false), stack.layer(0)->lutIn) << "served from the cache";

    // A look added later is found by a lookup, before the list knows it.
    ASSERT_TRUE(writeCube(root + QStringLiteral("/Output/New/late.cube"), 16));
    // The list was taken before this file existed, so the lookup has to go back to the folder for
    // a digest it doesn't know.
    EXPECT_NE(catalogue.getLut(md5("Output/New/late.cube"), false), nullptr);
}

TEST(LutCatalogue, TheUserFoldersOfBothSidesLieUnderTheLooksRoot)
{
    QTemporaryDir looks;
    const std::string root = looks.path().toStdString();
    LutCatalogue catalogue(std::string(), root);
    EXPECT_EQ(catalogue.getLutFolder(true), root + "/Input");
    EXPECT_EQ(catalogue.getLutFolder(false), root + "/Output");
    // A leading "~" stands for the user's home folder and is replaced before the side is appended.
    LutCatalogue home(std::string(), "~/Looks");
    EXPECT_EQ(home.getLutFolder(false), QDir::homePath().toStdString() + "/Looks/Output");
}

TEST(LutCatalogue, ParseCheckExportsSixteenPointTablesAsCubeText)
{
    QTemporaryDir dir;
    const QString warm = dir.filePath(QStringLiteral("a/b/Warm.cube"));
    ASSERT_TRUE(writeCube(warm, 16, 1.1));
    // The filler makes any write visible. The full text needs about 115,000 bytes, 4096 rows of
    // 28, so it fits here and is far too long for the small buffer below.
    std::vector<char> text(300000, 'x');
    ASSERT_TRUE(LmvPlatform3dLutIsSupported(warm.toUtf8().constData(), text.data(), text.size()));
    const QStringList lines = QString::fromLatin1(text.data()).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.first(), QStringLiteral("TITLE \"Warm.cube\""));
    // Six header lines and 16 * 16 * 16 = 4096 rows make 4102. Since the last one also ends in CR
    // LF, the split gives one empty string more.
    EXPECT_EQ(lines.size(), 4102 + 1) << "4,102 lines, each ended by CR LF";
    EXPECT_EQ(lines[2], QStringLiteral("LUT_3D_SIZE 16"));
    EXPECT_EQ(lines[5], QString());
    EXPECT_EQ(lines[6], QStringLiteral("0.000000 0.000000 0.000000"));
    // The second row is one red step, 1.1 / 15 = 0.073333, with green and blue still at 0.
    EXPECT_EQ(lines[7], QStringLiteral("0.073333 0.000000 0.000000")) << "red varies fastest";

    // A table of another size parses and writes nothing; no extension is no look.
    const QString big = dir.filePath(QStringLiteral("big.cube"));
    ASSERT_TRUE(writeCube(big, 33));
    std::vector<char> untouched(300000, 'x');
    // The answer says whether the file can be used as a look, not whether text was written, so a
    // caller has to look at the buffer to know.
    EXPECT_TRUE(LmvPlatform3dLutIsSupported(big.toUtf8().constData(), untouched.data(), untouched.size()));
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_FALSE(LmvPlatform3dLutIsSupported(dir.filePath(QStringLiteral("a/b/noextension")).toUtf8().constData(),
                                             text.data(), text.size()));
    // A buffer too small for the whole text is left alone.
    std::vector<char> small(1000, 'x');
    // The answer is still true: a short buffer loses the text, not the verdict on the file.
    EXPECT_TRUE(LmvPlatform3dLutIsSupported(warm.toUtf8().constData(), small.data(), small.size()));
    EXPECT_EQ(small[0], 'x');
}

} // namespace
