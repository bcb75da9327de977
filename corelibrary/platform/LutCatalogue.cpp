/*
 * Finds LUT files under a built-in and a user folder, maps an identifier to each file's relative
 * path, and loads a file into a filter context the first time its identifier is asked for. The
 * folder scans fill the two maps; a lookup tries the contexts already loaded, then a map, then the
 * disk. Filling a parameter stack runs such lookups for each layer and stores the resulting
 * pointers in it. The catalogue keeps ownership of the contexts, so those pointers are valid only
 * until the LUTs are destroyed. No locking is done here.
 */
#include "platform/LutCatalogue.h"

#include "platform/BuiltinLuts.h"

#include "parameters/MD5.h"
#include "parameters/ParamUtils.h"
#include "parameters/ParametersLVStack.h"
#include "platform/LMVPlatformImpl.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

LutCatalogue::LutCatalogue(std::string builtInRoot, std::string userRoot)
    : m_builtInRoot(std::move(builtInRoot)), m_userRoot(std::move(userRoot))
{
    // The home folder has to be put in before the scans below, because Qt does not expand a tilde:
    // "~/Looks" becomes the home path followed by "/Looks".
    if (!m_userRoot.empty() && m_userRoot[0] == '~')
        m_userRoot = QDir::homePath().toStdString() + m_userRoot.substr(1);
    fillMapLutPaths(m_mapLutPathsBuiltIn, true);
    fillMapLutPaths(m_mapLutPaths, false);
}

// The contexts are held as raw pointers, so destroying the container alone would leak them.
LutCatalogue::~LutCatalogue() { DestroyLuts(); }

// Only composes the path; the folder is neither created nor checked for existence.
std::string LutCatalogue::getLutFolder(bool input) const
{
    return QDir(QString::fromStdString(m_userRoot))
        .filePath(input ? QStringLiteral("Input") : QStringLiteral("Output"))
        .toStdString();
}

// Maps a file suffix, given without its dot and in any case, to the format name that lut3d_init
// receives: "ITX" gives "cube". An empty result means the file is not a LUT, and both the scan and
// the loader rely on that.
std::string LutCatalogue::kindOfExtension(const std::string& extension)
{
    std::string e = extension;
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e == "cube" || e == "itx")
        return "cube";
    if (e == "dat" || e == "davlut")
        return "dat";
    if (e == "3dl")
        return "3dl";
    if (e == "m3d" || e == "mga")
        return "m3d";
    return std::string();
}

// Rebuilds the map from disk and tells whether any file was added. The map is cleared first, so an
// empty root leaves it empty. Files are taken exactly one folder below each searched folder: a
// user file Input/Film/a.cube is found, while Input/a.cube is not.
bool LutCatalogue::fillMapLutPaths(std::map<std::string, std::string>& map, bool builtIn) const
{
    map.clear();
    const QString root = QString::fromStdString(builtIn ? m_builtInRoot : m_userRoot);
    if (root.isEmpty())
        return false;
    const QStringList searched = builtIn ? QStringList{root, root + QStringLiteral("/foliage")}
                                         : QStringList{root + QStringLiteral("/Input"), root + QStringLiteral("/Output")};
    const QString rootPrefix = QDir::cleanPath(root) + QLatin1Char('/');
    bool added = false;
    for (const QString& folder : searched) {
        const QFileInfoList groups = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& group : groups) {
            const QFileInfoList files = QDir(group.absoluteFilePath()).entryInfoList(QDir::Files, QDir::Name);
            for (const QFileInfo& file : files) {
                if (kindOfExtension(file.suffix().toStdString()).empty())
                    continue;
                const QString path = QDir::cleanPath(file.absoluteFilePath());
                if (!path.startsWith(rootPrefix))
                    continue;
                // The key is the MD5 of the path relative to the root, so moving the whole root
                // keeps identifiers stable, while renaming a file or its group changes them. For
                // Input/Film/a.cube the digest covers exactly that text, in UTF-8.
                const QByteArray relative = path.mid(rootPrefix.size()).toUtf8();
                // The limit counts UTF-8 bytes, not characters, so a name with many non-ASCII
                // letters reaches it sooner.
                if (relative.size() > 511)
                    continue;
                map[md5(relative.toStdString())] = relative.toStdString();
                added = true;
            }
        }
    }
    if (builtIn) {
        // The parameters and the engine name the built-in looks by fixed identifiers, which are
        // no digests of any name of ours: each shipped look is found under its identifier too.
        for (const BuiltinLut& lut : builtinLuts())
            if (map.count(md5(lut.relativePath)))
                map[lut.identifier] = lut.relativePath;
    }
    return added;
}

std::vector<std::string> LutCatalogue::GetListOfLuts()
{
    // The disk is read again only while the map is empty; otherwise the list reflects the earlier
    // scan.
    if (m_mapLutPaths.empty())
        fillMapLutPaths(m_mapLutPaths, false);
    std::vector<std::string> ids;
    for (const auto& entry : m_mapLutPaths)
        ids.push_back(entry.first);
    return ids; // a std::map walks its keys in ascending order
}

// Returns a context the catalogue owns, or null when the identifier is unknown, the file is gone
// or it fails to load. Failures are not remembered, so a later call tries again.
AVFilterContext* LutCatalogue::getLut(const std::string& id, bool builtIn)
{
    // Loaded contexts are matched by identifier alone, whichever root they came from.
    for (const auto& entry : m_luts)
        if (entry.first == id)
            return entry.second;
    std::map<std::string, std::string> map = builtIn ? m_mapLutPathsBuiltIn : m_mapLutPaths;
    // An unknown user identifier triggers a fresh scan, so a file added since the last one can
    // still be found. Built-in looks are not rescanned.
    if (!builtIn && map.find(id) == map.end())
        fillMapLutPaths(map, false);
    const auto it = map.find(id);
    if (it == map.end())
        return nullptr;
    const std::string path = (builtIn ? m_builtInRoot : m_userRoot) + "/" + it->second;
    if (!QFileInfo::exists(QString::fromStdString(path)))
        return nullptr;
    const std::string kind = kindOfExtension(QFileInfo(QString::fromStdString(path)).suffix().toStdString());
    if (kind.empty() || path.size() > 999)
        return nullptr;
    AVFilterContext* ctx = createLutContext(nullptr);
    if (!ctx)
        return nullptr;
    setLutContextPath(ctx, path.c_str());
    // A context enters the cache only after it has loaded; on failure it is still owned here and
    // must be deleted before returning.
    if (lut3d_init(ctx, kind.c_str()) != 0) {
        deleteLutContext(ctx);
        return nullptr;
    }
    m_luts.emplace_back(id, ctx);
    return ctx;
}

AVFilterContext* LutCatalogue::getLutWithGuid(const LMV_GUID* guid, bool builtIn)
{
    return guid ? getLut(stringFromGuid(*guid), builtIn) : nullptr;
}

void LutCatalogue::DestroyLuts()
{
    for (auto& entry : m_luts)
        deleteLutContext(entry.second);
    // Emptying the list keeps later lookups from returning freed contexts and makes a second call
    // harmless.
    m_luts.clear();
}

// Sets the LUT pointers of every layer, writing null where a feature is off or its LUT can't be
// loaded, so no pointer from an earlier fill survives in these fields. Call it again after the
// LUTs have been destroyed and before the stack is used.
void LutCatalogue::fillLutContextsInParams(ParametersLVStack* stack, LMVPlatformImpl* platform)
{
    if (!stack)
        return;
    for (int i = 0; i < stack->count(); ++i) {
        ParametersLV* p = stack->layer(i);
        p->lutIn = getLutWithGuid(&p->inLUT, false);
        p->lutOut = getLutWithGuid(&p->outLUT, false);
        p->lutSky = p->bBuiltinInLutSky ? getLutWithGuid(&p->guidBuiltinInlutSky, true) : nullptr;
        p->lutFoliageGreen = p->bBuiltinInLutFoliage ? getLutWithGuid(&p->guidBuiltinInlutFoliageGreen, true) : nullptr;
        p->lutFoliageBrown = p->bBuiltinInLutFoliage ? getLutWithGuid(&p->guidBuiltinInlutFoliageBrown, true) : nullptr;
        p->lutVibrancy = p->bBuiltinOutLutVibrancy ? getLut(ParametersLV::GetVibrancyLutGuid(), true) : nullptr;
        p->lutNeutralDensity = p->bNeutralDensity ? getLut(ParametersLV::GetNeutralDensityLutGuid(), true) : nullptr;
        p->lutDarkSkin = p->bDarkSkin ? getLut(ParametersLV::GetSkinToneLutGuid(), true) : nullptr;
        p->lutSkintoneType = nullptr;
        if (p->iSkintoneStrengthLut >= 1 && platform) {
            // Both strengths are required by the call but unused here; only the returned
            // identifier matters, and null leaves the layer without this LUT.
            int lutStrength = 0, exposureStrength = 0;
            if (const char* id = platform->GetAutoSkintoneParameters(p->iSkintoneType, &lutStrength, &exposureStrength))
                p->lutSkintoneType = getLut(id, true);
        }
        p->lutSplitWarm = p->lutSplitCold = nullptr;
        // The sign picks the LUT and zero picks none: warm 20 with cold -5 loads the warm plus and
        // cold minus LUTs.
        if (p->bSplitColor) {
            if (p->iSplitColorWarm > 0)
                p->lutSplitWarm = getLut(ParametersLV::GetSplitColorWarmPlusGuid(), true);
            else if (p->iSplitColorWarm < 0)
                p->lutSplitWarm = getLut(ParametersLV::GetSplitColorWarmMinusGuid(), true);
            if (p->iSplitColorCold > 0)
                p->lutSplitCold = getLut(ParametersLV::GetSplitColorColdPlusGuid(), true);
            else if (p->iSplitColorCold < 0)
                p->lutSplitCold = getLut(ParametersLV::GetSplitColorColdMinusGuid(), true);
        }
        // Unlike the split colours, the finishing switches load both the minus and the plus LUT,
        // whatever the sign of the setting.
        p->lutFinishSaturationMinus = p->bFinishSaturation ? getLut(ParametersLV::GetFinishingSaturationMinusLutGuid(), true) : nullptr;
        p->lutFinishSaturationPlus = p->bFinishSaturation ? getLut(ParametersLV::GetFinishingSaturationPlusLutGuid(), true) : nullptr;
        p->lutFinishTempMinus = p->bFinishTemp ? getLut(ParametersLV::GetFinishingTempMinusLutGuid(), true) : nullptr;
        p->lutFinishTempPlus = p->bFinishTemp ? getLut(ParametersLV::GetFinishingTempPlusLutGuid(), true) : nullptr;
        p->lutFinishTintMinus = p->bFinishTint ? getLut(ParametersLV::GetFinishingTintMinusLutGuid(), true) : nullptr;
        p->lutFinishTintPlus = p->bFinishTint ? getLut(ParametersLV::GetFinishingTintPlusLutGuid(), true) : nullptr;
        p->lutFinishVibranceMinus = p->bFinishVibrancy ? getLut(ParametersLV::GetFinishingVibranceMinusLutGuid(), true) : nullptr;
        p->lutFinishVibrancePlus = p->bFinishVibrancy ? getLut(ParametersLV::GetFinishingVibrancePlusLutGuid(), true) : nullptr;
    }
}
